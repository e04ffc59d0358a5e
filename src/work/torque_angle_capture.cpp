/*
 * Turns one torque-and-angle cycle into a judged record and the controller result that goes with
 * it. `TorqueAngleMode` supplies the input check and the judgement as static functions, and
 * `run_mode_capture` is instantiated with it to carry out the capture. Inside `judge`, the targets
 * are converted first, then the peak, angle and curve are scaled and tested for finite values, and
 * only then does `judge_cycle` decide OK or NOK. The code keeps no state of its own between
 * captures; what one step learns reaches the next through arguments and the returned
 * `JudgedCapture`.
 */
#include "work/torque_angle_capture.h"

#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/qc_status.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "db/record_store/measurement_records.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "profiles/profile_records.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"
#include "work/mode_capture.h"

namespace kestrane::work {

namespace {

// The profile members the record stores as they are.
constexpr std::array<std::string_view, 9> kTorqueAngleCarriedFields{
    "combination_no",  "work_mode",       "target_angle", "torque_condition",  "torque_precision_percent",
    "angle_condition", "angle_precision", "control_mode", "multiplier_enabled"};

// True when the cycle is OK by the profile's control mode, or the refusal of an unsupported mode or condition.
std::expected<bool, CaptureCommandError> judge_cycle(const profiles::TorqueAngleProfile& profile, double actual_torque,
                                                     double actual_angle, double start_torque_nm) {
  // The match is exact, so "torque" in lower case ends in the refusal at the bottom. Only the
  // condition of the chosen mode is looked at: an unusable angle condition does not stop a
  // "Torque" cycle.
  if (profile.control_mode == "Torque") {
    const std::optional<core::ConditionKind> condition = core::parse_condition(profile.torque_condition);
    if (!condition.has_value()) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueAngleTorqueCondition));
    }
    return torque_tolerance_met(
        actual_torque, {profile.target_torque, profile.torque_unit, profile.torque_precision_percent, *condition});
  }
  if (profile.control_mode == "Angle") {
    // No value means the judgement could not be made and becomes a refusal, while false is a valid
    // NOK that goes on to be recorded.
    const std::optional<bool> angle_ok = core::judge_torque_angle(profile.target_angle, profile.angle_precision,
                                                                  "Angle", profile.angle_condition, actual_angle);
    if (!angle_ok.has_value()) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueAngleAngleCondition));
    }
    // Below the start torque (or with either not a number) the cycle never reached the tightening.
    return *angle_ok && actual_torque >= start_torque_nm;
  }
  return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueAngleControlMode, profile.control_mode));
}

// The torque angle mode of the capture routine.
struct TorqueAngleMode
    : CaptureModeBase<TorqueAngleCaptureInput, profiles::TorqueAngleProfile, record_store::TorqueAngleMeasurement,
                      core::WorkModeKind::TorqueAngle, &profiles::read_latest_torque_angle_profile_row> {
  // Tests the peak first, so an input that fails both tests answers PeakTorque. The final angle is
  // not tested here; one that is not finite is caught in `judge` after scaling.
  static std::expected<void, CaptureCommandError> check_input(const Input& input) {
    if (input.peak_torque_raw == 0) return std::unexpected(CaptureCommandError(CaptureErrorKind::PeakTorque));
    if (input.chart_samples.empty()) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueAngleChart));
    }
    return {};
  }

  // The peak and final angle (divided by the gear ratio, as is the curve's angle) by the profile's control mode.
  static std::expected<JudgedCapture<NewRecord>, CaptureCommandError> judge(const Input& input, const Profile& profile,
                                                                            const CaptureScale& scale) {
    ASSIGN_OR_RETURN(const CaptureTargets targets,
                     capture_targets(profile.target_torque, profile.start_torque, profile.torque_unit));
    JudgedCapture<NewRecord> judged;

    // The cast comes before the division so that the hundredths survive: raw 1255 gives 12.55, not
    // 12. With raw 1250, factor 1.02 and ratio 5 the result is 12.5 × 1.02 × 5 = 63.75 N·m.
    const double actual_torque =
        scale.torque_factor * (static_cast<double>(input.peak_torque_raw) / 100.0) * scale.torque_ratio;
    // With a gear ratio of 4, a final angle of 90 degrees at the sensor becomes 22.5.
    const double actual_angle = input.final_angle_degrees / scale.gear_ratio;
    NewRecord& record = judged.record;
    carry_profile_fields(profile, record, kTorqueAngleCarriedFields);
    record.chart_samples = scale_chart_samples(input.chart_samples, 1.0, scale.gear_ratio);
    // Has to stand before the judgement: a NaN compares false with everything, so in "Angle" mode
    // a NaN torque would otherwise pass as an ordinary NOK instead of being refused.
    if (!stored_values_finite({actual_torque, actual_angle}, record.chart_samples)) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::PeakTorque));
    }
    // The start torque is passed in N·m to match `actual_torque`; it counts only in "Angle" mode.
    ASSIGN_OR_RETURN(const bool ok, judge_cycle(profile, actual_torque, actual_angle, targets.start_nm));
    // The torque condition is passed whatever the control mode is; the angle condition reaches the
    // controller through its own member below.
    state_judgement(judged, ok, actual_torque, profile.torque_condition, profile.workstation, targets);

    record.start_torque = targets.start_nm;
    record.actual_torque = actual_torque;
    record.actual_angle = actual_angle;
    // The ratio that was applied to the peak, so that the stored torque can be traced back to its
    // raw value.
    record.multiplier_ratio = scale.torque_ratio;

    // A reference into `judged`, so these assignments are part of what is returned. The target
    // angle goes out as the profile has it, with no gear ratio applied.
    plc::ControllerResultRecord& published = judged.published;
    published.tolerance_percent = profile.torque_precision_percent;
    published.angle_range = profile.angle_precision;
    published.start_torque = targets.start_nm;
    published.final_torque = actual_torque;
    published.target_angle = profile.target_angle;
    published.final_angle = actual_angle;
    published.control_mode = profile.control_mode;
    published.angle_condition = profile.angle_condition;
    return judged;
  }
};

}  // namespace

// Checks nothing itself: a product that overflows lands in the result, and both `judge` functions
// pass the curve to `stored_values_finite` afterwards. With a torque scale of 2 and a gear ratio
// of 4, a point of 10 N·m at 90 degrees becomes 20 N·m at 22.5 degrees.
std::vector<record_store::ChartSample> scale_chart_samples(const std::vector<TorqueAngleChartSampleInput>& samples,
                                                           double torque_scale, double gear_ratio) {
  std::vector<record_store::ChartSample> scaled;
  scaled.reserve(samples.size());
  for (const TorqueAngleChartSampleInput& sample : samples) {
    scaled.push_back(
        {sample.sample_index, sample.time_seconds, sample.torque * torque_scale, sample.angle / gear_ratio});
  }
  return scaled;
}

std::expected<CaptureResult, CaptureCommandError> save_torque_angle_capture(WorkRuntime& runtime,
                                                                            const TorqueAngleCaptureInput& input,
                                                                            const CaptureOperator& capture_operator) {
  return run_mode_capture<TorqueAngleMode>(runtime, input, capture_operator);
}

}  // namespace kestrane::work
