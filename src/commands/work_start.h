#pragma once

// The work start and stop commands of the RF family: `send_static_torque_start_work` (with `automaticCapture`),
// `send_dynamic_torque_start_work`, `send_torque_angle_start_work`, `send_torque_test_start_work` and
// `send_static_torque_stop_work` (targeted by `contextId`, or of whatever runs). Each checks that the caller's
// session may run work at the current instant of the clock first.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_work_start_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
