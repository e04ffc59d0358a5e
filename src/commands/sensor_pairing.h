#pragma once

// The pairing and LINK commands of the RF family: `send_pairing_command`, `build_pairing_preview` (no session),
// `clear_rf_pairing_state`, `reconnect_saved_sensor` (Sensor LINK of a saved sensor) and `send_link_command`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_sensor_pairing_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
