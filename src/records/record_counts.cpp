/*
 * Describes the counts as data first and runs them afterwards. Each statement carries its FROM
 * expression, its filters and two member pointers that name the summary field for its result, so
 * the running loop needs no case per kind. An unfiltered count of a plain record table takes a
 * separate path through `count_live_records`; the others go through `count_filtered_records`.
 */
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
// The LEFT JOIN keeps details that have no result row; their `r` columns are then NULL, which the
// COALESCE in the mode clause below turns into 'torque_sensor'.
constexpr std::string_view kToolInspectionExpression =
    "tool_inspection_details d LEFT JOIN tool_inspection_results r ON r.id = d.result_id "
    "WHERE d.deleted_at_utc IS NULL";
constexpr std::string_view kInspectionModeClause = "COALESCE(r.inspection_mode, 'torque_sensor') = ?";

using Counts = RecordModeCounts;
using Summary = RecordModeCountSummary;

// The filtered count of a kind, then its raw one (no clause).
void push_pair(std::vector<RecordModeCountStatement>& statements, std::string_view expression, FilterSet filters,
               std::int64_t Counts::*kind, std::string_view live_table = {}) {
  // The filters are moved into the first statement; the second gets an empty set, and that
  // emptiness is what later selects the live-row count.
  statements.push_back(
      {std::string(expression), std::move(filters), std::string(live_table), &Summary::filtered, kind});
  statements.push_back({std::string(expression), FilterSet{}, std::string(live_table), &Summary::raw, kind});
}

template <class Row, std::size_t N>
void push_mode(std::vector<RecordModeCountStatement>& statements, const RecordPageMode<Row, N>& mode,
               const RecordListQuery& query, std::int64_t Counts::*kind) {
  push_pair(statements, mode_count_expression(mode), mode_filters(mode, query), kind, mode.table);
}

}  // namespace

std::vector<RecordModeCountStatement> record_mode_count_statements(const RecordListQuery& query) {
  std::vector<RecordModeCountStatement> statements;
  // Five record kinds and the count of all inspections make 6 x 2 = 12 statements, and the three
  // inspection modes add 3 x 2 = 6.
  statements.reserve(18);
  push_mode(statements, kStaticTorqueMode, query, &Counts::static_torque);
  push_mode(statements, kDynamicTorqueMode, query, &Counts::dynamic_torque);
  push_mode(statements, kTorqueAngleMode, query, &Counts::torque_angle);
  push_mode(statements, kTorqueTestMode, query, &Counts::torque_test);
  push_pair(statements, kBatchExpression, push_batch_record_filters(query), &Counts::batch_operation,
            kBatchOperationMode.table);
  // Built once and cloned for four statements: the count of all inspections and one filtered count
  // per mode.
  const FilterSet inspection = push_tool_inspection_filters(query);
  push_pair(statements, kToolInspectionExpression, FilterSet{inspection.clauses, clone_sql_params(inspection.params)},
            &Counts::tool_inspection_all);
  const std::array<std::pair<std::string_view, std::int64_t Counts::*>, 3> modes{{
      {"torque_sensor", &Counts::tool_inspection_torque_sensor},
      {"residual_torque", &Counts::tool_inspection_residual_torque},
      {"residual_and_torque_sensor", &Counts::tool_inspection_residual_and_torque_sensor},
  }};
  for (const auto& [mode, member] : modes) {
    FilterSet filtered{inspection.clauses, clone_sql_params(inspection.params)};
    // The clause has an unnumbered placeholder, so its value must be appended at the same position
    // as the clause, here last in both lists.
    filtered.clauses.emplace_back(kInspectionModeClause);
    filtered.params.emplace_back(std::string(mode));
    statements.push_back({std::string(kToolInspectionExpression), std::move(filtered), {}, &Summary::filtered, member});
    // Even the raw count of a mode has one clause, so it is never an unfiltered count.
    FilterSet raw{{std::string(kInspectionModeClause)}, {SqlValue(std::string(mode))}};
    statements.push_back({std::string(kToolInspectionExpression), std::move(raw), {}, &Summary::raw, member});
  }
  return statements;
}

db::Result<RecordModeCountSummary> count_record_modes(db::Connection& connection, const RecordListQuery& query) {
  RecordModeCountSummary counts;
  for (const RecordModeCountStatement& statement : record_mode_count_statements(query)) {
    // With `side` at `raw` and `kind` at `torque_test`, the number is written to
    // `counts.raw.torque_test`.
    auto& count = (counts.*statement.side).*statement.kind;
    // Both conditions are needed: inspection counts have no live table even when unfiltered, and a
    // live table must not be used once a clause narrows the count.
    if (!statement.live_table.empty() && statement.filters.clauses.empty()) {
      ASSIGN_OR_RETURN(count, count_live_records(connection, statement.live_table));
    } else {
      ASSIGN_OR_RETURN(count, count_filtered_records(connection, statement.expression, statement.filters));
    }
  }
  return counts;
}

}  // namespace kestrane::records
