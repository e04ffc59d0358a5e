#pragma once

// What the work-settings family shares: the error of its bodies (work_settings_error.h), the target angle check,
// the multiplier in force for a profile and the reading of a profile row's multiplier override.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/session.h"
#include "db/connection.h"
#include "factors/multiplier.h"
#include "profiles/work_settings_error.h"

namespace kestrane::profiles {

// Whether an angle is finite and within [1.0, 360.0].
bool is_target_angle(double angle);

// The check of an angle that is to be a target: `TargetAngle` when it is not one. The RF work and batch starts and
// the batch step completion answer the refusal as their own kind.
std::expected<void, WorkSettingsErrorKind> check_target_angle(double angle);

// A failed multiplier lookup as the family's error: a refusal of the global setting as the family's unavailable
// kind of it, an override's as OverrideTorqueRatio or OverrideGearRatio, a read failure as the database gave it.
// The `on_error` step of an ASSIGN_OR_RETURN around the factor module's lookups.
std::unexpected<WorkSettingsError> multiplier_refused(const factors::MultiplierError& error);

// The ratios in force for a profile: its override once its torque ratio, then its gear ratio, are positive and
// finite (OverrideTorqueRatio, OverrideGearRatio), the global setting's without one (multiplier_refused).
std::expected<factors::MultiplierRatios, WorkSettingsError> profile_multiplier_in_force(
    db::Connection& connection, const std::optional<factors::ProfileMultiplierOverride>& override_ratios);

// Reads a row's optional override: the torque-ratio column NULL is none (whatever the gear-ratio column holds);
// otherwise the gear ratio is read from `gear_column` when `with_gear` (NULL there is an error), else it is 1.0.
// INTEGER values widen to doubles; TEXT or BLOB, or a column beyond the row, is a column read error. The values are
// not checked here (see resolve_profile_multiplier).
db::Result<std::optional<factors::ProfileMultiplierOverride>> read_multiplier_override_columns(const db::Statement& row,
                                                                                               int torque_column,
                                                                                               bool with_gear,
                                                                                               int gear_column);

}  // namespace kestrane::profiles
