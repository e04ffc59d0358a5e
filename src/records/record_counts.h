#pragma once

// The number of live records of every kind, with the records page's filters and without: eighteen counts on the
// caller's connection, in the one read transaction the caller holds for all of them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "records/record_query.h"

namespace kestrane::records {

struct RecordModeCounts {
  std::int64_t static_torque = 0;
  std::int64_t dynamic_torque = 0;
  std::int64_t torque_angle = 0;
  std::int64_t torque_test = 0;
  std::int64_t batch_operation = 0;
  std::int64_t tool_inspection_all = 0;
  std::int64_t tool_inspection_torque_sensor = 0;  // a detail without a result or a mode counts here
  std::int64_t tool_inspection_residual_torque = 0;
  std::int64_t tool_inspection_residual_and_torque_sensor = 0;
};

// `filtered`: each kind with the filters its own page applies (paging, sort and the inspection mode field are not
// read); `raw`: no filter, except the inspection mode condition of the three per-mode inspection counts.
struct RecordModeCountSummary {
  RecordModeCounts filtered;
  RecordModeCounts raw;
};

// One of the eighteen counts: "SELECT COUNT(*) FROM <expression>" followed by its filter clauses, with the
// filters' values bound, and the member of the summary that takes the number.
struct RecordModeCountStatement {
  std::string expression;
  FilterSet filters;
  // The record table whose live rows the expression counts when no filter narrows it (counted by
  // `count_live_records`); empty for the tool inspection counts, whose expression joins the results.
  std::string live_table;
  RecordModeCounts RecordModeCountSummary::*side = nullptr;  // filtered or raw
  std::int64_t RecordModeCounts::*kind = nullptr;
};

// The eighteen counts for `query` in their order, the filtered one of each kind before its raw one.
std::vector<RecordModeCountStatement> record_mode_count_statements(const RecordListQuery& query);

// Runs the statements of `record_mode_count_statements` in their order; the first failure ends them.
db::Result<RecordModeCountSummary> count_record_modes(db::Connection& connection, const RecordListQuery& query);

}  // namespace kestrane::records

template <>
struct kestrane::base::AnswerTable<kestrane::records::RecordModeCounts> {
  using T = kestrane::records::RecordModeCounts;
  static constexpr auto table =
      answer<T>(out("static_torque", &T::static_torque), out("dynamic_torque", &T::dynamic_torque),
                out("torque_angle", &T::torque_angle), out("torque_test", &T::torque_test),
                out("batch_operation", &T::batch_operation), out("tool_inspection_all", &T::tool_inspection_all),
                out("tool_inspection_torque_sensor", &T::tool_inspection_torque_sensor),
                out("tool_inspection_residual_torque", &T::tool_inspection_residual_torque),
                out("tool_inspection_residual_and_torque_sensor", &T::tool_inspection_residual_and_torque_sensor));
};

template <>
struct kestrane::base::AnswerTable<kestrane::records::RecordModeCountSummary> {
  using T = kestrane::records::RecordModeCountSummary;
  static constexpr auto table = answer<T>(out("filtered", &T::filtered), out("raw", &T::raw));
};
