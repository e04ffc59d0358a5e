#pragma once

// The Open Protocol server commands: `start_open_protocol_server` and `stop_open_protocol_server` (sessionToken;
// `manage_communication_layout`), answering null, and `open_protocol_server_status` (sessionToken;
// `view_system_settings`), answering {"running", "current_clients", "bind_address", "last_error"} in that order,
// the two texts null when the service holds no server. Failures map through the settings family
// (`map_settings_error`): the three range refusals of a stored value are `system_settings_invalid`, every other
// failure `system_settings_unavailable`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_open_protocol_server_commands(app::CommandRegistry& registry,
                                            const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
