#pragma once

// The error family of the account commands (login and logout, the user management and the password change): its
// kinds, the error that carries one, and its mappings to the command error object. Every text of the family is
// written in the family's one table (auth_errors.cpp) and nowhere else.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/login_throttle.h"
#include "auth/session.h"
#include "base/command_error.h"
#include "db/connection.h"

namespace kestrane::auth {

// The longest user name and display name a save accepts, in Unicode characters after trimming. No screen needs
// more; the bound keeps a pasted document from becoming an account name.
inline constexpr std::size_t kMaxNameCharacters = 256;

// What went wrong in an operation of the account module, apart from the session check and the database.
enum class AuthErrorKind : std::uint8_t {
  // The refusals the pages read.
  InvalidCredentials,  // unknown name, no hash, wrong password, or the hash changed before its upgrade
  UsernameRequired,
  UsernameTooLong,     // a user name over kMaxNameCharacters
  DisplayNameTooLong,  // a display name over kMaxNameCharacters
  PermissionRequired,
  PermissionInvalid,  // typed, or found in a stored row
  NewUserPasswordRequired,
  UserRequired,
  UsernameTaken,  // SQLite refused the name as a duplicate; value: SQLite's message
  LastAdminRequired,
  CurrentPasswordRequired,
  NewPasswordRequired,
  CurrentPasswordIncorrect,
  PasswordChangedConcurrently,
  // The failures behind the unavailable kinds, whose texts only the log reads.
  StoredPermissionInvalid,   // the account's stored level is no level (a login)
  SessionCreateFailed,       // no token for the new session
  SessionExpiryInvalid,      // the clock cannot represent the new session's expiry
  SessionExpiryNotPositive,  // the new session's expiry is not after its start
  PasswordHashFailed,        // the random source or Argon2 failed
  LockPoisoned,              // value: the lock's name
  SessionLockFailed,         // the login-session map's lock is poisoned
  AttemptLockFailed,         // the login attempt lock of the name failed
  ThrottleLockFailed,        // the login throttle's lock is poisoned, or too many attempts of the name wait
  RowMissing,                // a row read back (or an EXISTS query) found nothing
  Unavailable,               // value: the underlying failure's own text (a worker, the random source, an overrides
                             // text that does not parse)
};

inline constexpr std::size_t kAuthErrorKindCount = static_cast<std::size_t>(AuthErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and the value its text shows.
struct AuthFailure {
  AuthErrorKind kind = AuthErrorKind::Unavailable;
  std::string value;

  friend bool operator==(const AuthFailure&, const AuthFailure&) = default;
};

// An error of the account module: the session check's refusal, a database failure as SQLite gave it, or a kind.
struct AuthError {
  std::variant<SessionError, db::Error, AuthFailure> error;

  AuthError(SessionError session) : error(std::move(session)) {}  // NOLINT(google-explicit-constructor): a refusal
  AuthError(db::Error database) : error(std::move(database)) {}   // NOLINT(google-explicit-constructor): a failure
  explicit AuthError(AuthErrorKind kind, std::string value = {}) : error(AuthFailure{kind, std::move(value)}) {}
  // A failure known only by its text (a body that failed abnormally): Unavailable carrying it.
  AuthError(std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure can be handed over
      : error(AuthFailure{AuthErrorKind::Unavailable, std::move(text)}) {}

  // The family's kind; none for a session refusal or a database failure.
  std::optional<AuthErrorKind> kind() const;
};

// The failure of a function that answers `std::expected<T, AuthError>`.
inline std::unexpected<AuthError> failure(AuthErrorKind kind, std::string value = {}) {
  return std::unexpected(AuthError(kind, std::move(value)));
}
inline std::unexpected<AuthError> failure(AuthError error) {
  return std::unexpected(std::move(error));
}

// The failure of a step that found the database lock poisoned: the lock's name is what its text shows.
inline std::unexpected<AuthError> database_lock_failed(const DatabaseLock& lock) {
  return failure(AuthErrorKind::LockPoisoned, lock.name());
}

// The text of `error`: its kind's text from the family's table, SQLite's message, or the session refusal's text.
std::string auth_error_text(const AuthError& error);

// The text of a session refusal: the message its command error kind shows (session_required, session_expired,
// forbidden), the family's text of the poisoned session map, or the carried text for Other.
std::string session_error_text(const SessionError& error);

// The failure of a login attempt that did not get its turn: the failed attempt lock (AttemptLockFailed), or the
// throttle's own failure (ThrottleLockFailed: a crowded name is throttled; a departed caller reads nothing).
AuthErrorKind login_turn_refused(LoginTurnRefusal refusal);

// `hash_password` as the database's seed takes it (db::PasswordHasher): the hash, or the family's text of its
// failure.
std::expected<std::string, std::string> hash_password_or_text(std::string_view password);

// SessionRequired, SessionExpired and Forbidden keep their own kinds; a lock failure and any other failure become
// `authentication_unavailable` carrying the failure's text (which never leaves the back end).
base::CommandError session_error_to_command_error(const SessionError& error);

// The answer of `login_user`: InvalidCredentials is `invalid_credentials`; every other failure
// `authentication_unavailable` carrying its text.
base::CommandError map_login_error(AuthError error);

// The answer of `logout_user`: its one failure, the poisoned session map, is `authentication_unavailable`.
base::CommandError map_logout_error(AuthError error);

// The user-management answer of `list_users`, `save_user` and `delete_user`: a session error as above; each
// refusal its own kind (an over-long name is answered like a missing one: the name field is refused); a database
// failure whose message holds SQLite's duplicate-name message `username_already_exists`; everything else
// `user_management_unavailable` carrying its text.
base::CommandError map_auth_error(AuthError error);

// The answer of `change_current_user_password`: a session error as above; its four refusals their own kinds;
// everything else `password_change_unavailable` carrying its text.
base::CommandError map_password_change_error(AuthError error);

}  // namespace kestrane::auth
