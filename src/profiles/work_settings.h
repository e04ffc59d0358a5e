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

inline constexpr std::string_view kTargetAngleText = "目標角度必須在 1 到 360 度之間。";

// Whether an angle is finite and within [1.0, 360.0].
bool is_target_angle(double angle);

// The check of an angle that is to be a target: `TargetAngle` when it is not one. The RF work and batch starts
// answer the refusal as their own kind.
std::expected<void, WorkSettingsErrorKind> check_target_angle(double angle);

// The same check for the batch completion, whose family takes the refusal as a text: kTargetAngleText (the text
// this family's table gives `TargetAngle`).
std::expected<void, std::string> validate_target_angle(double angle);

// The ratios in force for a profile: its override once its torque ratio, then its gear ratio, are positive and
// finite (OverrideTorqueRatio, OverrideGearRatio), the global setting's without one (its refusals are Unavailable
// carrying the factor module's text, a read failure its database error).
std::expected<factors::MultiplierRatios, WorkSettingsError> profile_multiplier_in_force(
    db::Connection& connection, const std::optional<factors::ProfileMultiplierOverride>& override_ratios);

// Reads a row's optional override: the torque-ratio column NULL is none (whatever the gear-ratio column holds);
// otherwise the gear ratio is read from `gear_column` when `with_gear` (NULL there is an error), else it is 1.0.
// INTEGER values widen to doubles; TEXT or BLOB, or a column beyond the row, is a column read error. The values are
// not checked here (see resolve_profile_torque_multiplier).
db::Result<std::optional<factors::ProfileMultiplierOverride>> read_multiplier_override_columns(const db::Statement& row,
                                                                                               int torque_column,
                                                                                               bool with_gear,
                                                                                               int gear_column);

}  // namespace kestrane::profiles
