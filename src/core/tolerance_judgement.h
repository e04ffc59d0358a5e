#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/condition_kind.h"
#include "core/torque_unit.h"

namespace kestrane::core {

// What a measured torque is judged against, as a profile or batch step stores it.
struct ToleranceSpec {
  double target = 0.0;     // in `unit`
  std::string unit;        // the unit name as stored, not yet normalised
  double precision = 0.0;  // percent: 10.0 means 10 %
  ConditionKind condition = ConditionKind::PlusMinus;
};

// Judges a measured torque (newton metres) against `spec`; gives true when the torque is NOK.
// With t the target in newton metres, p the precision as a fraction and eps = max(|t|, 1) * 1e-9 (a margin that
// keeps a torque equal to a limit up to rounding on the OK side):
//   PlusMinus:         OK when t * (1 - p) - eps <= x <= (p + 1) * t + eps
//   GreaterThan:       OK when t - eps <= x <= (p + 1) * t + eps (this condition has an upper limit too)
//   LessThan:          OK when x < t - eps
//   StrictGreaterThan: OK when x > t + eps
// A measured value that is not a number is NOK under every condition. Fails only when the unit is unknown, with
// the error of `torque_to_newton_metres`.
std::expected<bool, UnsupportedTorqueUnit> judge_tolerance(double measured_nm, const ToleranceSpec& spec);

// The same decision as `judge_tolerance`, for callers that hold the tolerance first.
std::expected<bool, UnsupportedTorqueUnit> judge_measurement(const ToleranceSpec& spec, double measured_nm);

// Judges a torque-angle result; gives true when it is OK. `tolerance` is an absolute amount in the unit of
// `target`, not a percentage; eps = max(|target|, 1) * 1e-9. `control_kind` must be exactly "Angle" or "Torque"
// and `condition` is compared exactly too (neither is trimmed):
//   "Angle"  with "<" or "less_than":     OK when measured <= target + eps
//   "Angle"  with ">" or "greater_than":  OK when measured >= target - eps
//   "Torque" with "+" or "greater_than":  OK when target - eps <= measured <= target + tolerance + eps
//   "Torque" with "+ -" or "plus_minus":  OK when target - tolerance - eps <= measured <= target + tolerance + eps
// Any other control kind or condition gives none: the pair does not describe a torque-angle judgement. A measured
// value that is not a number is not OK.
std::optional<bool> judge_torque_angle(double target, double tolerance, std::string_view control_kind,
                                       std::string_view condition, double measured);

// True when a measured torque (newton metres) is strictly above the threshold that earlier releases used to tell
// a real tightening from noise: half the lower limit without margin for PlusMinus (t * (1 - precision / 100) / 2),
// half the target for GreaterThan and StrictGreaterThan, and 0 for LessThan. False when the unit is unknown or
// the measured value is not a number.
bool reaches_legacy_judgement_threshold(double measured_nm, const ToleranceSpec& spec);

}  // namespace kestrane::core
