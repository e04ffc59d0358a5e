/*
 * Helpers that other work-settings code calls for its checks and its torque multiplier. A stored
 * override is read by read_multiplier_override_columns without judging its values;
 * profile_multiplier_in_force hands it to the factor module, and multiplier_refused turns a
 * refusal there into the family's error. Nothing is kept between calls.
 */
#include "profiles/work_settings.h"

#include <cmath>
#include <variant>

#include "base/expected_macros.h"

namespace kestrane::profiles {

bool is_target_angle(double angle) {
  // Both ends count: 1.0 and 360.0 pass, 0.5 and 360.1 do not, nor does NaN.
  return std::isfinite(angle) && angle >= 1.0 && angle <= 360.0;
}

std::expected<void, WorkSettingsErrorKind> check_target_angle(double angle) {
  if (!is_target_angle(angle)) return std::unexpected(WorkSettingsErrorKind::TargetAngle);
  return {};
}

std::unexpected<WorkSettingsError> multiplier_refused(const factors::MultiplierError& error) {
  // A database failure keeps its own type, so the std::get below only ever sees a kind.
  if (const auto* database = std::get_if<db::Error>(&error)) return std::unexpected(WorkSettingsError(*database));
  using K = factors::MultiplierErrorKind;
  // Doubles as the answer for K::OverrideGearRatio, whose case just breaks.
  WorkSettingsErrorKind kind = WorkSettingsErrorKind::OverrideGearRatio;
  switch (std::get<K>(error)) {
    case K::GlobalSegment:
      kind = WorkSettingsErrorKind::GlobalMultiplierSegment;
      break;
    case K::GlobalTorqueRatio:
      kind = WorkSettingsErrorKind::GlobalMultiplierTorqueRatio;
      break;
    case K::GlobalGearRatio:
      kind = WorkSettingsErrorKind::GlobalMultiplierGearRatio;
      break;
    case K::OverrideTorqueRatio:
      kind = WorkSettingsErrorKind::OverrideTorqueRatio;
      break;
    case K::OverrideGearRatio:
      break;
  }
  return std::unexpected(WorkSettingsError(kind));
}

std::expected<factors::MultiplierRatios, WorkSettingsError> profile_multiplier_in_force(
    db::Connection& connection, const std::optional<factors::ProfileMultiplierOverride>& override_ratios) {
  ASSIGN_OR_RETURN(const factors::MultiplierRatios ratios,
                   factors::resolve_profile_multiplier(connection, override_ratios), multiplier_refused);
  return ratios;
}

db::Result<std::optional<factors::ProfileMultiplierOverride>> read_multiplier_override_columns(const db::Statement& row,
                                                                                               int torque_column,
                                                                                               bool with_gear,
                                                                                               int gear_column) {
  // Checked first because SQLite leaves a read beyond the row's columns undefined.
  if (torque_column < 0 || torque_column >= row.column_count()) {
    return std::unexpected(db::Error{25 /* SQLITE_RANGE */, "column index out of range"});
  }
  ASSIGN_OR_RETURN(const std::optional<double> torque_ratio, row.column_optional_double(torque_column));
  if (!torque_ratio.has_value()) return std::optional<factors::ProfileMultiplierOverride>();
  // A neutral ratio for tables without a gear column.
  double gear = 1.0;
  if (with_gear) {
    if (gear_column < 0 || gear_column >= row.column_count()) {
      return std::unexpected(db::Error{25 /* SQLITE_RANGE */, "column index out of range"});
    }
    // Reached only with a torque ratio present, so a NULL gear beside a NULL torque is no error.
    ASSIGN_OR_RETURN(gear, row.column_double(gear_column));
  }
  return std::optional<factors::ProfileMultiplierOverride>(factors::ProfileMultiplierOverride{*torque_ratio, gear});
}

}  // namespace kestrane::profiles
