#include "commands/registration.h"

#include "commands/auth.h"

namespace kestrane::commands {

app::CommandRegistry build_command_registry(const CommandEnvironment& environment) {
  app::CommandRegistry registry;
  register_auth_commands(registry, environment.clock);
  return registry;
}

}  // namespace kestrane::commands
