#pragma once

// The stored curve of one record, by record kind and id. The record table itself is not read: the samples of a
// deleted record, and none for an id of no record, are answered alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/record_store/records.h"

namespace kestrane::records {

// Where a kind's samples are: the chart sample table, its record id column and the angle expression ("0.0" for the
// dynamic torque table, which stores no angle).
struct ChartSampleSource {
  std::string_view table;
  std::string_view record_column;
  std::string_view angle;
};

// The source of a kind, compared byte for byte (case-sensitive, untrimmed): the front-end's work mode keys
// "torque_wrench", "power_tool", "torque_angle", "torque_inspection", "batch_job" and the table aliases
// "static_torque", "dynamic_torque", "torque_test", "batch_operation". Any other kind has none (the commands answer
// it as RecordErrorKind::NoChartSamples with the kind as received).
std::optional<ChartSampleSource> resolve_chart_sample_kind(std::string_view kind);

// Every sample of `record_id` (bound as received) in ascending `sample_index`; the first bad row or failed step
// fails the whole read.
db::Result<std::vector<record_store::ChartSample>> list_chart_samples(db::Connection& connection,
                                                                      const ChartSampleSource& source,
                                                                      std::string_view record_id);

}  // namespace kestrane::records
