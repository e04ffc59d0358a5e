#pragma once

// The receiver discovery commands: the auto-detect scan, the listing of connectable receivers and the activation
// of a registered receiver.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// Registers `auto_detect_rf_dongle`, `list_connectable_rf_dongles` and `activate_rf_dongle`. Each checks the
// session and the capability `run_work` at the current instant of `clock` first, then parses `hostId`.
void register_rf_discovery_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
