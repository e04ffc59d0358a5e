#include "records/record_counts.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "records/record_pages.h"

namespace kestrane::records {

namespace {

constexpr std::string_view kBatchExpression = "batch_operation_records r WHERE r.deleted_at_utc IS NULL";
constexpr std::string_view kToolInspectionExpression =
    "tool_inspection_details d LEFT JOIN tool_inspection_results r ON r.id = d.result_id "
    "WHERE d.deleted_at_utc IS NULL";
constexpr std::string_view kInspectionModeClause = "COALESCE(r.inspection_mode, 'torque_sensor') = ?";

// The filtered count into `filtered`, then the raw one (no clause) into `raw`.
db::Result<void> count_pair(db::Connection& connection, std::string_view expression, const FilterSet& filters,
                            std::int64_t& filtered, std::int64_t& raw) {
  ASSIGN_OR_RETURN(filtered, count_filtered_records(connection, expression, filters));
  ASSIGN_OR_RETURN(raw, count_filtered_records(connection, expression, FilterSet{}));
  return {};
}

template <class Row, std::size_t N>
db::Result<void> count_mode(db::Connection& connection, const RecordPageMode<Row, N>& mode,
                            const RecordListQuery& query, std::int64_t& filtered, std::int64_t& raw) {
  return count_pair(connection, mode_count_expression(mode), mode_filters(mode, query), filtered, raw);
}

}  // namespace

db::Result<RecordModeCountSummary> count_record_modes(db::Connection& connection, const RecordListQuery& query) {
  RecordModeCountSummary counts;
  RecordModeCounts& f = counts.filtered;
  RecordModeCounts& r = counts.raw;
  RETURN_IF_ERROR(count_mode(connection, kStaticTorqueMode, query, f.static_torque, r.static_torque));
  RETURN_IF_ERROR(count_mode(connection, kDynamicTorqueMode, query, f.dynamic_torque, r.dynamic_torque));
  RETURN_IF_ERROR(count_mode(connection, kTorqueAngleMode, query, f.torque_angle, r.torque_angle));
  RETURN_IF_ERROR(count_mode(connection, kTorqueTestMode, query, f.torque_test, r.torque_test));
  RETURN_IF_ERROR(
      count_pair(connection, kBatchExpression, push_batch_record_filters(query), f.batch_operation, r.batch_operation));
  const FilterSet inspection = push_tool_inspection_filters(query);
  RETURN_IF_ERROR(
      count_pair(connection, kToolInspectionExpression, inspection, f.tool_inspection_all, r.tool_inspection_all));
  const std::array<std::pair<std::string_view, std::int64_t RecordModeCounts::*>, 3> modes{{
      {"torque_sensor", &RecordModeCounts::tool_inspection_torque_sensor},
      {"residual_torque", &RecordModeCounts::tool_inspection_residual_torque},
      {"residual_and_torque_sensor", &RecordModeCounts::tool_inspection_residual_and_torque_sensor},
  }};
  for (const auto& [mode, member] : modes) {
    FilterSet filtered{inspection.clauses, clone_sql_params(inspection.params)};
    filtered.clauses.emplace_back(kInspectionModeClause);
    filtered.params.emplace_back(std::string(mode));
    ASSIGN_OR_RETURN(f.*member, count_filtered_records(connection, kToolInspectionExpression, filtered));
    const FilterSet raw{{std::string(kInspectionModeClause)}, {SqlValue(std::string(mode))}};
    ASSIGN_OR_RETURN(r.*member, count_filtered_records(connection, kToolInspectionExpression, raw));
  }
  return counts;
}

}  // namespace kestrane::records
