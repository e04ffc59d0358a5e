#include "auth/user_commands.h"

#include "auth/password_hash.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"

namespace kestrane::auth {
namespace {

std::unexpected<AuthError> text_error(std::string_view text) {
  return std::unexpected(AuthError(std::string(text)));
}
std::unexpected<AuthError> session_failure(SessionError error) {
  return std::unexpected(AuthError(std::move(error)));
}

bool is_administrator(PermissionLevel level, const CapabilityOverrides& overrides) {
  return has_capability(level, overrides, Capability::EditUsers) &&
         has_capability(level, overrides, Capability::ViewUsers);
}

// What a save does to the account's sessions, decided under the database lock and carried out after it.
enum class SessionEffect { None, EndAll, EndOthers };

}  // namespace

std::expected<std::vector<User>, AuthError> list_users(SessionContext& context, std::string_view session_token,
                                                       MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::ViewUsers, now);
  if (!session) return session_failure(std::move(session.error()));
  auto database = context.database.lock();
  if (!database) return text_error(database.error());
  auto users = list_active_users(**database);
  if (!users) return text_error(users.error());
  return std::move(*users);
}

std::expected<User, AuthError> save_user(SessionContext& context, std::string_view session_token,
                                         const SaveUserInput& input,
                                         const std::optional<CapabilityOverrides>& capability_overrides,
                                         MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::EditUsers, now);
  if (!session) return session_failure(std::move(session.error()));

  const std::string_view username = core::trim_white_space(input.username);
  if (username.empty()) return text_error(kUsernameRequiredText);
  const std::string_view typed_permission = core::trim_white_space(input.permission);
  if (typed_permission.empty()) return text_error(kPermissionRequiredText);
  auto level = parse_permission(typed_permission);
  if (!level) return text_error(level.error());
  const std::string permission(permission_text(*level));
  std::string_view display_name = core::trim_white_space(input.display_name);
  if (display_name.empty()) display_name = username;

  std::string id;
  if (input.id && !core::trim_white_space(*input.id).empty()) {
    id = *input.id;
  } else {
    auto fresh = core::new_uuid_v4();
    if (!fresh) return text_error(fresh.error());
    id = std::move(*fresh);
  }

  // Hashing is slow on purpose; it happens before the database is locked so other commands are not held up.
  std::optional<std::string> new_hash;
  if (input.password) {
    const std::string_view password = core::trim_white_space(*input.password);
    if (!password.empty()) {
      auto hashed = hash_password(password);
      if (!hashed) return text_error(hashed.error());
      new_hash = std::move(*hashed);
    }
  }

  User saved;
  SessionEffect effect = SessionEffect::None;
  {
    // One hold of the database lock from reading the existing row to reading the saved one back, so the level
    // comparison, the administrator rule and the write all see the same table.
    auto database = context.database.lock();
    if (!database) return text_error(database.error());
    db::Connection& connection = **database;

    auto existing = load_user_access(connection, id);
    if (!existing) return text_error(existing.error());

    CapabilityOverrides effective;
    if (capability_overrides) {
      effective = *capability_overrides;
    } else if (*existing && (*existing)->permission == permission) {
      effective = (*existing)->overrides;
    }
    const bool access_changed =
        *existing && ((*existing)->permission != permission || (*existing)->overrides != effective);

    if (!is_administrator(*level, effective)) {
      if (auto kept = ensure_admin_remains(connection, id); !kept) return text_error(kept.error());
    }

    auto exists = user_exists(connection, id);
    if (!exists) return text_error(exists.error());
    if (!*exists && !new_hash) return text_error(kNewUserPasswordRequiredText);

    UserUpsert row{id,
                   std::string(username),
                   std::string(display_name),
                   new_hash,
                   permission,
                   serialize_capability_overrides(effective)};
    if (auto written = upsert_user(connection, row); !written) return text_error(written.error());

    auto loaded = load_user(connection, id);
    if (!loaded) return text_error(loaded.error());
    saved = std::move(*loaded);

    if (access_changed) {
      effect = SessionEffect::EndAll;
    } else if (*exists && new_hash) {
      effect = SessionEffect::EndOthers;
    }
  }

  if (effect == SessionEffect::EndAll) {
    if (auto ended = end_user_sessions(context, id); !ended) return text_error(ended.error());
  } else if (effect == SessionEffect::EndOthers) {
    // A reset password must lock out whoever still holds a session opened with the old one.
    const std::string caller(core::trim_white_space(session_token));
    if (auto ended = end_user_sessions(context, id, caller); !ended) return text_error(ended.error());
  }
  return saved;
}

std::expected<void, AuthError> delete_user(SessionContext& context, std::string_view session_token, std::string_view id,
                                           MonotonicInstant now) {
  auto session = require_session_capability(context, session_token, Capability::EditUsers, now);
  if (!session) return session_failure(std::move(session.error()));
  const std::string account(core::trim_white_space(id));
  if (account.empty()) return text_error(kUserRequiredText);
  {
    auto database = context.database.lock();
    if (!database) return text_error(database.error());
    if (auto kept = ensure_admin_remains(**database, account); !kept) return text_error(kept.error());
    if (auto deleted = soft_delete_user(**database, account); !deleted) return text_error(deleted.error());
  }
  if (auto ended = end_user_sessions(context, account); !ended) return text_error(ended.error());
  return {};
}

std::expected<void, AuthError> change_current_user_password(SessionContext& context, std::string_view session_token,
                                                            std::string_view current_password,
                                                            std::string_view new_password, MonotonicInstant now) {
  auto validated = validate_session(context, session_token, now);
  if (!validated) return session_failure(std::move(validated.error()));
  const std::string& user_id = validated->session.user_id;

  const std::string_view current = core::trim_white_space(current_password);
  if (current.empty()) return text_error(kCurrentPasswordRequiredText);
  const std::string_view replacement = core::trim_white_space(new_password);
  if (replacement.empty()) return text_error(kNewPasswordRequiredText);

  std::optional<std::string> stored;
  {
    auto database = context.database.lock();
    if (!database) return text_error(database.error());
    auto loaded = load_password_hash(**database, user_id);
    if (!loaded) return text_error(loaded.error());
    stored = std::move(*loaded);
  }
  if (!stored || !verify_password(*stored, current)) return text_error(kCurrentPasswordIncorrectText);

  auto new_hash = hash_password(replacement);
  if (!new_hash) return text_error(new_hash.error());
  {
    auto database = context.database.lock();
    if (!database) return text_error(database.error());
    auto changed = update_password_hash_if_unchanged(**database, user_id, *new_hash, *stored);
    if (!changed) return text_error(changed.error());
    if (!*changed) return text_error(kPasswordChangedConcurrentlyText);
  }

  // Whoever else is signed in to this account did so with the old password; only the caller keeps its session.
  const std::string caller(core::trim_white_space(session_token));
  if (auto ended = end_user_sessions(context, user_id, caller); !ended) return text_error(ended.error());
  return {};
}

}  // namespace kestrane::auth
