#pragma once

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// What the command bodies need besides the application state.
struct CommandEnvironment {
  // The monotonic clock the session check, the login throttle and the session lifetimes read.
  std::shared_ptr<auth::MonotonicClock> clock = std::make_shared<auth::SteadyClock>();
};

// The registry with the bodies of every command family in this build; the commands of the other families answer
// their family's "_unavailable" error.
app::CommandRegistry build_command_registry(const CommandEnvironment& environment);

}  // namespace kestrane::commands
