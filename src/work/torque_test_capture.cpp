/*
 * Judges a torque test cycle on its angle torque and records the let-go torque and angle beside
 * it. `TorqueTestMode` plugs into `run_mode_capture` with three steps: the input check, the scale,
 * and the judgement that uses that scale. One combined torque scale is applied to the angle
 * torque, the let-go torque and the curve, which keeps them comparable in the stored record. A
 * cycle that stays under the legacy threshold is refused instead of being judged NOK.
 */
#include "work/torque_test_capture.h"

#include <cmath>
#include <optional>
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
constexpr std::array<std::string_view, 5> kTorqueTestCarriedFields{"target_angle", "condition", "precision_percent",
                                                                   "multiplier_enabled", "batch_count"};

// The torque test mode of the capture routine.
struct TorqueTestMode
    : CaptureModeBase<TorqueTestCaptureInput, profiles::TorqueTestProfile, record_store::TorqueTestMeasurement,
                      core::WorkModeKind::TorqueTest, &profiles::read_latest_torque_test_profile_row> {
  // The first failing test decides the error, in the order angle torque, let-go torque, let-go
  // angle, curve. The finite tests are needed because infinity would pass `> 0.0`. A let-go angle
  // of exactly 0 is accepted, whereas a let-go torque of 0 is not.
  static std::expected<void, CaptureCommandError> check_input(const Input& input) {
    if (!std::isfinite(input.angle_torque) || !(input.angle_torque > 0.0)) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueTestAngleTorque));
    }
    if (input.let_go_torque_raw == 0) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueTestLetGoTorque));
    }
    if (!std::isfinite(input.let_go_angle_degrees) || input.let_go_angle_degrees < 0.0) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueTestLetGoAngle));
    }
    if (input.chart_samples.empty()) return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueTestChart));
    return {};
  }

  // The condition is checked before the sensor is read.
  static std::expected<CaptureScale, CaptureCommandError> resolve_scale(db::Connection& connection,
                                                                        const Profile& profile) {
    // Only tests that the condition parses; the parsed value is dropped and `judge` parses the
    // same text again.
    if (!core::parse_condition(profile.condition).has_value()) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::ProfileCondition, profile.condition));
    }
    return resolve_profile_scale(connection, profile.sensor_id, profile.multiplier_override,
                                 profile.multiplier_enabled);
  }

  // The angle torque against the tolerance once it passes the legacy threshold; the let-go torque and every curve
  // torque scaled as the angle torque, the angles divided by the gear ratio. The answer carries the angle torque.
  static std::expected<JudgedCapture<NewRecord>, CaptureCommandError> judge(const Input& input, const Profile& profile,
                                                                            const CaptureScale& scale) {
    // The let-go torque arrives in hundredths and is divided by 100 first, while the angle torque
    // is scaled as it comes. With factor 1.02 and ratio 5 the scale is 5.1: an angle torque of 10
    // becomes 51, and a raw let-go torque of 800 becomes 8 × 5.1 = 40.8.
    const double torque_scale = scale.torque_factor * scale.torque_ratio;
    ASSIGN_OR_RETURN(const CaptureTargets targets,
                     capture_targets(profile.target_torque, profile.start_torque, profile.torque_unit));
    JudgedCapture<NewRecord> judged;

    const double angle_torque = input.angle_torque * torque_scale;
    const double let_go_torque = (static_cast<double>(input.let_go_torque_raw) / 100.0) * torque_scale;
    const double let_go_angle = input.let_go_angle_degrees / scale.gear_ratio;
    NewRecord& record = judged.record;
    carry_profile_fields(profile, record, kTorqueTestCarriedFields);
    record.chart_samples = scale_chart_samples(input.chart_samples, torque_scale, scale.gear_ratio);
    // One error stands for every value tested here, so TorqueTestAngleTorque can also mean that
    // the let-go values or a curve point did not scale to a finite number.
    if (!stored_values_finite({angle_torque, let_go_torque, let_go_angle}, record.chart_samples)) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueTestAngleTorque));
    }
    // `resolve_scale` has already refused a condition that does not parse, so the PlusMinus
    // fallback merely gives the optional a value and does not choose a tolerance.
    const core::ToleranceSpec spec{profile.target_torque, profile.torque_unit, profile.precision_percent,
                                   core::parse_condition(profile.condition).value_or(core::ConditionKind::PlusMinus)};
    // Leaves before `judge_measurement`, so the partly filled `judged` is discarded and no result
    // is returned for the cycle.
    if (!core::reaches_legacy_judgement_threshold(angle_torque, spec)) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::LegacyThreshold));
    }
    // Two different negatives meet here: `!nok` means that the unit is unsupported, while `*nok`
    // is true for a cycle out of tolerance. `state_judgement` expects OK, hence the inversion in
    // `!*nok`.
    auto nok = core::judge_measurement(spec, angle_torque);
    if (!nok) return std::unexpected(CaptureCommandError::unsupported_unit(nok.error()));
    state_judgement(judged, !*nok, angle_torque, profile.condition, profile.workstation, targets);
    // The device is named only when the scale came with a sensor; otherwise `device_id` keeps its
    // initial value even if the profile holds a sensor id.
    if (scale.sensor.has_value()) judged.device_id = profile.sensor_id;

    record.start_torque = targets.start_nm;
    record.angle_torque = angle_torque;
    record.let_go_angle = let_go_angle;
    record.let_go_torque = let_go_torque;
    // Both members take the applied ratio, the same one that went into `torque_scale`.
    record.multiplier = scale.torque_ratio;
    record.multiplier_ratio = scale.torque_ratio;

    // The controller gets both torques: `final_torque` is the let-go torque, and `judged_torque`
    // is the angle torque that decided OK or NOK. Swapping them would pair the verdict with a
    // torque that was not judged.
    plc::ControllerResultRecord& published = judged.published;
    published.tolerance_percent = profile.precision_percent;
    published.start_torque = targets.start_nm;
    published.final_torque = let_go_torque;
    published.judged_torque = angle_torque;
    published.target_angle = profile.target_angle;
    published.final_angle = let_go_angle;
    published.batch_count = profile.batch_count;
    return judged;
  }
};

}  // namespace

std::expected<CaptureResult, CaptureCommandError> save_torque_test_capture(WorkRuntime& runtime,
                                                                           const TorqueTestCaptureInput& input,
                                                                           const CaptureOperator& capture_operator) {
  return run_mode_capture<TorqueTestMode>(runtime, input, capture_operator);
}

}  // namespace kestrane::work
