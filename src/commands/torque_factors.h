#pragma once

// The torque factor and torque multiplier settings commands: the torque factor list and save, the three stage rows'
// list and save and the global multiplier's read and save. Each multiplier command answers under two names (double
// force and torque multiplier) through one body; an argument error quotes the name that was called. Errors map
// through `map_settings_error`.

#include <expected>
#include <memory>
#include <string>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "commands/settings_errors.h"
#include "factors/multiplier.h"

namespace kestrane::app {
class AppState;
}

namespace kestrane::commands {

// The global multiplier row read under "SQLite connection" and nothing else: a poisoned lock gives its text, a
// missing row the database's "Query returned no rows", any other database failure as it came.
std::expected<factors::DoubleForceSetting, SystemSettingsError> load_global_double_force_setting(app::AppState& app);

// Registers the ten command names. Lists and the global read need `view_work_settings`, saves `edit_live_targets`,
// checked at the current instant of `clock` before the body takes "SQLite connection".
void register_torque_factor_commands(app::CommandRegistry& registry,
                                     const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
