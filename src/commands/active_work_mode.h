#pragma once

// The command by which the open work page tells the back end its work mode: `set_active_work_mode`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// Registers `set_active_work_mode` (sessionToken, mode: a mode key, or null or absent for none). It needs
// `run_work` at the current instant of `clock`, answers null, and maps its failures through
// `modbus_error_to_command_error`. A refused session or key leaves the stored mode as it was.
void register_active_work_mode_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
