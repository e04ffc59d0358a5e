#pragma once

// The two commands that switch the automatic static-torque session on and off directly, without starting or stopping
// work: `activate_static_torque_automatic_session` (unbound, owned by the caller's login session) and
// `deactivate_static_torque_automatic_session` (whoever switched it on). Both need `run_work`, answer null and map
// their failures through the RF family's mapping.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_automatic_session_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
