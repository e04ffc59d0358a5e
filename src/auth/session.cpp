/*
 * Keeps login sessions in a locked in-memory map and decides whether a token still stands for a
 * signed-in user. A check looks the token up, tests its expiry and reads the account's row again;
 * the capability check builds on that result. Wherever sessions are removed under the lock, the
 * lock is let go before their tokens' resources are released, because those steps take locks of
 * their own. The functions that take a bare map rely on the caller for both the locking and the
 * later release.
 */
#include "auth/session.h"

#include "auth/user_store.h"
#include "core/white_space.h"

namespace kestrane::auth {

void release_session_resources(SessionResources& resources, std::string_view token) {
  resources.release_inspection_collection(token);
  resources.release_rf_work_context(token);
  resources.release_automatic_session(token);
  resources.release_realtime_subscribers(token);
}

std::expected<ValidatedSession, SessionError> validate_session(SessionContext& context, std::string_view token,
                                                               MonotonicInstant now) {
  const std::string key(core::trim_white_space(token));

  LoginSession session;
  {
    auto map = context.sessions.map().take();
    if (!map) return std::unexpected(SessionError::lock_failed());
    auto entry = (*map)->find(key);
    if (entry == (*map)->end()) return std::unexpected(SessionError::required());
    // The expiry instant itself already counts as expired: a session that ends at second 28800
    // passes at 28799 and fails at 28800.
    if (now >= entry->second.expiry) {
      (*map)->erase(entry);
      // The release steps must not run under the map's lock. `key` is a separate copy, so it still
      // names the token after the entry is gone.
      map->unlock();
      release_session_resources(context.resources, key);
      return std::unexpected(SessionError::expired());
    }
    // Copied out, because another thread may erase the entry as soon as the lock is dropped.
    session = entry->second;
  }

  std::expected<std::optional<StoredUserAccess>, AuthError> access;
  {
    // Taken only after the map's lock is dropped, and let go before `end_session` below locks the
    // map again.
    auto database = context.database.take();
    if (!database) return std::unexpected(SessionError::lock_poisoned(std::move(database.error().name)));
    access = load_user_access(**database, session.user_id, RowScope::ActiveOnly);
  }
  if (!access) return std::unexpected(SessionError::other(auth_error_text(access.error())));

  // The row is read on every check: an administrator may have deleted the account or changed its level since
  // sign-in, and that must take effect at this command, not in eight hours.
  std::optional<StoredUserAccess>& row = *access;
  // Texts are compared, not parsed levels, so a stored spelling other than the one
  // `permission_text` gives also ends the session.
  if (!row.has_value() || row->permission != permission_text(session.permission)) {
    if (auto ended = end_session(context, key); !ended) return std::unexpected(std::move(ended.error()));
    return std::unexpected(SessionError::expired());
  }
  return ValidatedSession{std::move(session), std::move(row->overrides)};
}

std::expected<LoginSession, SessionError> require_session_capability(SessionContext& context, std::string_view token,
                                                                     Capability capability, MonotonicInstant now) {
  auto validated = validate_session(context, token, now);
  if (!validated) return std::unexpected(std::move(validated.error()));
  // The level remembered from login can be used here, since `validate_session` has just matched it
  // against the row.
  if (!has_capability(validated->session.permission, validated->overrides, capability)) {
    return std::unexpected(SessionError::forbidden());
  }
  return std::move(validated->session);
}

std::expected<void, SessionError> end_session(SessionContext& context, std::string_view token) {
  const std::string key(core::trim_white_space(token));
  {
    auto map = context.sessions.map().take();
    if (!map) return std::unexpected(SessionError::lock_failed());
    (*map)->erase(key);
  }
  release_session_resources(context.resources, key);
  return {};
}

std::vector<std::string> create_session(LoginSessionMap& map, LoginSession session, MonotonicInstant now) {
  std::vector<std::string> expired;
  for (auto entry = map.begin(); entry != map.end();) {
    if (entry->second.expiry <= now) {
      expired.push_back(entry->first);
      entry = map.erase(entry);
    } else {
      ++entry;
    }
  }
  // Copied before the move, so that the map's key and the stored session each have the token.
  std::string token = session.token;
  map.insert_or_assign(std::move(token), std::move(session));
  return expired;
}

std::vector<std::string> remove_user_sessions(LoginSessionMap& map, std::string_view user_id,
                                              std::optional<std::string_view> keep_token) {
  std::vector<std::string> removed;
  for (auto entry = map.begin(); entry != map.end();) {
    // `keep_token` is compared exactly, so a caller holding a token as typed has to trim it first.
    if (entry->second.user_id == user_id && !(keep_token && entry->first == *keep_token)) {
      removed.push_back(entry->first);
      entry = map.erase(entry);
    } else {
      ++entry;
    }
  }
  return removed;
}

std::expected<void, SessionError> end_user_sessions(SessionContext& context, std::string_view user_id,
                                                    std::optional<std::string_view> keep_token) {
  std::vector<std::string> removed;
  {
    auto map = context.sessions.map().take();
    if (!map) return std::unexpected(SessionError::lock_failed());
    removed = remove_user_sessions(**map, user_id, keep_token);
  }
  for (const std::string& token : removed) release_session_resources(context.resources, token);
  return {};
}

}  // namespace kestrane::auth
