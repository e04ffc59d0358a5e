/*
 * Turns a record kind into the table, id column and angle expression of its samples, then reads
 * the curve with one SELECT put together from those three pieces. The sources defined here are
 * compile-time literals and go into the SQL as text, while the record id is bound as a parameter.
 */
#include "records/chart_samples.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "db/record_store/measurement_records.h"

namespace kestrane::records {

namespace {

struct ChartKind {
  std::string_view name;
  ChartSampleSource source;
};

constexpr ChartSampleSource kStaticChart{"static_torque_chart_samples", "static_torque_record_id", "angle"};
// The literal takes the place of the angle column, so the SELECT yields the same four columns for
// every source and a single row reader serves them all.
constexpr ChartSampleSource kDynamicChart{"dynamic_torque_chart_samples", "dynamic_torque_record_id", "0.0"};
constexpr ChartSampleSource kAngleChart{"torque_angle_chart_samples", "torque_angle_record_id", "angle"};
constexpr ChartSampleSource kTestChart{"torque_test_chart_samples", "torque_test_record_id", "angle"};
constexpr ChartSampleSource kBatchChart{"batch_operation_chart_samples", "batch_operation_record_id", "angle"};

constexpr std::array<ChartKind, 9> kChartKinds{{
    {"torque_wrench", kStaticChart},
    {"static_torque", kStaticChart},
    {"power_tool", kDynamicChart},
    {"dynamic_torque", kDynamicChart},
    {"torque_angle", kAngleChart},
    {"torque_inspection", kTestChart},
    {"torque_test", kTestChart},
    {"batch_job", kBatchChart},
    {"batch_operation", kBatchChart},
}};

}  // namespace

std::optional<ChartSampleSource> resolve_chart_sample_kind(std::string_view kind) {
  for (const ChartKind& entry : kChartKinds) {
    if (entry.name == kind) return entry.source;
  }
  return std::nullopt;
}

db::Result<std::vector<record_store::ChartSample>> list_chart_samples(db::Connection& connection,
                                                                      const ChartSampleSource& source,
                                                                      std::string_view record_id) {
  constexpr std::string_view kBreak = "\n         ";
  // Table and column names cannot be bound in SQL, hence the formatting. For "power_tool" the text
  // starts "SELECT sample_index, time_seconds, torque, 0.0 AS angle" and reads from
  // dynamic_torque_chart_samples.
  ASSIGN_OR_RETURN(auto statement, connection.prepare(fmt::format(
                                       "SELECT sample_index, time_seconds, torque, {} AS angle{}FROM {}{}"
                                       "WHERE {} = ?1{}ORDER BY sample_index ASC",
                                       source.angle, kBreak, source.table, kBreak, source.record_column, kBreak)));
  RETURN_IF_ERROR(statement.bind(1, record_id));
  std::vector<record_store::ChartSample> samples;
  std::optional<db::Error> error;
  while (auto sample = record_store::next_chart_sample_row(statement, error)) samples.push_back(*sample);
  // The loop ends the same way after the last row and after a failure; only `error` tells them
  // apart. Without this check a curve cut short would pass as complete.
  if (error) return std::unexpected(std::move(*error));
  return samples;
}

}  // namespace kestrane::records
