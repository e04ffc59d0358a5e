#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/auth_errors.h"
#include "auth/capability.h"

namespace kestrane::db {
class Connection;
}

namespace kestrane::auth {

// The SQL of the `users` table. Every function here runs under the database lock, which the caller holds, and
// reports a database failure as the database's error. Time stamps are written by SQLite
// itself (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) at the moment of the statement.

// A user account as the user commands answer it; never the password hash or the deletion time.
struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::string permission;  // the stored text, unchanged
  CapabilityOverrides capability_overrides;
  std::string created_at_utc;
  std::string updated_at_utc;
};

// {"id","username","display_name","permission","capability_overrides","created_at_utc","updated_at_utc"}.
nlohmann::ordered_json user_to_json(const User& user);

// The row with exactly this id, deleted or not.
std::expected<User, AuthError> load_user(db::Connection& connection, std::string_view id);

// Every active account ordered by user name in byte order. The first unreadable row fails the whole list.
std::expected<std::vector<User>, AuthError> list_active_users(db::Connection& connection);

// Whether any row, deleted or not, has this id.
std::expected<bool, AuthError> user_exists(db::Connection& connection, std::string_view id);

// Fails with LastAdminRequired exactly when `id` is the one and only active administrator (an account that holds
// both `view_users` and `edit_users`). A stored level that is no level fails with PermissionInvalid.
std::expected<void, AuthError> ensure_admin_remains(db::Connection& connection, std::string_view id);

// Which rows a lookup by id sees.
enum class RowScope : std::uint8_t {
  AnyRow,      // deleted accounts too (a save may revive one)
  ActiveOnly,  // `deleted_at_utc` is null (the session check)
};

// The stored level text and overrides of the row `id` within `scope`; nothing when no such row exists.
struct StoredUserAccess {
  std::string permission;
  CapabilityOverrides overrides;
};
std::expected<std::optional<StoredUserAccess>, AuthError> load_user_access(db::Connection& connection,
                                                                           std::string_view id,
                                                                           RowScope scope = RowScope::AnyRow);

// The account a login name signs in to.
struct LoginAccount {
  std::string id;
  std::string username;
  std::string display_name;
  std::optional<std::string> password_hash;
  std::string permission;
};
// The active account whose user name is exactly `username`; nothing when there is none.
std::expected<std::optional<LoginAccount>, AuthError> find_login_account(db::Connection& connection,
                                                                         std::string_view username);

// The stored hash of the active account `id`; nothing when the account is gone or has no hash.
std::expected<std::optional<std::string>, AuthError> load_password_hash(db::Connection& connection,
                                                                        std::string_view id);

// Replaces the hash of the active account `id` by `new_hash` only while it still is `expected_hash`, and moves
// `updated_at_utc`. True when a row changed; false when the row is missing, deleted or holds another hash.
std::expected<bool, AuthError> update_password_hash_if_unchanged(db::Connection& connection, std::string_view id,
                                                                 std::string_view new_hash,
                                                                 std::string_view expected_hash);

// The values one save writes. Without a hash the stored hash and the creation time stay; with one the hash is
// replaced. Either way the row is (re)activated.
struct UserUpsert {
  std::string id;
  std::string username;
  std::string display_name;
  std::optional<std::string> password_hash;
  std::string permission;
  std::string capability_overrides_json;
};
// One INSERT ... ON CONFLICT(id) DO UPDATE statement. A user name held by another row fails with UsernameTaken,
// carrying SQLite's message.
std::expected<void, AuthError> upsert_user(db::Connection& connection, const UserUpsert& user);

// Sets `deleted_at_utc` and `updated_at_utc` of the row `id` to now; an unknown id changes nothing.
std::expected<void, AuthError> soft_delete_user(db::Connection& connection, std::string_view id);

}  // namespace kestrane::auth
