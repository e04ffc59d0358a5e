#pragma once

// The start-up migration: brings any database file the product may meet (empty, written by any earlier release,
// or current) to the current schema, in one transaction. Either the whole file is brought up to date, or nothing
// changes and start-up stops with the error.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kestrane::db {

// Turns a password into the stored hash text (an Argon2id PHC string), or an error text. Start-up passes
// `kestrane::auth::hash_password`; the database layer does not link the account module itself.
using PasswordHasher = std::function<std::expected<std::string, std::string>(std::string_view)>;

// The environment variable through which the operator supplies the initial administrator password.
inline constexpr std::string_view kInitialAdminPasswordVariable = "KESTRANE_INITIAL_ADMIN_PASSWORD";

// What the migration needs to seed the administrator account. There is no built-in password: the password is
// needed only when the file has no user at all, or when an old file still awaits the one-time reset of its
// original administrator account, and it is never stored or logged in clear.
struct SeedOptions {
  std::optional<std::string> initial_admin_password;
  PasswordHasher hash_password;
};

// The refusal when a step needs the initial administrator password and none was supplied; `purpose` says why it
// was needed (kNoUserAccountPurpose for a database without any user).
std::string missing_initial_admin_password_text(std::string_view purpose);
inline constexpr std::string_view kNoUserAccountPurpose = "the database has no user account to sign in with";

// The supplied initial administrator password as the seed takes it: trimmed of surrounding blanks, as typed
// passwords are at the login; none when nothing or only blanks were supplied.
std::optional<std::string_view> usable_initial_admin_password(const std::optional<std::string>& supplied);

// The newest version the runner records.
inline constexpr int kLatestSchemaVersion = 43;

// Runs the whole migration on `connection` inside one deferred transaction and commits it; on any failure the
// transaction is rolled back, the file is left as it was, and the first error is returned (SQLite's own, or
// "both <old> and <new> exist; refusing to merge data", "batch_pset_capacity_exceeded", a guard trigger's text, or
// the missing-password text that names kInitialAdminPasswordVariable).
Result<void> migrate_database(Connection& connection, const SeedOptions& options);

// Whether a table of that exact name exists.
Result<bool> table_exists(Connection& connection, std::string_view table);

// The column names of `table` in order, as PRAGMA table_info reports them (empty for a missing table).
Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table);

// Whether `columns` holds `column` exactly (same bytes; no case folding, no trimming).
bool column_exists(const std::vector<std::string>& columns, std::string_view column);

// Whether `schema_migrations` records `version`.
Result<bool> schema_version_applied(Connection& connection, int version);

}  // namespace kestrane::db
