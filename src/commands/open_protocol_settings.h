#pragma once

// The Open Protocol settings commands: `get_open_protocol_settings` answers the stored settings, and
// `save_open_protocol_settings` checks and stores new ones and then brings the Open Protocol server in line with
// what it stored, reporting a failed stop or start beside the stored settings instead of failing the save.

#include <memory>
#include <optional>
#include <string>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "open_protocol/services.h"
#include "settings/open_protocol_settings.h"

namespace kestrane::commands {

// Asks `service` whether the server runs (a failing status counts as not running), then acts as
// settings::open_protocol_apply_action says for the stored `saved` settings, changed from `previous` or not. A
// restart starts only after a successful stop. Gives the failed operation's text, or none when nothing was done or
// it succeeded. Holds no lock of its own: the server takes its locks inside each operation.
std::optional<std::string> apply_open_protocol_settings(open_protocol::OpenProtocolService& service,
                                                        const settings::OpenProtocolSettings& previous,
                                                        const settings::OpenProtocolSettings& saved);

// Registers `get_open_protocol_settings` (sessionToken; `view_system_settings`), answering {"enabled", "bind_ip",
// "port", "max_clients", "idle_timeout_secs"}, and `save_open_protocol_settings` (sessionToken, input;
// `manage_communication_layout`), answering {"settings", "open_protocol_apply_error"}. The save loads the settings
// stored so far, then holds "SQLite connection" from the checks to the read-back and releases it before the
// application state's Open Protocol service is asked anything. Failures map through `map_settings_error`.
void register_open_protocol_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
