/*
 * Reads the live tool inspection captures, either all of them or one filtered page, and builds
 * their JSON. Both reads start from the same SELECT prefix, so the shared row reader meets the
 * same columns in the same order. A page runs two statements, a count and a select, over the same
 * source and filters; the caller's read transaction keeps the total and the rows in agreement.
 */
#include "records/tool_inspection_pages.h"

#include <string>
#include <utility>

#include "base/expected_macros.h"

namespace kestrane::records {

namespace {

// Holds the WHERE, so the filter text can start each clause with " AND " and may also be empty.
constexpr std::string_view kLiveCondition = " WHERE d.deleted_at_utc IS NULL";

std::string select_prefix() {
  return "SELECT " + inspection::detail_row_select_list() + " FROM " + std::string(inspection::kDetailRowFrom) +
         std::string(kLiveCondition);
}

}  // namespace

db::Result<std::vector<inspection::ToolInspectionDetailRow>> list_tool_inspection_details(db::Connection& connection) {
  // Built once, on the first call; rowid settles the order of captures with equal times.
  static const std::string kSql = select_prefix() + " ORDER BY d.captured_at DESC, d.rowid DESC";
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSql));
  return inspection::read_tool_inspection_detail_rows(statement);
}

db::Result<RecordPage<inspection::ToolInspectionDetailRow>> page_tool_inspection_details(db::Connection& connection,
                                                                                         const RecordListQuery& query) {
  FilterSet filters = push_tool_inspection_filters(query);
  // A capture whose result has no mode counts as 'torque_sensor', so filtering by that mode finds
  // it too.
  push_equals_filter(filters, "COALESCE(r.inspection_mode, 'torque_sensor')",
                     trimmed_filter_value(query.tool_inspection_mode));
  const std::string suffix = join_filter_clauses(filters.clauses);

  RecordPage<inspection::ToolInspectionDetailRow> page;
  ASSIGN_OR_RETURN(page.total_count,
                   count_filtered_records(
                       connection, std::string(inspection::kDetailRowFrom) + std::string(kLiveCondition), filters));
  // The empty sequence column leaves the time as the sole sort key, so `sort_field` has no effect
  // here.
  const std::string order = build_record_order_by(query, "d.captured_at", {});
  // Limit and offset go into a copy behind the filter values, matching the order of the "?" in the
  // text. With two filters, page 3 and size 20, ?3 is 20 and ?4 is 40.
  SqlParams params = clone_sql_params(filters.params);
  const std::string paging = push_record_paging(query, params);
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached(select_prefix() + suffix + " ORDER BY " + order + " " + paging));
  RETURN_IF_ERROR(bind_sql_params(statement, params));
  ASSIGN_OR_RETURN(page.records, inspection::read_tool_inspection_detail_rows(statement));
  return page;
}

base::Json tool_inspection_rows_json(const std::vector<inspection::ToolInspectionDetailRow>& rows) {
  base::Json array = base::Json::array();
  for (const inspection::ToolInspectionDetailRow& row : rows) {
    array.push_back(inspection::tool_inspection_detail_row_json(row));
  }
  return array;
}

base::Json tool_inspection_page_json(const RecordPage<inspection::ToolInspectionDetailRow>& page) {
  base::Json object = base::Json::object();
  object["records"] = tool_inspection_rows_json(page.records);
  object["total_count"] = page.total_count;
  return object;
}

}  // namespace kestrane::records
