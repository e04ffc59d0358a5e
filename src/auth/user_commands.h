#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_errors.h"
#include "auth/capability.h"
#include "auth/clock.h"
#include "auth/session.h"
#include "auth/user_store.h"

namespace kestrane::auth {

// The account fields a save takes, as typed.
struct SaveUserInput {
  std::optional<std::string> id;  // absent, null or blank: a new account under a new id
  std::string username;
  std::string display_name;  // blank: the user name
  std::string permission;
  std::optional<std::string> password;  // absent, null or blank: the password stays
};

// Every active account, ordered by user name in byte order. Needs `view_users`.
std::expected<std::vector<User>, AuthError> list_users(SessionContext& context, std::string_view session_token,
                                                       MonotonicInstant now);

// Creates or changes one account and answers it as read back. Needs `edit_users`. Texts are trimmed (the id is
// taken as given); a user name or display name over kMaxNameCharacters is refused (UsernameTooLong,
// DisplayNameTooLong); a new password is hashed before the database is locked; the level and the overrides may not
// take the last administrator's rights away; a changed level drops the overrides unless new ones are given.
// When the save changes the account's access (level or overrides), every session of the account ends. When it sets
// a new password on an existing account, every other session of the account ends too (the caller's own session
// stays), so that a reset password locks out whoever held the old one.
std::expected<User, AuthError> save_user(SessionContext& context, std::string_view session_token,
                                         const SaveUserInput& input,
                                         const std::optional<CapabilityOverrides>& capability_overrides,
                                         MonotonicInstant now);

// Marks the account deleted (refreshing the time stamps of an already deleted one; an unknown id changes nothing)
// and ends all its sessions. Needs `edit_users`; the last administrator cannot be deleted.
std::expected<void, AuthError> delete_user(SessionContext& context, std::string_view session_token, std::string_view id,
                                           MonotonicInstant now);

// The signed-in user's own password change: needs a valid session only. The stored hash is replaced only while it
// is still the one the current password was checked against; otherwise PasswordChangedConcurrently. After a
// change every other session of the account ends; the calling session stays.
std::expected<void, AuthError> change_current_user_password(SessionContext& context, std::string_view session_token,
                                                            std::string_view current_password,
                                                            std::string_view new_password, MonotonicInstant now);

}  // namespace kestrane::auth
