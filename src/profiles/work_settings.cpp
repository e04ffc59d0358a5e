#include "profiles/work_settings.h"

#include <cmath>

#include "base/expected_macros.h"
namespace kestrane::profiles {

std::expected<void, std::string> validate_target_angle(double angle) {
  if (!std::isfinite(angle) || angle < 1.0 || angle > 360.0) return std::unexpected(std::string(kTargetAngleText));
  return {};
}

db::Result<std::optional<factors::ProfileMultiplierOverride>> read_multiplier_override_columns(const db::Statement& row,
                                                                                               int torque_column,
                                                                                               bool with_gear,
                                                                                               int gear_column) {
  if (torque_column < 0 || torque_column >= row.column_count()) {
    return std::unexpected(db::Error{25 /* SQLITE_RANGE */, "column index out of range"});
  }
  ASSIGN_OR_RETURN(const std::optional<double> torque_ratio, row.column_optional_double(torque_column));
  if (!torque_ratio.has_value()) return std::optional<factors::ProfileMultiplierOverride>();
  double gear = 1.0;
  if (with_gear) {
    if (gear_column < 0 || gear_column >= row.column_count()) {
      return std::unexpected(db::Error{25 /* SQLITE_RANGE */, "column index out of range"});
    }
    ASSIGN_OR_RETURN(gear, row.column_double(gear_column));
  }
  return std::optional<factors::ProfileMultiplierOverride>(factors::ProfileMultiplierOverride{*torque_ratio, gear});
}

}  // namespace kestrane::profiles
