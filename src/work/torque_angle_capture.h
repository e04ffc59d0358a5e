#pragma once

// The torque angle capture: one torque-and-angle tightening cycle, as the work page cut it from the live samples,
// judged against the newest torque angle profile, stored with its curve and published to the controller side.
// Also the curve point with angle that the torque test capture and the batch step completion read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/records.h"
#include "work/capture_result.h"

namespace kestrane::work {

class WorkRuntime;

// One point of a torque and angle curve: torque in N·m, angles in degrees at the sensor (before the gear ratio).
// `raw_angle`, the angle before the page's start-torque offset, is read and never stored.
struct TorqueAngleChartSampleInput {
  std::int64_t sample_index = 0;
  double time_seconds = 0.0;
  double torque = 0.0;
  double angle = 0.0;
  std::optional<double> raw_angle;
};

// The `input` of `confirm_torque_angle_capture`. The peak is in hundredths of N·m at the sensor.
struct TorqueAngleCaptureInput {
  std::string workpiece_number;
  std::uint32_t peak_torque_raw = 0;
  double final_angle_degrees = 0.0;
  std::vector<TorqueAngleChartSampleInput> chart_samples;
};

// The stored curve of a torque angle or torque test cycle: one sample per point in input order, index and time as
// sent, the torque multiplied by `torque_scale` (1 for a torque angle cycle, whose torque is stored as sent), the
// angle divided by `gear_ratio` (already checked finite and above 0).
std::vector<record_store::ChartSample> scale_chart_samples(const std::vector<TorqueAngleChartSampleInput>& samples,
                                                           double torque_scale, double gear_ratio);

// Stores one torque angle cycle for the operator and answers its CaptureResult. Refuses a peak of 0 (PeakTorque)
// and then an empty curve (TorqueAngleChart) before taking any lock; then holds "SQLite connection" to the answer: the
// newest `torque_angle_profiles` row, its sensor, the multiplier (the profile's override or the global one, 1.0 and 1.0
// when the profile has it off), the torque factor, the targets in N·m, the judgement by control mode ("Torque":
// the torque against its tolerance; "Angle": the angle against the target angle, and NOK below the start torque),
// the next local sequence, the write, the pending count and the publication (work mode torque angle). The peak is
// factor × (raw ÷ 100) × torque ratio, the final angle is divided by the gear ratio; the chart torques are stored
// unscaled. A peak, angle or curve point that scales to no finite number is refused as PeakTorque before the
// judgement. Failures are the database's, the multiplier's refusals, TorqueUnitUnsupported, the unsupported
// condition of the control mode (TorqueAngleTorqueCondition, TorqueAngleAngleCondition), TorqueAngleControlMode
// carrying the mode or the refusals above; none of them leaves a row behind. Once the write has committed the
// capture answers its result.
std::expected<CaptureResult, CaptureCommandError> save_torque_angle_capture(WorkRuntime& runtime,
                                                                            const TorqueAngleCaptureInput& input,
                                                                            const CaptureOperator& capture_operator);

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::work::TorqueAngleChartSampleInput> {
  using T = kestrane::work::TorqueAngleChartSampleInput;
  static constexpr auto table = record<T>("TorqueAngleChartSampleInput", field("sample_index", &T::sample_index),
                                          field("time_seconds", &T::time_seconds), field("torque", &T::torque),
                                          field("angle", &T::angle), field("raw_angle", &T::raw_angle).defaulted());
};

template <>
struct kestrane::base::RecordTable<kestrane::work::TorqueAngleCaptureInput> {
  using T = kestrane::work::TorqueAngleCaptureInput;
  static constexpr auto table =
      record<T>("TorqueAngleCaptureInput", field("workpiece_number", &T::workpiece_number),
                field("peak_torque_raw", &T::peak_torque_raw), field("final_angle_degrees", &T::final_angle_degrees),
                field("chart_samples", &T::chart_samples));
};
