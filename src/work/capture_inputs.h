#pragma once

// The inputs the static torque capture reads from its command argument, and the curve point without angle that the
// static and dynamic torque inputs share. Read strictly through their tables: an integer takes only a JSON number
// written without fraction or exponent within its range, a text only a JSON string; an object or an array of the
// members in table order.

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"
#include "db/record_store/measurement_records.h"

namespace kestrane::work {

// The `input` of the static torque confirmation. Unlike the other capture inputs it refuses a key it does not list.
struct StaticTorqueCaptureInput {
  std::string workpiece_number;                                           // may be empty; trimmed by the confirmation
  std::uint32_t start_torque_raw = 0;                                     // hundredths of N·m
  std::uint32_t peak_torque_raw = 0;                                      // hundredths of N·m
  std::vector<record_store::StaticTorqueChartSampleInput> chart_samples;  // may be empty
};

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::record_store::StaticTorqueChartSampleInput> {
  using T = kestrane::record_store::StaticTorqueChartSampleInput;
  static constexpr auto table = record<T>("StaticTorqueChartSampleInput", field("sample_index", &T::sample_index),
                                          field("time_seconds", &T::time_seconds), field("torque", &T::torque));
};

template <>
struct kestrane::base::RecordTable<kestrane::work::StaticTorqueCaptureInput> {
  using T = kestrane::work::StaticTorqueCaptureInput;
  static constexpr auto table =
      record<T>("StaticTorqueCaptureInput", field("workpiece_number", &T::workpiece_number),
                field("start_torque_raw", &T::start_torque_raw), field("peak_torque_raw", &T::peak_torque_raw),
                field("chart_samples", &T::chart_samples))
          .with_unknown_keys(UnknownKeys::Refuse);
};
