/*
 * Decides whether measured torques and angles meet their limits. judge_tolerance and the legacy
 * threshold check first convert the target to newton metres and then choose limits by condition,
 * while judge_torque_angle compares its numbers as given and chooses by a pair of texts. The
 * results differ in sense: true means NOK from judge_tolerance and judge_measurement, but OK from
 * judge_torque_angle.
 */
#include "core/tolerance_judgement.h"

#include <cmath>

namespace kestrane::core {
namespace {

// The rounding margin around a limit. fmax keeps the floor of 1 even when the target is not a number; the limits
// built from such a target are not numbers anyway, so every comparison with them fails.
double limit_margin(double target) {
  return std::fmax(std::fabs(target), 1.0) * 1e-9;
}

}  // namespace

std::expected<bool, UnsupportedTorqueUnit> judge_tolerance(double measured_nm, const ToleranceSpec& spec) {
  const std::expected<double, UnsupportedTorqueUnit> target = torque_to_newton_metres(spec.target, spec.unit);
  if (!target) return std::unexpected(target.error());
  const double t = *target;
  const double x = measured_nm;
  const double p = spec.precision / 100.0;
  const double eps = limit_margin(t);
  // For a target of 10 Nm and a precision of 10, p is 0.1 and eps is 1e-8, so PlusMinus accepts 9
  // to 11, widened by 1e-8 at both ends.
  const double upper = (p + 1.0) * t + eps;
  bool ok = false;
  switch (spec.condition) {
    case ConditionKind::PlusMinus: {
      const double lower = t * (1.0 - p) - eps;
      ok = lower <= x && x <= upper;
      break;
    }
    case ConditionKind::GreaterThan: {
      const double lower = t - eps;
      ok = lower <= x && x <= upper;
      break;
    }
    case ConditionKind::LessThan:
      // Here and in the next case eps narrows the OK range: a torque equal to the target is NOK.
      ok = x < t - eps;
      break;
    case ConditionKind::StrictGreaterThan:
      ok = x > t + eps;
      break;
  }
  // The cases test for OK and the result is inverted last, so a value that is not a number, which
  // fails every comparison, ends as NOK.
  return !ok;
}

std::expected<bool, UnsupportedTorqueUnit> judge_measurement(const ToleranceSpec& spec, double measured_nm) {
  return judge_tolerance(measured_nm, spec);
}

std::optional<bool> judge_torque_angle(double target, double tolerance, std::string_view control_kind,
                                       std::string_view condition, double measured) {
  const double a = target;
  const double b = tolerance;
  const double d = measured;
  const double eps = limit_margin(a);
  if (control_kind == "Angle") {
    // Unlike LessThan in judge_tolerance, eps widens the range here, so an angle equal to the
    // target is OK.
    if (condition == "<" || condition == "less_than") return d <= a + eps;
    if (condition == ">" || condition == "greater_than") return d >= a - eps;
    return std::nullopt;
  }
  if (control_kind == "Torque") {
    if (condition == "+" || condition == "greater_than") return a - eps <= d && d <= a + b + eps;
    if (condition == "+ -" || condition == "plus_minus") return a - b - eps <= d && d <= a + b + eps;
    return std::nullopt;
  }
  return std::nullopt;
}

bool reaches_legacy_judgement_threshold(double measured_nm, const ToleranceSpec& spec) {
  const std::expected<double, UnsupportedTorqueUnit> target = torque_to_newton_metres(spec.target, spec.unit);
  if (!target) return false;
  const double t = *target;
  double threshold = 0.0;
  switch (spec.condition) {
    case ConditionKind::PlusMinus:
      // A target of 10 Nm with a precision of 10 gives 10 * 0.9 * 0.5 = 4.5.
      threshold = t * (spec.precision / -100.0 + 1.0) * 0.5;
      break;
    case ConditionKind::GreaterThan:
    case ConditionKind::StrictGreaterThan:
      threshold = t * 0.5;
      break;
    case ConditionKind::LessThan:
      threshold = 0.0;
      break;
  }
  return measured_nm > threshold;
}

}  // namespace kestrane::core
