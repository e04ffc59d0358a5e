/*
 * Carries out the account commands: listing, saving and deleting users, and changing one's own
 * password. Each command checks the session first, then its input, and only then touches the user
 * table under the database lock. Password hashing and verification happen with that lock released,
 * because they are slow. Sessions that a change makes invalid are ended last, after the write has
 * succeeded and the database lock is gone.
 */
#include "auth/user_commands.h"

#include <algorithm>

#include "auth/password_hash.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::auth {
namespace {

std::unexpected<AuthError> refusal(AuthErrorKind kind) {
  return failure(kind);
}

// Unicode characters in valid UTF-8 text: every byte but the continuation bytes starts one.
std::size_t character_count(std::string_view text) {
  // The two bytes C3 A9 count as one character: C3 masked with C0 gives C0 and is counted, A9
  // gives 80 and is skipped.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// What a save does to the account's sessions, decided under the database lock and carried out after it.
enum class SessionEffect : std::uint8_t { None, EndAll, EndOthers };

}  // namespace

std::expected<std::vector<User>, AuthError> list_users(SessionContext& context, std::string_view session_token,
                                                       MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::ViewUsers, now);
  if (!session) return failure(std::move(session.error()));
  // The session check has already let go of the database lock it used, so it can be taken again
  // here.
  auto database = context.database.lock();
  if (!database) return database_lock_failed(context.database);
  auto users = list_active_users(**database);
  if (!users) return failure(std::move(users.error()));
  return std::move(*users);
}

std::expected<User, AuthError> save_user(SessionContext& context, std::string_view session_token,
                                         const SaveUserInput& input,
                                         const std::optional<CapabilityOverrides>& capability_overrides,
                                         MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::EditUsers, now);
  if (!session) return failure(std::move(session.error()));

  const std::string_view username = core::trim_white_space(input.username);
  if (username.empty()) return refusal(AuthErrorKind::UsernameRequired);
  if (character_count(username) > kMaxNameCharacters) return refusal(AuthErrorKind::UsernameTooLong);
  const std::string_view typed_permission = core::trim_white_space(input.permission);
  if (typed_permission.empty()) return refusal(AuthErrorKind::PermissionRequired);
  auto level = parse_permission(typed_permission);
  if (!level) return refusal(AuthErrorKind::PermissionInvalid);
  // The level is written back in its standard spelling. `validate_session` compares the row's text
  // with exactly this form, so storing the typed text could end the user's sessions at their next
  // check.
  const std::string permission(permission_text(*level));
  std::string_view display_name = core::trim_white_space(input.display_name);
  // The fallback comes before the length check and uses the trimmed user name, which has already
  // passed the same limit.
  if (display_name.empty()) display_name = username;
  if (character_count(display_name) > kMaxNameCharacters) return refusal(AuthErrorKind::DisplayNameTooLong);

  std::string id;
  // Trimming only decides whether an id was given; the id itself is used untrimmed, and so must
  // match the stored one exactly.
  if (input.id && !core::trim_white_space(*input.id).empty()) {
    id = *input.id;
  } else {
    auto fresh = core::new_uuid_v4();
    if (!fresh) return failure(AuthErrorKind::Unavailable, std::move(fresh.error()));
    id = std::move(*fresh);
  }

  // Hashing is slow on purpose; it happens before the database is locked so other commands are not held up.
  std::optional<std::string> new_hash;
  if (input.password) {
    const std::string_view password = core::trim_white_space(*input.password);
    if (!password.empty()) {
      auto hashed = hash_password(password);
      if (!hashed) return failure(AuthErrorKind::PasswordHashFailed);
      new_hash = std::move(*hashed);
    }
  }

  User saved;
  SessionEffect effect = SessionEffect::None;
  {
    // One hold of the database lock from reading the existing row to reading the saved one back, so the level
    // comparison, the administrator rule and the write all see the same table.
    auto database = context.database.lock();
    if (!database) return database_lock_failed(context.database);
    db::Connection& connection = **database;

    auto existing = load_user_access(connection, id);
    if (!existing) return failure(std::move(existing.error()));

    const std::optional<StoredUserAccess>& stored = *existing;
    // Stays at its default for a new account or a changed level when no overrides are passed in,
    // so exceptions granted for one level do not carry over to another.
    CapabilityOverrides effective;
    if (capability_overrides) {
      effective = *capability_overrides;
    } else if (stored.has_value() && stored->permission == permission) {
      effective = stored->overrides;
    }
    // False for an account without a stored row, which has no earlier access that could change.
    // Passing overrides equal to the stored ones at the same level is no change either, and leaves
    // the sessions alone.
    const bool access_changed =
        stored.has_value() && (stored->permission != permission || stored->overrides != effective);

    // Needed only when the account will not be an administrator after the save. It has to run
    // before the write, because it judges the table as it stands and looks for this id as the sole
    // administrator.
    if (!is_administrator(*level, effective)) {
      if (auto kept = ensure_admin_remains(connection, id); !kept) return failure(std::move(kept.error()));
    }

    // This also finds a deleted row. Saving such an id without a password is accepted: the upsert
    // clears the deletion mark and the old hash stays in place.
    auto exists = user_exists(connection, id);
    if (!exists) return failure(std::move(exists.error()));
    if (!*exists && !new_hash) return refusal(AuthErrorKind::NewUserPasswordRequired);

    // An empty `new_hash` makes the upsert leave the password column out, so the stored hash
    // survives the save.
    UserUpsert row{id,
                   std::string(username),
                   std::string(display_name),
                   new_hash,
                   permission,
                   serialize_capability_overrides(effective)};
    if (auto written = upsert_user(connection, row); !written) return failure(std::move(written.error()));

    auto loaded = load_user(connection, id);
    if (!loaded) return failure(std::move(loaded.error()));
    saved = std::move(*loaded);

    // Changed access takes precedence over a new password: if a save does both, the caller's own
    // session ends as well when it belongs to this account.
    if (access_changed) {
      effect = SessionEffect::EndAll;
    } else if (*exists && new_hash) {
      effect = SessionEffect::EndOthers;
    }
  }

  // Runs outside the block above, so neither the session map's lock nor the locks of the release
  // steps are taken while the database is held.
  if (effect == SessionEffect::EndAll) {
    if (auto ended = end_user_sessions(context, id); !ended) return failure(AuthErrorKind::SessionLockFailed);
  } else if (effect == SessionEffect::EndOthers) {
    // A reset password must lock out whoever still holds a session opened with the old one.
    const std::string caller(core::trim_white_space(session_token));
    // The map's keys carry no surrounding white space and are compared exactly, hence the trimmed
    // `caller`. When an administrator resets someone else's password, that token belongs to
    // another user and all sessions of the changed account end.
    if (auto ended = end_user_sessions(context, id, caller); !ended) return failure(AuthErrorKind::SessionLockFailed);
  }
  return saved;
}

std::expected<void, AuthError> delete_user(SessionContext& context, std::string_view session_token, std::string_view id,
                                           MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::EditUsers, now);
  if (!session) return failure(std::move(session.error()));
  const std::string account(core::trim_white_space(id));
  if (account.empty()) return refusal(AuthErrorKind::UserRequired);
  {
    auto database = context.database.lock();
    if (!database) return database_lock_failed(context.database);
    // The check and the deletion share one hold of the lock; otherwise two administrators deleting
    // each other could both pass the check and leave none.
    if (auto kept = ensure_admin_remains(**database, account); !kept) return failure(std::move(kept.error()));
    if (auto deleted = soft_delete_user(**database, account); !deleted) return failure(std::move(deleted.error()));
  }
  if (auto ended = end_user_sessions(context, account); !ended) return failure(AuthErrorKind::SessionLockFailed);
  return {};
}

std::expected<void, AuthError> change_current_user_password(SessionContext& context, std::string_view session_token,
                                                            std::string_view current_password,
                                                            std::string_view new_password, MonotonicInstant now) {
  auto validated = validate_session(context, session_token, now);
  if (!validated) return failure(std::move(validated.error()));
  // Refers into `validated`, which therefore must not be moved from while the id is still in use.
  const std::string& user_id = validated->session.user_id;

  const std::string_view current = core::trim_white_space(current_password);
  if (current.empty()) return refusal(AuthErrorKind::CurrentPasswordRequired);
  const std::string_view replacement = core::trim_white_space(new_password);
  if (replacement.empty()) return refusal(AuthErrorKind::NewPasswordRequired);

  std::optional<std::string> stored;
  {
    auto database = context.database.lock();
    if (!database) return database_lock_failed(context.database);
    auto loaded = load_password_hash(**database, user_id);
    if (!loaded) return failure(std::move(loaded.error()));
    // The hash is copied out so that the lock can be dropped before the slow verification. The row
    // may change in the meantime, which the conditional update further down detects.
    stored = std::move(*loaded);
  }
  // `stored` is empty both when the active row is gone and when it has no hash; the user gets the
  // same answer as for a wrong password.
  if (!stored || !verify_password(*stored, current)) return refusal(AuthErrorKind::CurrentPasswordIncorrect);

  auto new_hash = hash_password(replacement);
  if (!new_hash) return failure(AuthErrorKind::PasswordHashFailed);
  {
    auto database = context.database.lock();
    if (!database) return database_lock_failed(context.database);
    // Suppose two changes both verified against hash A. The first replaces it with B; the second
    // still asks for A, matches no row and is refused instead of overwriting B.
    auto changed = update_password_hash_if_unchanged(**database, user_id, *new_hash, *stored);
    if (!changed) return failure(std::move(changed.error()));
    if (!*changed) return refusal(AuthErrorKind::PasswordChangedConcurrently);
  }

  // Whoever else is signed in to this account did so with the old password; only the caller keeps its session.
  const std::string caller(core::trim_white_space(session_token));
  if (auto ended = end_user_sessions(context, user_id, caller); !ended)
    return failure(AuthErrorKind::SessionLockFailed);
  return {};
}

}  // namespace kestrane::auth
