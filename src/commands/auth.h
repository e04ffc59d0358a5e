#pragma once

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// Registers the bodies of the users-and-sessions family: `login_user`, `logout_user`, `list_users`, `save_user`,
// `delete_user` and `change_current_user_password`. Each reads its arguments (records named LoginUserInput,
// SaveUserInput and ChangeCurrentUserPasswordInput in the reader's messages), runs the account module's operation
// on the application state with the current instant of `clock`, and maps its error with the family's mapping.
void register_auth_commands(app::CommandRegistry& registry, std::shared_ptr<auth::MonotonicClock> clock);

}  // namespace kestrane::commands
