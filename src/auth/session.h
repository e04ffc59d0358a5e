#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/capability.h"
#include "auth/clock.h"
#include "base/named_lock.h"
#include "db/connection.h"

namespace kestrane::auth {

// How long a login session lasts: eight hours on the monotonic clock.
inline constexpr std::int64_t kLoginSessionSeconds = 28800;
inline constexpr std::chrono::seconds kLoginSessionLifetime{kLoginSessionSeconds};

// One signed-in client, in memory only: a restart of the program ends every session.
struct LoginSession {
  std::string token;  // a random UUID version 4, the session's only credential
  std::string user_id;
  std::string username;      // as the row had it at login
  std::string display_name;  // as the row had it at login
  MonotonicInstant expiry;
  PermissionLevel permission = PermissionLevel::C;  // as the row had it at login
};

// What the session check hands back: the session and the user's overrides as just read from the row.
struct ValidatedSession {
  LoginSession session;
  CapabilityOverrides overrides;
};

enum class SessionErrorKind : std::uint8_t {
  SessionRequired,
  SessionExpired,
  Forbidden,
  LockFailed,
  LockPoisoned,
  Other
};

// A failure of the session check.
struct SessionError {
  SessionErrorKind kind = SessionErrorKind::Other;
  std::string text;  // Other: the failure's text; LockPoisoned: the name the poisoned lock is reported under

  static SessionError required() { return {SessionErrorKind::SessionRequired, {}}; }
  static SessionError expired() { return {SessionErrorKind::SessionExpired, {}}; }
  static SessionError forbidden() { return {SessionErrorKind::Forbidden, {}}; }
  static SessionError lock_failed() { return {SessionErrorKind::LockFailed, {}}; }
  static SessionError lock_poisoned(std::string name) { return {SessionErrorKind::LockPoisoned, std::move(name)}; }
  static SessionError other(std::string text) { return {SessionErrorKind::Other, std::move(text)}; }

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

// The login-session map, keyed by token. Held only for a lookup, removal or insertion; no other lock is ever taken
// while it is held.
using LoginSessionMap = std::unordered_map<std::string, LoginSession>;

class LoginSessionStore {
 public:
  LoginSessionStore() = default;
  LoginSessionStore(const LoginSessionStore&) = delete;
  LoginSessionStore& operator=(const LoginSessionStore&) = delete;

  base::NamedLock<LoginSessionMap>& map() { return map_; }

 private:
  // Poisoned, it fails every session check as LockFailed, which the account family words.
  base::NamedLock<LoginSessionMap> map_{"Login sessions", base::LockClass::LoginSessions};
};

// What other subsystems hold on behalf of one login session. When a session ends (logout, expiry, the re-check,
// a user change or deletion) its token is handed to each of these, in this order. Each step finds the entries of
// that token and frees them, taking its own locks; none of them reports failure (a resource whose lock is poisoned
// simply stays).
class SessionResources {
 public:
  virtual ~SessionResources() = default;
  // The capability-inspection collection entry of the token.
  virtual void release_inspection_collection(std::string_view token) = 0;
  // The RF work context the token started, cleared without sending a STOP frame.
  virtual void release_rf_work_context(std::string_view token) = 0;
  // The static-torque automatic session the token armed: made inactive, its bound context and owner dropped, its
  // cycle state reset.
  virtual void release_automatic_session(std::string_view token) = 0;
  // Every realtime stream subscriber registered with the token.
  virtual void release_realtime_subscribers(std::string_view token) = 0;
};

// Releases everything the token owns, in the fixed order. Never fails.
void release_session_resources(SessionResources& resources, std::string_view token);

// The database as the session check and the user operations use it: one connection behind the lock
// "SQLite connection".
using DatabaseLock = base::NamedLock<db::Connection>;

// What the session operations work on.
struct SessionContext {
  LoginSessionStore& sessions;
  DatabaseLock& database;
  SessionResources& resources;
};

// The check every command but a few makes first. Trims the token (Unicode white space); answers SessionRequired
// for an unknown token; removes an entry at or past its expiry (SessionExpired); re-reads the user's active row and
// ends the session when the row is gone or its permission text is no longer the session's level (SessionExpired).
// A failed query or unreadable overrides is Other and leaves the session valid.
std::expected<ValidatedSession, SessionError> validate_session(SessionContext& context, std::string_view token,
                                                               MonotonicInstant now);

// `validate_session`, then the capability decision on the session's level and the overrides just read
// (Forbidden leaves the session valid).
std::expected<LoginSession, SessionError> require_session_capability(SessionContext& context, std::string_view token,
                                                                     Capability capability, MonotonicInstant now);

// Removes the session of `token` (trimmed), if any, and releases whatever the token owns either way. Fails only
// when the map's lock is poisoned (LockFailed), and then releases nothing.
std::expected<void, SessionError> end_session(SessionContext& context, std::string_view token);

// With the map locked: drops every entry whose expiry is at or before `now`, inserts `session` under its token and
// returns the dropped tokens, whose resources the caller releases after unlocking.
std::vector<std::string> create_session(LoginSessionMap& map, LoginSession session, MonotonicInstant now);

// With the map locked: removes every session of `user_id` (exact comparison), except the one of `keep_token` when
// given, and returns the removed tokens for the caller to release after unlocking.
std::vector<std::string> remove_user_sessions(LoginSessionMap& map, std::string_view user_id,
                                              std::optional<std::string_view> keep_token = std::nullopt);

// Removes the sessions of `user_id` (but `keep_token`) under the map lock, then releases their resources. Fails
// only when the map's lock is poisoned (LockFailed).
std::expected<void, SessionError> end_user_sessions(SessionContext& context, std::string_view user_id,
                                                    std::optional<std::string_view> keep_token = std::nullopt);

}  // namespace kestrane::auth
