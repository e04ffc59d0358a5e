/*
 * Reads and writes the user table through prepared statements on a connection the caller supplies.
 * The functions take no locks, so a caller that needs several of them to see the same table must
 * hold the database lock across the calls. Deletion only sets a time stamp, and each query decides
 * for itself whether marked rows count. Database errors are turned into the account family's
 * errors, while a missing row is an empty result in some lookups and a failure in others.
 */
#include "auth/user_store.h"

#include <initializer_list>

#include "base/record.h"
#include "db/connection.h"

namespace kestrane::auth {
namespace {

// A macro rather than a constant, so that it can be pasted between string literals at compile
// time. It yields UTC text with milliseconds and a fixed width, so comparing the texts also orders
// them by time.
#define KESTRANE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// `read_user` reads these by position: changing the order here means changing its pointer table
// and the index of the overrides column too.
constexpr std::string_view kUserColumns =
    "id, username, display_name, permission, created_at_utc, updated_at_utc, capability_overrides";

std::unexpected<AuthError> failure(const db::Error& error) {
  return std::unexpected(AuthError(error));
}

// Reads a row selected with kUserColumns.
std::expected<User, AuthError> read_user(const db::Statement& row) {
  User user;
  // Entry n receives column n of `kUserColumns`, so the two orders must agree. The overrides
  // follow as column 6 and are parsed, not copied as text.
  std::string* texts[] = {&user.id,         &user.username,       &user.display_name,
                          &user.permission, &user.created_at_utc, &user.updated_at_utc};
  for (int column = 0; column < 6; ++column) {
    auto text = row.column_text(column);
    if (!text) return failure(text.error());
    *texts[column] = std::move(*text);
  }
  auto overrides = parse_capability_overrides(row, 6);
  if (!overrides) return failure(AuthErrorKind::Unavailable, std::move(overrides.error()));
  user.capability_overrides = std::move(*overrides);
  return user;
}

// Runs a "SELECT EXISTS(...)" statement with the text parameters `values` (?1, ?2 ...).
std::expected<bool, AuthError> query_exists(db::Connection& connection, std::string_view sql,
                                            std::initializer_list<std::string_view> values) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return failure(statement.error());
  // SQLite numbers parameters from 1, whereas result columns start at 0.
  int index = 1;
  for (std::string_view value : values) {
    if (auto bound = statement->bind(index++, value); !bound) return failure(bound.error());
  }
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  // SELECT EXISTS yields a row holding 0 or 1 in either case, so getting no row at all is an error
  // and not a "no".
  if (!*has_row) return failure(AuthErrorKind::RowMissing);
  auto value = statement->column_int64(0);
  if (!value) return failure(value.error());
  return *value != 0;
}

// Whether a row other than `id`, active or deleted, has the user name `username`.
std::expected<bool, AuthError> username_held_by_other(db::Connection& connection, std::string_view username,
                                                      std::string_view id) {
  return query_exists(connection, "SELECT EXISTS(SELECT 1 FROM users WHERE username = ?1 AND id <> ?2)",
                      {username, id});
}

}  // namespace

nlohmann::ordered_json user_to_json(const User& user) {
  // Lists the fields that go out by name; the password hash is not among them, nor do the queries
  // that fill a `User` select it. The overrides need their own converter because they are not
  // plain text.
  static constexpr auto kUserAnswer = base::answer<User>(
      base::out("id", &User::id), base::out("username", &User::username),
      base::out("display_name", &User::display_name), base::out("permission", &User::permission),
      base::out("capability_overrides", &User::capability_overrides, &capability_overrides_to_json),
      base::out("created_at_utc", &User::created_at_utc), base::out("updated_at_utc", &User::updated_at_utc));
  return base::write_answer(kUserAnswer, user);
}

// Finds deleted rows too, since it does not look at the deletion mark. `save_user` uses it to
// answer with what the table really holds, including the time stamps set by SQL, so a missing row
// is a failure here.
std::expected<User, AuthError> load_user(db::Connection& connection, std::string_view id) {
  auto statement =
      connection.prepare_cached(std::string("SELECT ") + std::string(kUserColumns) + " FROM users WHERE id = ?1");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return failure(bound.error());
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  if (!*has_row) return failure(AuthErrorKind::RowMissing);
  return read_user(*statement);
}

// Builds the whole list before answering. One row that cannot be read, for instance because its
// overrides do not parse, fails the entire call instead of being skipped.
std::expected<std::vector<User>, AuthError> list_active_users(db::Connection& connection) {
  auto statement = connection.prepare_cached(std::string("SELECT ") + std::string(kUserColumns) +
                                             " FROM users WHERE deleted_at_utc IS NULL ORDER BY username ASC");
  if (!statement) return failure(statement.error());
  std::vector<User> users;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return failure(has_row.error());
    if (!*has_row) return users;
    auto user = read_user(*statement);
    if (!user) return std::unexpected(user.error());
    users.push_back(std::move(*user));
  }
}

// A deleted row counts as existing, which matches the upsert: it would update that row and not
// insert a new one.
std::expected<bool, AuthError> user_exists(db::Connection& connection, std::string_view id) {
  return query_exists(connection, "SELECT EXISTS(SELECT 1 FROM users WHERE id = ?1)", {id});
}

// Collects the active administrators and refuses if `id` is the only one. The decision is made in
// code and not in SQL because it depends on the level and the overrides together. A row whose
// level or overrides cannot be read stops the check with an error, so an administrator is never
// silently left out of the count.
std::expected<void, AuthError> ensure_admin_remains(db::Connection& connection, std::string_view id) {
  auto statement =
      connection.prepare_cached("SELECT id, permission, capability_overrides FROM users WHERE deleted_at_utc IS NULL");
  if (!statement) return failure(statement.error());
  std::vector<std::string> administrators;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return failure(has_row.error());
    if (!*has_row) break;
    auto row_id = statement->column_text(0);
    if (!row_id) return failure(row_id.error());
    auto permission_text = statement->column_text(1);
    if (!permission_text) return failure(permission_text.error());
    auto level = parse_permission(*permission_text);
    if (!level) return failure(AuthErrorKind::PermissionInvalid);
    auto overrides = parse_capability_overrides(*statement, 2);
    if (!overrides) return failure(AuthErrorKind::Unavailable, std::move(overrides.error()));
    if (is_administrator(*level, *overrides)) administrators.push_back(std::move(*row_id));
  }
  // With administrators A and B, either may be changed. With A alone, A is refused, while B, who
  // is no administrator, passes. An empty list passes as well.
  if (administrators.size() == 1 && administrators.front() == id) {
    return failure(AuthErrorKind::LastAdminRequired);
  }
  return {};
}

// Tells "no such row" (an empty optional) apart from a failed read (an error); `validate_session`
// ends the session for the first but not for the second. The permission is handed back as stored,
// without parsing, because callers compare it as text.
std::expected<std::optional<StoredUserAccess>, AuthError> load_user_access(db::Connection& connection,
                                                                           std::string_view id, RowScope scope) {
  auto statement = connection.prepare_cached(
      scope == RowScope::ActiveOnly
          ? "SELECT permission, capability_overrides FROM users WHERE id = ?1 AND deleted_at_utc IS NULL"
          : "SELECT permission, capability_overrides FROM users WHERE id = ?1");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return failure(bound.error());
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  if (!*has_row) return std::optional<StoredUserAccess>();
  auto permission = statement->column_text(0);
  if (!permission) return failure(permission.error());
  auto overrides = parse_capability_overrides(*statement, 1);
  if (!overrides) return failure(AuthErrorKind::Unavailable, std::move(overrides.error()));
  return std::optional<StoredUserAccess>(StoredUserAccess{std::move(*permission), std::move(*overrides)});
}

// Looks up an active account by the exact name given; trimming is left to the caller. An unknown
// name and a deleted account both give an empty optional, so the two cannot be told apart from the
// result.
std::expected<std::optional<LoginAccount>, AuthError> find_login_account(db::Connection& connection,
                                                                         std::string_view username) {
  auto statement = connection.prepare_cached(
      "SELECT id, username, display_name, password_hash, permission FROM users WHERE username = ?1 AND "
      "deleted_at_utc IS NULL");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, username); !bound) return failure(bound.error());
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  if (!*has_row) return std::optional<LoginAccount>();
  LoginAccount account;
  auto id = statement->column_text(0);
  if (!id) return failure(id.error());
  auto name = statement->column_text(1);
  if (!name) return failure(name.error());
  auto display_name = statement->column_text(2);
  if (!display_name) return failure(display_name.error());
  // A NULL hash is a valid state and comes back as an empty optional, while the other columns are
  // read as required text.
  auto hash = statement->column_optional_text(3);
  if (!hash) return failure(hash.error());
  auto permission = statement->column_text(4);
  if (!permission) return failure(permission.error());
  return std::optional<LoginAccount>(LoginAccount{std::move(*id), std::move(*name), std::move(*display_name),
                                                  std::move(*hash), std::move(*permission)});
}

// An empty result covers two cases, no active row and a row whose hash is NULL. Either way there
// is nothing to verify a password against.
std::expected<std::optional<std::string>, AuthError> load_password_hash(db::Connection& connection,
                                                                        std::string_view id) {
  auto statement =
      connection.prepare_cached("SELECT password_hash FROM users WHERE id = ?1 AND deleted_at_utc IS NULL");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return failure(bound.error());
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  if (!*has_row) return std::optional<std::string>();
  auto hash = statement->column_optional_text(0);
  if (!hash) return failure(hash.error());
  return std::move(*hash);
}

// Replaces the hash only while the row still holds `expected_hash`. Comparison and write are one
// SQL statement, so no other write can slip in between them. False means that nothing was written:
// the hash differs or is NULL, the account is deleted, or the id is unknown.
std::expected<bool, AuthError> update_password_hash_if_unchanged(db::Connection& connection, std::string_view id,
                                                                 std::string_view new_hash,
                                                                 std::string_view expected_hash) {
  auto statement = connection.prepare_cached("UPDATE users SET password_hash = ?1, updated_at_utc = " KESTRANE_NOW
                                             " WHERE id = ?2 AND password_hash = ?3 AND deleted_at_utc IS NULL");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, new_hash); !bound) return failure(bound.error());
  if (auto bound = statement->bind(2, id); !bound) return failure(bound.error());
  if (auto bound = statement->bind(3, expected_hash); !bound) return failure(bound.error());
  if (auto ran = statement->run(); !ran) return failure(ran.error());
  // The count belongs to the connection and describes its latest completed change, so it must be
  // read before another write runs on it. The id is unique, which leaves 0 or 1 as the possible
  // counts.
  return connection.changes() == 1;
}

// Inserts the account or, if the id exists, overwrites it. An update leaves `created_at_utc` alone
// and clears the deletion mark, so saving a deleted account brings it back. There are two
// statements because leaving the password column out is what preserves a stored hash; binding an
// empty value would replace it.
std::expected<void, AuthError> upsert_user(db::Connection& connection, const UserUpsert& user) {
  static constexpr std::string_view kWithoutHash =
      "INSERT INTO users (id, username, display_name, permission, capability_overrides, created_at_utc, "
      "updated_at_utc, deleted_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, " KESTRANE_NOW ", " KESTRANE_NOW
      ", NULL) ON CONFLICT(id) DO UPDATE SET username = excluded.username, display_name = excluded.display_name, "
      "permission = excluded.permission, capability_overrides = excluded.capability_overrides, updated_at_utc "
      "= " KESTRANE_NOW ", deleted_at_utc = NULL";
  static constexpr std::string_view kWithHash =
      "INSERT INTO users (id, username, display_name, password_hash, permission, capability_overrides, "
      "created_at_utc, updated_at_utc, deleted_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, " KESTRANE_NOW ", " KESTRANE_NOW
      ", NULL) ON CONFLICT(id) DO UPDATE SET username = excluded.username, display_name = excluded.display_name, "
      "password_hash = excluded.password_hash, permission = excluded.permission, capability_overrides = "
      "excluded.capability_overrides, updated_at_utc = " KESTRANE_NOW ", deleted_at_utc = NULL";

  auto statement = connection.prepare(user.password_hash ? kWithHash : kWithoutHash);
  if (!statement) return failure(statement.error());
  int index = 1;
  auto bind = [&](std::string_view value) { return statement->bind(index++, value); };
  // The order must follow the placeholders. With a hash, it takes ?4 and moves the permission to
  // ?5 and the overrides to ?6; without one, these two are ?4 and ?5. The views point into `user`,
  // which outlives the statement.
  std::vector<std::string_view> values = {user.id, user.username, user.display_name};
  if (user.password_hash) values.push_back(*user.password_hash);
  values.push_back(user.permission);
  values.push_back(user.capability_overrides_json);
  for (std::string_view value : values) {
    if (auto bound = bind(value); !bound) return failure(bound.error());
  }
  auto ran = statement->run();
  if (ran) return {};
  // The conflict on `id` is resolved by the upsert itself, so a unique failure is the user name's. Asking whether
  // another row holds the name keeps that true should the table ever gain another unique column.
  if (ran.error().unique_violation()) {
    // If this lookup fails itself, or finds no other holder of the name, the original database
    // error is returned below.
    auto taken = username_held_by_other(connection, user.username, user.id);
    if (taken && *taken) return failure(AuthErrorKind::UsernameTaken, ran.error().message);
  }
  return failure(ran.error());
}

// Only marks the row, so `load_user` and `user_exists` still find it while the queries for active
// accounts do not. No check is made that a row matched: an unknown id succeeds without changing
// anything. The last-administrator rule is not applied here, so callers must run
// `ensure_admin_remains` first, under the same hold of the lock.
std::expected<void, AuthError> soft_delete_user(db::Connection& connection, std::string_view id) {
  auto statement = connection.prepare_cached("UPDATE users SET deleted_at_utc = " KESTRANE_NOW
                                             ", updated_at_utc = " KESTRANE_NOW " WHERE id = ?1");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return failure(bound.error());
  if (auto ran = statement->run(); !ran) return failure(ran.error());
  return {};
}

#undef KESTRANE_NOW

}  // namespace kestrane::auth
