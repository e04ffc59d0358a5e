#pragma once

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// The tool inspection family: the profile load and save, the capture and the reset of a session's collection, the
// capture list and record page, and the inspection work start.
void register_daily_inspection_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
