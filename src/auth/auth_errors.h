#pragma once

#include <string_view>

#include "auth/session.h"
#include "auth/user_commands.h"
#include "base/command_error.h"

namespace kestrane::auth {

// SessionRequired, SessionExpired and Forbidden keep their own kinds; a lock failure and any other failure become
// `authentication_unavailable` carrying the failure's text (which never leaves the back end).
base::CommandError session_error_to_command_error(const SessionError& error);

// The answer of `login_user` for a body error text: exactly kInvalidCredentialsText is `invalid_credentials`, any
// other text `authentication_unavailable` carrying it.
base::CommandError map_login_error(std::string_view text);

// The answer of `logout_user` for its one failure text.
base::CommandError map_logout_error(std::string_view text);

// The user-management mapping of `list_users`, `save_user` and `delete_user`: a session error as above; the fixed
// texts compared whole, byte for byte; any text containing SQLite's unique-constraint message for the user name;
// everything else `user_management_unavailable` carrying the text.
base::CommandError map_auth_error(AuthError error);

// The mapping of `change_current_user_password`: a session error as above; its four fixed texts compared whole;
// everything else `password_change_unavailable` carrying the text.
base::CommandError map_password_change_error(AuthError error);

}  // namespace kestrane::auth
