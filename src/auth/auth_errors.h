#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "base/command_error.h"

namespace kestrane::db {
struct Error;
}

namespace kestrane::auth {

// The fixed texts of the account module's refusals, byte for byte as the user commands produce them.
inline constexpr std::string_view kInvalidCredentialsText = "使用者名稱或密碼錯誤。";
inline constexpr std::string_view kUsernameRequiredText = "使用者名稱不可空白";
inline constexpr std::string_view kPermissionRequiredText = "權限不可空白";
inline constexpr std::string_view kNewUserPasswordRequiredText = "新使用者必須設定密碼。";
inline constexpr std::string_view kUserRequiredText = "請指定使用者。";
inline constexpr std::string_view kLastAdminRequiredText = "必須至少保留一位管理員，請先建立其他管理員帳號。";
inline constexpr std::string_view kCurrentPasswordRequiredText = "請輸入目前密碼。";
inline constexpr std::string_view kNewPasswordRequiredText = "新密碼不可空白。";
inline constexpr std::string_view kCurrentPasswordIncorrectText = "目前密碼錯誤。";
inline constexpr std::string_view kPasswordChangedConcurrentlyText = "密碼已由其他操作更新，請重新登入後再試。";
// SQLite's message when a save gives an account a user name that another row (active or deleted) holds.
inline constexpr std::string_view kUsernameTakenMessage = "UNIQUE constraint failed: users.username";

// The longest user name and display name a save accepts, in Unicode characters after trimming. No screen needs
// more; the bound keeps a pasted document from becoming an account name.
inline constexpr std::size_t kMaxNameCharacters = 256;

// What went wrong in an operation of the account module.
enum class AuthErrorKind : std::uint8_t {
  Session,                      // the session check failed; `AuthError::session` tells how
  InvalidCredentials,           // kInvalidCredentialsText: unknown name, no hash, wrong password
  UsernameRequired,             // kUsernameRequiredText
  UsernameTooLong,              // a user name over kMaxNameCharacters
  DisplayNameTooLong,           // a display name over kMaxNameCharacters
  PermissionRequired,           // kPermissionRequiredText
  PermissionInvalid,            // kPermissionInvalidText: typed, or found in a stored row
  NewUserPasswordRequired,      // kNewUserPasswordRequiredText
  UserRequired,                 // kUserRequiredText
  UsernameTaken,                // SQLite refused the name as a duplicate; the detail is its message
  LastAdminRequired,            // kLastAdminRequiredText
  CurrentPasswordRequired,      // kCurrentPasswordRequiredText
  NewPasswordRequired,          // kNewPasswordRequiredText
  CurrentPasswordIncorrect,     // kCurrentPasswordIncorrectText
  PasswordChangedConcurrently,  // kPasswordChangedConcurrentlyText
  Unavailable,                  // a lock, database, hash, clock or worker failure; the detail is its own text
};

// An error of the account module: its kind and its detail, the text the kind stands for (the fixed text above) or,
// for UsernameTaken and Unavailable, the underlying failure's own text. A text alone (for instance the failure of
// the worker that ran a command) is an Unavailable error carrying it; the mappers below still recognise the fixed
// texts in it, as the commands' contract asks of any text that reaches them.
struct AuthError {
  AuthErrorKind kind = AuthErrorKind::Unavailable;
  std::string detail;
  SessionError session;  // meaningful for kind Session only

  AuthError() = default;
  AuthError(SessionError error);  // NOLINT(google-explicit-constructor): a session failure is an account error
  AuthError(std::string text);    // NOLINT(google-explicit-constructor): see above

  // An error of a kind with a fixed text, carrying that text.
  static AuthError of(AuthErrorKind kind);
  static AuthError unavailable(std::string text) { return AuthError(std::move(text)); }
  // A database failure: a duplicate user name when `username_taken`, otherwise Unavailable with the message.
  static AuthError from_database(const db::Error& error, bool username_taken = false);

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// The failure of a function that answers `std::expected<T, AuthError>`: a text alone is an Unavailable error.
inline std::unexpected<AuthError> failure(std::string text) {
  return std::unexpected(AuthError::unavailable(std::move(text)));
}
inline std::unexpected<AuthError> failure(std::string_view text) {
  return failure(std::string(text));
}
inline std::unexpected<AuthError> failure(AuthError error) {
  return std::unexpected(std::move(error));
}

// The fixed text of `kind`; empty for Session, UsernameTaken and Unavailable, whose text is their detail.
std::string_view auth_error_text(AuthErrorKind kind);

// SessionRequired, SessionExpired and Forbidden keep their own kinds; a lock failure and any other failure become
// `authentication_unavailable` carrying the failure's text (which never leaves the back end).
base::CommandError session_error_to_command_error(const SessionError& error);

// The answer of `login_user`: InvalidCredentials (or exactly kInvalidCredentialsText) is `invalid_credentials`;
// everything else `authentication_unavailable` carrying the detail.
base::CommandError map_login_error(AuthError error);

// The answer of `logout_user`: its one failure, the poisoned session map, is `authentication_unavailable`.
base::CommandError map_logout_error(AuthError error);

// The user-management answer of `list_users`, `save_user` and `delete_user`: a session error as above; each
// refusal its own kind (an over-long name is answered like a missing one: the name field is refused); a text
// recognised by the fixed texts compared whole, or by SQLite's duplicate-name message anywhere in it; everything
// else `user_management_unavailable` carrying the detail.
base::CommandError map_auth_error(AuthError error);

// The answer of `change_current_user_password`: a session error as above; its four refusals (or their fixed texts
// compared whole); everything else `password_change_unavailable` carrying the detail.
base::CommandError map_password_change_error(AuthError error);

}  // namespace kestrane::auth
