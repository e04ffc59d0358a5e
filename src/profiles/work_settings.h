#pragma once

// What the work-settings family shares: the error of its bodies, the target angle check and the reading of a
// profile row's multiplier override.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/session.h"
#include "db/connection.h"
#include "factors/multiplier.h"

namespace kestrane::profiles {

inline constexpr std::string_view kTargetAngleText = "目標角度必須在 1 到 360 度之間。";

// The error of a work-settings body: the session check's refusal, or a text (a validation message, a database
// message, a lock's poison text or a worker failure).
struct WorkSettingsError {
  std::variant<auth::SessionError, std::string> error;

  WorkSettingsError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  WorkSettingsError(std::string text)  // NOLINT(google-explicit-constructor): a failure known by its text
      : error(std::move(text)) {}
};

// Passes an angle that is finite and within [1.0, 360.0]; otherwise kTargetAngleText.
std::expected<void, std::string> validate_target_angle(double angle);

// Reads a row's optional override: the torque-ratio column NULL is none (whatever the gear-ratio column holds);
// otherwise the gear ratio is read from `gear_column` when `with_gear` (NULL there is an error), else it is 1.0.
// INTEGER values widen to doubles; TEXT or BLOB, or a column beyond the row, is a column read error. The values are
// not checked here (see resolve_profile_torque_multiplier).
db::Result<std::optional<factors::ProfileMultiplierOverride>> read_multiplier_override_columns(const db::Statement& row,
                                                                                               int torque_column,
                                                                                               bool with_gear,
                                                                                               int gear_column);

}  // namespace kestrane::profiles
