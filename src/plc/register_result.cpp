/*
 * Picks the limits a finished measurement is judged against, compares its final torque and angle
 * with them and stores the outcome in the controller state. Torque and angle go through the same
 * comparison, which only adds bits to one shared flag word. The state is written last, after all
 * judging is done and under the lock the caller holds, so a reader taking that lock finds the
 * result together with its own limits, flags and raised sequences.
 */
#include "plc/register_result.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace kestrane::plc {

namespace {

using core::WorkModeKind;

bool control_mode_is(const ControllerResultRecord& record, std::string_view mode) {
  return record.control_mode.has_value() && *record.control_mode == mode;
}

// The value when it is present and finite.
std::optional<double> finite_value(const std::optional<double>& value) {
  // NaN and the infinities become an absent value, so the callers only need to test for presence.
  if (value.has_value() && std::isfinite(*value)) return value;
  return std::nullopt;
}

// The angle limit an "Angle" controlled result takes from its target angle: an upper one for "<"/"less_than", a
// lower one for ">"/"greater_than".
void add_angle_limits(const ControllerResultRecord& record, JudgementLimits& limits) {
  if (!control_mode_is(record, "Angle")) return;
  const std::optional<double>& target = record.target_angle;
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // as well; a target of 0.5 or 361 degrees gives no limit.
  if (!target.has_value() || !(*target >= 1.0 && *target <= 360.0)) return;
  if (!record.angle_condition.has_value()) return;
  const std::string_view condition = *record.angle_condition;
  if (condition == "<" || condition == "less_than") limits.angle_upper = target;
  if (condition == ">" || condition == "greater_than") limits.angle_lower = target;
}

// Sets `low` or `high` in `flags` when the finite `final` lies outside the limits by more than a relative billionth
// of the target (or of the limit itself without a finite target), which absorbs the rounding of the stored values.
void judge_channel(const std::optional<double>& final, const std::optional<double>& target,
                   const std::optional<double>& lower, const std::optional<double>& upper, std::uint16_t low,
                   std::uint16_t high, std::uint16_t& flags) {
  const std::optional<double> value = finite_value(final);
  if (!value.has_value()) return;
  const std::optional<double> reference = finite_value(target);
  // With a target of 50 the margin is 5e-8, so 44.99999999 still passes a lower limit of 45. The
  // floor of 1.0 keeps the margin at 1e-9 or more when the target is tiny or zero.
  const auto margin = [&](double limit) { return std::max(std::abs(reference.value_or(limit)), 1.0) * 1e-9; };
  if (const std::optional<double> bound = finite_value(lower); bound.has_value() && *value < *bound - margin(*bound)) {
    flags |= low;
  }
  if (const std::optional<double> bound = finite_value(upper); bound.has_value() && *value > *bound + margin(*bound)) {
    flags |= high;
  }
}

}  // namespace

JudgementLimits limits_for_mode(WorkModeKind mode, const ControllerResultRecord& record) {
  JudgementLimits limits;
  if (mode == WorkModeKind::ToolInspection && record.spec_limits.has_value()) {
    const auto [lower, upper] = *record.spec_limits;
    if (std::isfinite(lower) && std::isfinite(upper) && lower < upper) {
      limits.torque_lower = lower;
      limits.torque_upper = upper;
    }
    return limits;
  }
  // A missing control mode works out differently in the two modes: a torque angle result then gets
  // no torque limits, while a batch result still does.
  if (mode == WorkModeKind::TorqueAngle && !control_mode_is(record, "Torque")) return limits;
  if (mode == WorkModeKind::BatchOperation && control_mode_is(record, "Angle")) return limits;

  const std::optional<double> tolerance = finite_value(record.tolerance_percent);
  const std::optional<double> target = finite_value(record.target_torque);
  if (!tolerance.has_value() || *tolerance < 0.0 || *tolerance > 100.0) return limits;
  if (!target.has_value() || !(*target > 0.0) || !record.torque_condition.has_value()) return limits;
  const std::string_view condition = *record.torque_condition;
  double lower = 0.0;
  if (condition == "+ -" || condition == "plus_minus") {
    // A target of 100 with a tolerance of 10 percent gives about 90 to 110; the one-sided
    // condition below gives 100 to about 110.
    lower = (1.0 - *tolerance / 100.0) * *target;
  } else if (condition == "+" || condition == "greater_than") {
    lower = *target;
  } else {
    return limits;
  }
  const double upper = *target * (1.0 + *tolerance / 100.0);
  // A huge target can overflow the upper limit to infinity; both limits then stay absent instead
  // of leaving a one-sided judgement.
  if (std::isfinite(lower) && std::isfinite(upper)) {
    limits.torque_lower = lower;
    limits.torque_upper = upper;
  }
  return limits;
}

void register_judgement_limits(PlcState& state, WorkModeKind mode, const ControllerResultRecord& record,
                               std::chrono::steady_clock::time_point stored_at) {
  std::uint16_t flags = record.qc_status == ControllerResultRecord::kQcRehit ? kRehitFlag : 0;
  JudgementLimits limits;
  // The presence of specification limits decides here, not their usability: with an unusable pair,
  // such as 10 and 10, the torque is judged against nothing even when the work has limits.
  if (mode == WorkModeKind::ToolInspection && record.spec_limits.has_value()) {
    limits = limits_for_mode(mode, record);
  } else if (state.work_limits.any()) {
    // The work's limits replace the record's as a whole; a side they leave absent is not filled in
    // from the record.
    limits = state.work_limits;
  } else {
    limits = limits_for_mode(mode, record);
    if (mode == WorkModeKind::TorqueAngle || mode == WorkModeKind::BatchOperation) add_angle_limits(record, limits);
  }
  judge_channel(record.final_torque, record.target_torque, limits.torque_lower, limits.torque_upper, kTorqueLowFlag,
                kTorqueHighFlag, flags);
  judge_channel(record.final_angle, record.target_angle, limits.angle_lower, limits.angle_upper, kAngleLowFlag,
                kAngleHighFlag, flags);

  state.register_result = record;
  state.result_stored_at = stored_at;
  state.result_mode = core::work_mode_code(mode);
  state.result_limits = limits;
  state.result_detail_flags = flags;
  state.cycle_complete = true;
  // Raised even when the record equals the previous one, so that two identical measurements in a
  // row can be told apart.
  ++state.data_sequence;
  ++state.result_sequence;
}

}  // namespace kestrane::plc
