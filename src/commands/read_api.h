#pragma once

// The read API's three commands, each reaching the read API service and nothing else of the application state:
// `get_read_api_status` (sessionToken; `view_system_settings`) answers the status with the interfaces, taking no
// transition lock; `save_read_api_settings` (sessionToken, input: exactly enabled, bindIp, port and unit;
// `manage_server_settings`) validates, writes the settings file and applies it, answering the status;
// `set_read_api_display_unit` (sessionToken, unit; `view_system_settings`) answers null. Every failure of the
// service maps through `map_settings_error` as unavailable system settings.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_read_api_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
