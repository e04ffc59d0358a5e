#pragma once

// The dynamic torque capture: one power-tool (hydraulic or impact tool) cycle with its peak torque, pulse value
// and time of the maximum torque, judged against the newest dynamic torque profile, stored and published to the
// controller side.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "work/capture_inputs.h"
#include "work/capture_result.h"

namespace kestrane::work {

class WorkRuntime;

// The `input` of `confirm_dynamic_torque_capture`. The peak is in hundredths of N·m at the sensor; the seating
// angle is sent for clutch tools only and is not used; the curve may be empty.
struct DynamicTorqueCaptureInput {
  std::string workpiece_number;
  std::uint32_t peak_torque_raw = 0;
  std::int64_t pulse = 0;
  double maximum_torque_time_seconds = 0.0;
  std::optional<double> first_positive_seating_angle_degrees;
  std::vector<record_store::StaticTorqueChartSampleInput> chart_samples;
};

// Stores one dynamic torque cycle for the operator and answers its CaptureResult. Refuses a peak of 0 (DynamicPeak)
// before taking any lock; then holds "SQLite connection" to the answer: the newest `dynamic_torque_profiles` row, its
// sensor, the global multiplier (resolved even when the profile has it off, its torque ratio used only when on), the
// condition, the torque factor, the target in N·m, the tolerance judgement of the peak, the next local sequence, the
// write, the pending count and the publication (work mode dynamic torque). The peak is (raw ÷ 100) × factor × torque
// ratio (a peak that scales to no finite torque is refused as DynamicPeak before the judgement); the curve is stored
// as sent; the record always stores pulse threshold 0 and pulse detection off. Failures are the database's, the
// global multiplier's refusals, ProfileCondition carrying the condition, TorqueUnitUnsupported and DynamicPeak; none
// leaves a row behind. Once the write has committed the capture answers its result.
std::expected<CaptureResult, CaptureCommandError> save_dynamic_torque_capture(WorkRuntime& runtime,
                                                                              const DynamicTorqueCaptureInput& input,
                                                                              const CaptureOperator& capture_operator);

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::work::DynamicTorqueCaptureInput> {
  using T = kestrane::work::DynamicTorqueCaptureInput;
  static constexpr auto table =
      record<T>("DynamicTorqueCaptureInput", field("workpiece_number", &T::workpiece_number),
                field("peak_torque_raw", &T::peak_torque_raw), field("pulse", &T::pulse),
                field("maximum_torque_time_seconds", &T::maximum_torque_time_seconds),
                field("first_positive_seating_angle_degrees", &T::first_positive_seating_angle_degrees),
                field("chart_samples", &T::chart_samples));
};
