/*
 * Turns a record list query received as JSON into SQL text and the values bound to it. The filter
 * functions append a clause with one `?` together with its value, so clauses and values stay in
 * step; join_filter_clauses, build_record_order_by and push_record_paging then supply the rest of
 * the statement, and bind_sql_params binds the values in that same order. Column names and table
 * expressions are written straight into the SQL, so they must come from code, while the query's
 * filter texts are only ever bound.
 */
#include "records/record_query.h"

#include <sqlite3.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "base/record.h"
#include "core/white_space.h"

namespace kestrane::records {

namespace {

using Q = RecordListQuery;
constexpr std::string_view kQueryName = "RecordListQuery";
// The table's size is also the length from_json demands of the array form, so adding a field here
// changes which arrays are accepted.
constexpr auto kQueryTable =
    base::record<Q>(kQueryName, base::field("start_date", &Q::start_date), base::field("end_date", &Q::end_date),
                    base::field("workstation", &Q::workstation), base::field("workpiece_number", &Q::workpiece_number),
                    base::field("result", &Q::result), base::field("sort_field", &Q::sort_field),
                    base::field("sort_direction", &Q::sort_direction), base::field("page", &Q::page),
                    base::field("page_size", &Q::page_size), base::field("batch_name", &Q::batch_name),
                    base::field("batch_no", &Q::batch_no),
                    base::field("dynamic_torque_sampling_mode", &Q::dynamic_torque_sampling_mode),
                    base::field("dynamic_torque_tool_type", &Q::dynamic_torque_tool_type),
                    base::field("tool_inspection_tool_model", &Q::tool_inspection_tool_model),
                    base::field("tool_inspection_tool_type", &Q::tool_inspection_tool_type),
                    base::field("tool_inspection_mode", &Q::tool_inspection_mode));

constexpr std::int64_t kDefaultPageSize = 50;
constexpr std::int64_t kMaximumPageSize = 200000;

// The full Unicode upper-case mapping of UTF-8 text (ICU's root locale, so "ß" becomes "SS"). Text that is not
// valid UTF-8 cannot reach here (the JSON reader holds valid texts); should ICU refuse it, it stays as it is.
std::string to_upper_full(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // Measuring call: with no buffer ICU reports the needed length and sets the overflow status,
  // which U_FAILURE counts as a failure and the next check therefore lets through.
  u_strFromUTF8(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
  std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
  // ICU functions return at once when handed a failed status, so it is reset before each further
  // call.
  status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), utf16_length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;
  // Full case mapping can lengthen the text (up to three units for one); one retry with the size ICU asks for.
  std::u16string upper(utf16.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t upper_length =
      u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), utf16.data(), utf16_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow `upper_length` holds the needed length; the extra unit leaves room for the
    // terminator.
    upper.assign(static_cast<std::size_t>(upper_length) + 1, u'\0');
    status = U_ZERO_ERROR;
    upper_length =
        u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), utf16.data(), utf16_length, "", &status);
  }
  if (U_FAILURE(status)) return text;
  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  // Passes `upper_length` rather than the buffer's size, as the buffer is larger than the text and
  // padded with zeros.
  u_strToUTF8(nullptr, 0, &utf8_length, upper.data(), upper_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
  std::string out(static_cast<std::size_t>(utf8_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), utf8_length, nullptr, upper.data(), upper_length, &status);
  if (U_FAILURE(status)) return text;
  return out;
}

}  // namespace

std::expected<RecordListQuery, std::string> RecordListQuery::from_json(const base::Json& json) {
  // Every member is present in the array form, so any other length is refused with the one shape; also for a long
  // array that the call parse kept compact.
  if (const auto length = base::sequence_length(json); length && *length != decltype(kQueryTable)::kSize) {
    return std::unexpected(base::too_short_message(*length, kQueryName, decltype(kQueryTable)::kSize));
  }
  return base::read_record(kQueryTable, json);
}

// Missing and blank both become nullopt, which the filter functions take as "no filter": "  A12 "
// gives "A12", "   " gives nothing.
std::optional<std::string> trimmed_filter_value(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*field);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void push_equals_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value) {
  if (!value) return;
  filters.clauses.push_back(fmt::format("{} = ?", column));
  filters.params.emplace_back(*value);
}

// Matches anywhere in the column: "12" is bound as "%12%" and finds "A123".
void push_like_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value) {
  if (!value) return;
  filters.clauses.push_back(fmt::format("{} LIKE ?", column));
  filters.params.emplace_back("%" + *value + "%");
}

void push_lower_equals_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value) {
  if (!value) return;
  filters.clauses.push_back(fmt::format("LOWER({}) = LOWER(?)", column));
  filters.params.emplace_back(*value);
}

// The day limits are both inclusive and compare local calendar days: at UTC+2 a record stored at
// 23:30 UTC counts towards the next day. A time SQLite cannot read gives NULL, so such a row drops
// out once either limit is set.
void push_common_record_filters(const RecordListQuery& query, const FilterColumns& columns, FilterSet& filters) {
  if (auto start = trimmed_filter_value(query.start_date)) {
    filters.clauses.push_back(fmt::format("date({}, 'localtime') >= ?", columns.time));
    filters.params.emplace_back(std::move(*start));
  }
  if (auto end = trimmed_filter_value(query.end_date)) {
    filters.clauses.push_back(fmt::format("date({}, 'localtime') <= ?", columns.time));
    filters.params.emplace_back(std::move(*end));
  }
  // An empty column name means the list has no such column; the query's value is then ignored.
  if (!columns.workstation.empty()) {
    push_like_filter(filters, columns.workstation, trimmed_filter_value(query.workstation));
  }
  if (!columns.workpiece.empty()) {
    push_like_filter(filters, columns.workpiece, trimmed_filter_value(query.workpiece_number));
  }
  if (auto result = trimmed_filter_value(query.result)) {
    std::string upper = to_upper_full(*result);
    // "all" in any letter case means no filter. Other values are compared in upper case with the
    // column as stored, so "ok" finds "OK".
    if (upper != "ALL") push_equals_filter(filters, columns.qc_status, upper);
  }
}

FilterSet push_batch_record_filters(const RecordListQuery& query) {
  FilterSet filters;
  push_common_record_filters(query, kBatchRecordColumns, filters);
  push_batch_name_filters(query, filters);
  return filters;
}

void push_batch_name_filters(const RecordListQuery& query, FilterSet& filters) {
  push_like_filter(filters, "r.batch_combination_name", trimmed_filter_value(query.batch_name));
  if (auto batch_no = trimmed_filter_value(query.batch_no)) {
    // instr looks for the text literally, so a `%` or `_` in a batch number is an ordinary
    // character here, unlike in a LIKE pattern.
    filters.clauses.emplace_back("instr(lower(r.batch_no), lower(?)) > 0");
    filters.params.emplace_back(std::move(*batch_no));
  }
}

FilterSet push_tool_inspection_filters(const RecordListQuery& query) {
  FilterSet filters;
  // The statement using this set must name its tables `d` and `r`. The empty third entry switches
  // the workpiece filter off.
  push_common_record_filters(query, {"d.captured_at", "r.workstation", {}, "d.qc_status"}, filters);
  push_like_filter(filters, "r.tool_code", trimmed_filter_value(query.tool_inspection_tool_model));
  push_lower_equals_filter(filters, "COALESCE(d.tool_type, '')", trimmed_filter_value(query.tool_inspection_tool_type));
  return filters;
}

// Each clause brings its own leading AND, so the text must follow an existing condition: "a = ?"
// and "b = ?" give " AND a = ? AND b = ?", and no clauses give an empty text.
std::string join_filter_clauses(const std::vector<std::string>& clauses) {
  std::string text;
  for (const std::string& clause : clauses) {
    text += " AND ";
    text += clause;
  }
  return text;
}

db::Result<void> bind_sql_params(db::Statement& statement, const SqlParams& params) {
  // SQLite numbers its parameters from 1.
  int index = 1;
  for (const SqlValue& value : params) {
    RETURN_IF_ERROR(std::visit(
        [&](const auto& v) -> db::Result<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
            return statement.bind_blob(index, v);
          } else {
            return statement.bind(index, v);
          }
        },
        value));
    ++index;
  }
  return {};
}

// `table_expression` must already end in a WHERE condition, as mode_count_expression's does,
// because the joined clauses start with AND.
db::Result<std::int64_t> count_filtered_records(db::Connection& connection, std::string_view table_expression,
                                                const FilterSet& filters) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(fmt::format("SELECT COUNT(*) FROM {}{}", table_expression,
                                                                  join_filter_clauses(filters.clauses))));
  RETURN_IF_ERROR(bind_sql_params(statement, filters.params));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  // COUNT without GROUP BY yields one row even for an empty table, so this only guards the column
  // read below.
  if (!has_row) return std::unexpected(db::Error{SQLITE_DONE, "COUNT returned no row"});
  return statement.column_int64(0);
}

// Live rows are all rows less the deleted ones: 1000 rows with 20 deleted give 980.
std::string live_records_count_sql(std::string_view table) {
  return fmt::format("SELECT (SELECT COUNT(*) FROM {0}) - (SELECT COUNT(*) FROM {0} WHERE deleted_at_utc IS NOT NULL)",
                     table);
}

db::Result<std::int64_t> count_live_records(db::Connection& connection, std::string_view table) {
  // The text varies only with the table name, so the cached statement can serve repeated counts of
  // a table.
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(live_records_count_sql(table)));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(db::Error{SQLITE_DONE, "COUNT returned no row"});
  return statement.column_int64(0);
}

std::string build_record_order_by(const RecordListQuery& query, std::string_view time_column,
                                  std::string_view sequence_column) {
  // Only the exact text "asc" sorts upwards; anything else, "ASC" included, sorts downwards.
  const std::string_view direction = query.sort_direction == "asc" ? "ASC" : "DESC";
  // Without a sequence column the time alone decides, even when the query asks for "sequence".
  if (sequence_column.empty()) return fmt::format("{} {}", time_column, direction);
  if (query.sort_field == "sequence") return fmt::format("{} {}", sequence_column, direction);
  return fmt::format("{} {}, {} {}", time_column, direction, sequence_column, direction);
}

// Lets page_mode_records add paging values to a copy while the filter set it counted with stays
// unchanged.
SqlParams clone_sql_params(const SqlParams& params) {
  return params;
}

// Call this after the filter values are in `params`: its two placeholders come last in the
// statement.
std::string push_record_paging(const RecordListQuery& query, SqlParams& params) {
  // A size of 0 or less becomes 1, so the division below never meets a zero limit.
  const std::int64_t limit =
      query.page_size ? std::clamp<std::int64_t>(*query.page_size, 1, kMaximumPageSize) : kDefaultPageSize;
  std::int64_t offset = 0;
  // Pages count from 1; a missing page, or one below 2, starts at the first row. Page 3 of 50
  // skips 100 rows.
  if (query.page && *query.page >= 2) {
    const std::int64_t pages_before = *query.page - 1;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Dividing first detects a product that would overflow. The offset then stays at the largest
    // value, which lies past any real row and gives an empty page.
    offset = pages_before > kMax / limit ? kMax : pages_before * limit;
  }
  params.emplace_back(limit);
  params.emplace_back(offset);
  return "LIMIT ? OFFSET ?";
}

}  // namespace kestrane::records
