#pragma once

// The torque test (torque inspection) capture: one cycle judged on its angle torque, the torque when the profile's
// target angle was reached, with its let-go torque, let-go angle and curve stored and published beside it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/records.h"
#include "work/capture_result.h"
#include "work/torque_angle_capture.h"

namespace kestrane::work {

class WorkRuntime;

// The `input` of `confirm_torque_test_capture`. The angle torque is in N·m at the sensor, the let-go torque in
// hundredths of N·m at the sensor, the let-go angle in degrees at the sensor.
struct TorqueTestCaptureInput {
  std::string workpiece_number;
  double angle_torque = 0.0;
  double let_go_angle_degrees = 0.0;
  std::uint32_t let_go_torque_raw = 0;
  std::vector<TorqueAngleChartSampleInput> chart_samples;
};

// Stores one torque test cycle for the operator and answers its CaptureResult, whose torque is the judged angle
// torque. Refuses, in this order and before any lock, an angle torque that is not finite and above 0
// (TorqueTestAngleTorque), a let-go torque of 0 (TorqueTestLetGoTorque), a let-go angle that is not finite or below
// 0 (TorqueTestLetGoAngle) and an empty curve (TorqueTestChart). Then holds "SQLite connection" to
// the answer: the newest `torque_test_profiles` row, its condition, its sensor, the multiplier (the profile's
// override or the global one, 1.0 and 1.0 when the profile has it off), the torque factor, the targets in N·m, the
// legacy threshold (the angle torque must lie strictly above it), the tolerance judgement, the next local
// sequence, the write, the pending count and the publication (work mode torque test). Every torque of the cycle,
// the curve's included, is multiplied by the torque scale (factor × torque ratio); every angle is divided by the
// gear ratio; when any of them is no finite number the cycle is refused as TorqueTestAngleTorque before the
// threshold (LegacyThreshold). Failures are these kinds, ProfileCondition carrying the condition, the multiplier's
// refusals, TorqueUnitUnsupported or the database's (the profile, sensor and torque factor reads' among them); none
// leaves a row behind. Once the write has committed the capture answers its result.
std::expected<CaptureResult, CaptureCommandError> save_torque_test_capture(WorkRuntime& runtime,
                                                                           const TorqueTestCaptureInput& input,
                                                                           const CaptureOperator& capture_operator);

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::work::TorqueTestCaptureInput> {
  using T = kestrane::work::TorqueTestCaptureInput;
  static constexpr auto table =
      record<T>("TorqueTestCaptureInput", field("workpiece_number", &T::workpiece_number),
                field("angle_torque", &T::angle_torque), field("let_go_angle_degrees", &T::let_go_angle_degrees),
                field("let_go_torque_raw", &T::let_go_torque_raw), field("chart_samples", &T::chart_samples));
};
