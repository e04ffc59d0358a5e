#pragma once

// The query record of every record page and of the counts, and what turns it into SQL: filter clauses with their
// bound values, the joining of clauses, the COUNT statement, the ORDER BY text and paging. SQL texts are fixed;
// values from the query are only ever bound, never placed into the text. Column expressions come from the fixed
// tables of the callers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.h"
#include "db/connection.h"

namespace kestrane::records {

// What the records page filters, sorts and pages by. Every member may be missing (JSON null counts as missing).
// Read from a JSON object (keys it does not name are skipped) or from an array of exactly sixteen values in
// declared order; texts take JSON strings only and the integers JSON integers within i64 only.
struct RecordListQuery {
  std::optional<std::string> start_date;  // first local calendar date, "YYYY-MM-DD", compared as text
  std::optional<std::string> end_date;    // last local calendar date
  std::optional<std::string> workstation;
  std::optional<std::string> workpiece_number;
  std::optional<std::string> result;          // a QC status; "ALL" (any case) shows every status
  std::optional<std::string> sort_field;      // exactly "sequence": by local sequence alone; else time, sequence
  std::optional<std::string> sort_direction;  // exactly "asc": ascending; else descending
  std::optional<std::int64_t> page;           // from 1
  std::optional<std::int64_t> page_size;      // 50 when missing, else clamped to 1..200000
  std::optional<std::string> batch_name;
  std::optional<std::string> batch_no;
  std::optional<std::string> dynamic_torque_sampling_mode;
  std::optional<std::string> dynamic_torque_tool_type;
  std::optional<std::string> tool_inspection_tool_model;
  std::optional<std::string> tool_inspection_tool_type;
  std::optional<std::string> tool_inspection_mode;

  // The reader's refusals name "struct RecordListQuery" (another JSON type) or "struct RecordListQuery with 16
  // elements" (an array of another length).
  static std::expected<RecordListQuery, std::string> from_json(const base::Json& json);
};

// One bound value. The filters bind texts only; paging binds two integers.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
using SqlParams = std::vector<SqlValue>;

// Clauses and their values side by side: each clause holds exactly one "?", bound to the value at its index.
struct FilterSet {
  std::vector<std::string> clauses;
  SqlParams params;
};

// The columns of one record table that the common filters read. An empty workstation or workpiece column means the
// table has none and its filter is not applied.
struct FilterColumns {
  std::string_view time;
  std::string_view workstation;
  std::string_view workpiece;
  std::string_view qc_status;
};

// The field trimmed of Unicode white space (U+3000 and U+00A0 included), or none when it is missing or nothing is
// left.
std::optional<std::string> trimmed_filter_value(const std::optional<std::string>& field);

// When `value` is present: "<column> = ?" with the value.
void push_equals_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value);
// When present: "<column> LIKE ?" with "%<value>%". The value is not escaped: its "%" and "_" keep their meaning.
void push_like_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value);
// When present: "LOWER(<column>) = LOWER(?)" with the value.
void push_lower_equals_filter(FilterSet& filters, std::string_view column, const std::optional<std::string>& value);

// The common filters in their order: start date and end date on the local calendar date of the time column
// ("date(<time>, 'localtime') >= ?" / "<= ?", SQLite's local time: the process time zone), workstation and
// workpiece as LIKE where the table has the column, and the result upper-cased with the full Unicode case mapping
// ("ALL" adds nothing).
void push_common_record_filters(const RecordListQuery& query, const FilterColumns& columns, FilterSet& filters);

// The columns of `batch_operation_records r` that the common filters read.
inline constexpr FilterColumns kBatchRecordColumns{"r.measured_at_utc", "r.workstation", "r.work_target",
                                                   "r.qc_status"};

// The batch operation records' filter set: the common filters on their columns, then `push_batch_name_filters`.
FilterSet push_batch_record_filters(const RecordListQuery& query);

// The batch name (LIKE on the combination name) and the batch number (contained in `r.batch_no`, without regard to
// ASCII case; a record without one never matches), each when given.
void push_batch_name_filters(const RecordListQuery& query, FilterSet& filters);

// The tool inspection details' filter set (details joined to their results): the common filters without a
// workpiece filter, then the tool model (LIKE on the result's tool code) and the tool type (without regard to ASCII
// case). The inspection mode is not part of it.
FilterSet push_tool_inspection_filters(const RecordListQuery& query);

// "" for no clause, else " AND " before each clause: the text that follows a base condition holding a WHERE.
std::string join_filter_clauses(const std::vector<std::string>& clauses);

// "SELECT COUNT(*) FROM <table_expression><filter text>" with the values bound in order; the first column of its
// one row. The caller holds the database lock.
db::Result<std::int64_t> count_filtered_records(db::Connection& connection, std::string_view table_expression,
                                                const FilterSet& filters);

// The number of live rows of `table` (deleted_at_utc IS NULL): the same number as the COUNT of
// "<table> r WHERE r.deleted_at_utc IS NULL", found as all rows less the deleted ones. SQLite counts a whole table
// from its narrowest index page by page, and the deleted rows from their own partial index, where the COUNT with
// the condition steps through every live row; over a million records that is the difference between a few
// milliseconds and most of a page's time.
db::Result<std::int64_t> count_live_records(db::Connection& connection, std::string_view table);
// The statement `count_live_records` runs.
std::string live_records_count_sql(std::string_view table);

// The ORDER BY text without the keywords. Without a sequence column: "<time> <dir>". With one: "<sequence> <dir>"
// when `sort_field` is exactly "sequence", else "<time> <dir>, <sequence> <dir>"; <dir> is "ASC" only for a
// `sort_direction` of exactly "asc".
std::string build_record_order_by(const RecordListQuery& query, std::string_view time_column,
                                  std::string_view sequence_column);

SqlParams clone_sql_params(const SqlParams& params);

// Appends the limit and the offset to `params` and gives "LIMIT ? OFFSET ?". The limit is 50 for a missing page
// size, else the page size clamped to 1..200000; the offset is 0 up to page 1, else (page - 1) x limit, saturated
// at the i64 maximum (which answers an empty page).
std::string push_record_paging(const RecordListQuery& query, SqlParams& params);

// Binds `params` to ?1, ?2, ... of `statement`.
db::Result<void> bind_sql_params(db::Statement& statement, const SqlParams& params);

}  // namespace kestrane::records
