/*
 * Supplies the dynamic torque steps to the shared run_mode_capture routine: checking the input,
 * resolving the scale and judging the peak. resolve_scale gathers the sensor, multiplier and
 * torque factor, and judge takes that scale to turn the raw peak into a torque. The same scaled
 * torque is judged, stored in the record and given to the controller's record, so the three cannot
 * differ. Each step returns its refusal as a CaptureCommandError.
 */
#include "work/dynamic_torque_capture.h"

#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/qc_status.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "profiles/profile_records.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"
#include "work/mode_capture.h"

namespace kestrane::work {

namespace {

// The profile members the record stores as they are.
constexpr std::array<std::string_view, 11> kDynamicCarriedFields{
    "condition",           "precision_percent",     "tool_type",
    "target_work_time_ms", "detect_work_time",      "work_time_reminder_enabled",
    "batch_enabled",       "batch_count",           "multiplier_enabled",
    "time_condition",      "time_precision_seconds"};

// The dynamic torque mode of the capture routine. The pulse threshold, the pulse detection flag and the profile's
// own multiplier ratio are read with the row but take no part.
struct DynamicTorqueMode
    : CaptureModeBase<DynamicTorqueCaptureInput, profiles::DynamicTorqueProfile, record_store::DynamicTorqueMeasurement,
                      core::WorkModeKind::DynamicTorque, &profiles::read_latest_dynamic_torque_profile_row> {
  // Refuses only a raw peak of exactly zero. The raw value counts hundredths, so 1 is accepted and
  // stands for 0.01 before scaling.
  static std::expected<void, CaptureCommandError> check_input(const Input& input) {
    if (input.peak_torque_raw == 0) return std::unexpected(CaptureCommandError(CaptureErrorKind::DynamicPeak));
    return {};
  }

  // The global multiplier is resolved even when the profile has it off; the condition is checked before the torque
  // factor is read.
  static std::expected<CaptureScale, CaptureCommandError> resolve_scale(db::Connection& connection,
                                                                        const Profile& profile) {
    CaptureScale scale;
    ASSIGN_OR_RETURN(scale.sensor, sensors::load_sensor_binding(connection, profile.sensor_id));
    // A refused or unreadable global multiplier fails the capture here, even for a profile that
    // would go on to use 1.0.
    ASSIGN_OR_RETURN(const factors::GlobalTorqueMultiplier global, factors::resolve_global_multiplier(connection),
                     [](const factors::MultiplierError& failure) {
                       return std::unexpected(CaptureCommandError::multiplier(failure));
                     });
    // Only the torque ratio is taken over. The gear ratio keeps its default of 1.0, as judge
    // scales no angle.
    scale.torque_ratio = profile.multiplier_enabled ? global.total_torque_ratio : 1.0;
    // The parsed condition is dropped here because the check is all that matters; judge parses the
    // same text again when it builds the tolerance.
    if (!core::parse_condition(profile.condition).has_value()) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::ProfileCondition, profile.condition));
    }
    ASSIGN_OR_RETURN(scale.torque_factor, factors::load_active_torque_factor(connection));
    return scale;
  }

  // The peak against the torque tolerance; the record stores the profile's time settings, no pulse threshold and
  // pulse detection off.
  static std::expected<JudgedCapture<NewRecord>, CaptureCommandError> judge(const Input& input, const Profile& profile,
                                                                            const CaptureScale& scale) {
    // This mode passes 0.0 as its start torque. A unit outside the unit table ends the capture
    // here, before any torque is calculated.
    ASSIGN_OR_RETURN(const CaptureTargets targets, capture_targets(profile.target_torque, 0.0, profile.torque_unit));
    JudgedCapture<NewRecord> judged;
    // With a raw peak of 5025, a torque factor of 1.0 and a ratio of 5.0, this gives 50.25 * 1.0 *
    // 5.0 = 251.25 N·m.
    const double actual_torque =
        (static_cast<double>(input.peak_torque_raw) / 100.0) * scale.torque_factor * scale.torque_ratio;
    // A huge factor or ratio can push the product to infinity. It is refused before the judgement,
    // with the same kind as a zero peak.
    if (!stored_values_finite({actual_torque})) {
      return std::unexpected(CaptureCommandError(CaptureErrorKind::DynamicPeak));
    }
    // The spec keeps the target in the profile's own unit, while the actual torque is in N·m;
    // torque_tolerance_met takes them in this form. The PlusMinus fallback is not reached for a
    // profile that passed resolve_scale, which refuses an unknown condition.
    const core::ToleranceSpec spec{profile.target_torque, profile.torque_unit, profile.precision_percent,
                                   core::parse_condition(profile.condition).value_or(core::ConditionKind::PlusMinus)};
    ASSIGN_OR_RETURN(const bool ok, torque_tolerance_met(actual_torque, spec));
    state_judgement(judged, ok, actual_torque, profile.condition, profile.workstation, targets);

    NewRecord& record = judged.record;
    carry_profile_fields(profile, record, kDynamicCarriedFields);
    record.actual_torque = actual_torque;
    // Set by hand because the profile and the record name this member differently, so the list of
    // carried names cannot cover it.
    record.torque_sampling_mode = profile.detection_mode;
    record.pulse_detection_enabled = false;
    // Stores the ratio that was really applied, so a record made with the multiplier off shows 1.0
    // and not the global ratio.
    record.multiplier_ratio = scale.torque_ratio;
    record.pulse = input.pulse;
    record.pulse_threshold = 0;
    record.maximum_torque_time_seconds = input.maximum_torque_time_seconds;
    record.chart_samples = input.chart_samples;

    // Carries only values particular to this mode. The torque and pulse are those stored above, so
    // a change to either must be made in both records.
    plc::ControllerResultRecord& published = judged.published;
    published.tolerance_percent = profile.precision_percent;
    published.final_torque = actual_torque;
    published.batch_count = profile.batch_count;
    published.pulse_count = input.pulse;
    published.tool_type = profile.tool_type;
    return judged;
  }
};

}  // namespace

std::expected<CaptureResult, CaptureCommandError> save_dynamic_torque_capture(WorkRuntime& runtime,
                                                                              const DynamicTorqueCaptureInput& input,
                                                                              const CaptureOperator& capture_operator) {
  return run_mode_capture<DynamicTorqueMode>(runtime, input, capture_operator);
}

}  // namespace kestrane::work
