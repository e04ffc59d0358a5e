/*
 * Brings an older or empty database up to the latest schema version within one transaction, and
 * rolls everything back when a step fails. The opening steps (table renames, definitions, column
 * checks, data repairs, seeds) examine the tables themselves and run at every start, so they must
 * do no harm to a file that is already current. After them the numbered versions run in ascending
 * order, nearly all guarded by the ledger table schema_migrations. Errors travel up as values to
 * the function that owns the transaction. One lazily computed administrator password hash is
 * shared by the steps that need it.
 */
#include "db/migration.h"

#include <sqlite3.h>

#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "db/schema_sql.h"
#include "db/sensor_identity.h"

namespace kestrane::db {

namespace {

// A column the runner adds when a table lacks it, with the declaration used for the ALTER TABLE.
struct WantedColumn {
  // Compared with the names SQLite reports and pasted unquoted into the ALTER TABLE, so it has to
  // be a plain identifier.
  const char* name;
  // Everything that follows the column name in the declaration. SQLite refuses to add a NOT NULL
  // column without a non-null default, so each NOT NULL here carries one, and rows already in the
  // table then read that default.
  const char* type;
};

// The columns wanted in one table. The same table may appear in several checks, because the
// columns are read anew for each of them. An initializer_list only refers to its elements, so
// copying a check does not copy its columns; checks belong in static lists like the ones below.
struct ColumnCheck {
  const char* table;
  std::initializer_list<WantedColumn> columns;
};

// Older files lack columns that later releases added; each check appends what is missing, in this order. A column
// that exists is left as it is, whatever its declaration.
const std::initializer_list<ColumnCheck> kChecksBeforeUsers = {
    {"measurement_profiles",
     {{"condition", "TEXT NOT NULL DEFAULT 'plus_minus'"},
      {"precision_percent", "REAL NOT NULL DEFAULT 5.0"},
      {"sensor_id", "TEXT NOT NULL DEFAULT 'default-sensor-1'"}}},
    {"communication_settings", {{"modbus_register_layout", "TEXT NOT NULL DEFAULT 'ascii_split'"}}},
    {"sensors", {{"tool_type", "INTEGER NOT NULL DEFAULT 0"}, {"last_battery_percent", "INTEGER"}}},
    {"static_torque_records",
     {{"start_torque", "REAL"},
      {"work_mode", "TEXT NOT NULL DEFAULT 'peak'"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"torque_angle_records",
     {{"combination_no", "TEXT"},
      {"work_mode", "TEXT NOT NULL DEFAULT 'peak'"},
      {"start_torque", "REAL NOT NULL DEFAULT 0.0"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"},
      {"gear_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"swing_torque_wrench_records", {{"combination_no", "TEXT"}}},
    {"swing_torque_angle_records",
     {{"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"},
      {"start_torque", "REAL"}}},
    {"torque_test_records",
     {{"start_torque", "REAL"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"},
      {"gear_ratio", "REAL NOT NULL DEFAULT 1.0"},
      {"batch_count", "INTEGER NOT NULL DEFAULT 1"}}},
    {"batch_operation_records", {{"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"}}},
    {"tool_inspection_details", {{"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"}}},
    {"tool_inspection_results", {{"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"}}},
    {"static_torque_records", {{"display_torque_unit", "TEXT"}}},
    {"dynamic_torque_records", {{"display_torque_unit", "TEXT"}}},
    {"torque_angle_records", {{"display_torque_unit", "TEXT"}}},
    {"swing_torque_angle_records", {{"display_torque_unit", "TEXT"}}},
    {"torque_test_records", {{"display_torque_unit", "TEXT"}}},
    {"batch_operation_records", {{"display_torque_unit", "TEXT"}}},
    {"tool_inspection_details", {{"display_torque_unit", "TEXT"}}},
    {"tool_inspection_results", {{"display_torque_unit", "TEXT"}}},
    {"static_torque_records",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"dynamic_torque_records",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"torque_angle_records",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"swing_torque_angle_records",
     {{"device_model", "TEXT"},
      {"device_serial", "TEXT"},
      {"sensor_tool_type", "INTEGER"},
      {"sensor_ability_nm", "REAL"},
      {"sensor_channel", "INTEGER"}}},
    {"torque_test_records",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"batch_operation_records",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"tool_inspection_details",
     {{"sensor_tool_type", "INTEGER"}, {"sensor_ability_nm", "REAL"}, {"sensor_channel", "INTEGER"}}},
    {"tool_inspection_results",
     {{"sensor_model", "TEXT"},
      {"sensor_tool_type", "INTEGER"},
      {"sensor_serial", "TEXT"},
      {"sensor_ability_nm", "REAL"},
      {"sensor_channel", "INTEGER"}}},
    {"batch_operation_records", {{"operator_id", "TEXT"}, {"operator_name", "TEXT"}}},
    {"batch_step_schedules",
     {{"nok_count", "INTEGER NOT NULL DEFAULT 0"}, {"rehit_count", "INTEGER NOT NULL DEFAULT 0"}}},
    {"swing_batch_step_schedules",
     {{"nok_count", "INTEGER NOT NULL DEFAULT 0"}, {"rehit_count", "INTEGER NOT NULL DEFAULT 0"}}},
    {"tool_inspection_details", {{"cp", "REAL"}, {"cpk", "REAL"}, {"cm", "REAL"}, {"cmk", "REAL"}}},
    {"tool_inspection_results",
     {{"inspection_mode", "TEXT"},
      {"sample_count", "INTEGER"},
      {"lower_specification5", "REAL"},
      {"upper_specification5", "REAL"},
      {"lower_specification30", "REAL"},
      {"upper_specification30", "REAL"},
      {"cpk_sample_window", "INTEGER"},
      {"global_torque_factor", "REAL"},
      {"global_multiplier_ratio", "REAL"}}},
    {"users",
     {{"password_hash", "TEXT"},
      {"permission", "TEXT NOT NULL DEFAULT '[C]'"},
      {"updated_at_utc", "TEXT NOT NULL DEFAULT ''"},
      {"deleted_at_utc", "TEXT"}}},
};

// Has to be applied before backfill_batch_categories, which reads and writes the category_name and
// category_id columns added to batch_combinations at the end of this list.
const std::initializer_list<ColumnCheck> kChecksBeforeCategories = {
    {"measurement_profiles",
     {{"workstation", "TEXT NOT NULL DEFAULT ''"},
      {"workpiece_number", "TEXT NOT NULL DEFAULT ''"},
      {"work_mode", "TEXT NOT NULL DEFAULT 'peak'"},
      {"batch_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"batch_count", "INTEGER NOT NULL DEFAULT 1"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"dynamic_torque_profiles",
     {{"workstation", "TEXT NOT NULL DEFAULT ''"},
      {"workpiece_number", "TEXT NOT NULL DEFAULT ''"},
      {"target_torque", "REAL NOT NULL DEFAULT 30.0"},
      {"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"},
      {"sensor_id", "TEXT NOT NULL DEFAULT 'default-sensor-1'"},
      {"condition", "TEXT NOT NULL DEFAULT 'plus_minus'"},
      {"precision_percent", "REAL NOT NULL DEFAULT 5.0"},
      {"detection_mode", "TEXT NOT NULL DEFAULT 'max'"},
      {"target_work_time_ms", "INTEGER NOT NULL DEFAULT 0"},
      {"detect_work_time", "INTEGER NOT NULL DEFAULT 0"},
      {"pulse_detection_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"work_time_reminder_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"batch_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"batch_count", "INTEGER NOT NULL DEFAULT 1"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"dynamic_torque_records",
     {{"torque_sampling_mode", "TEXT"},
      {"target_work_time_ms", "INTEGER"},
      {"detect_work_time", "INTEGER"},
      {"pulse_detection_enabled", "INTEGER"},
      {"work_time_reminder_enabled", "INTEGER"},
      {"batch_enabled", "INTEGER"},
      {"batch_count", "INTEGER"},
      {"multiplier_enabled", "INTEGER"},
      {"multiplier_ratio", "REAL"}}},
    {"torque_angle_profiles",
     {{"workstation", "TEXT NOT NULL DEFAULT ''"},
      {"combination_no", "TEXT"},
      {"workpiece_number", "TEXT NOT NULL DEFAULT ''"},
      {"work_mode", "TEXT NOT NULL DEFAULT 'peak'"},
      {"start_torque", "REAL NOT NULL DEFAULT 5.0"},
      {"target_torque", "REAL NOT NULL DEFAULT 30.0"},
      {"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"},
      {"sensor_id", "TEXT NOT NULL DEFAULT 'default-sensor-1'"},
      {"torque_condition", "TEXT NOT NULL DEFAULT 'plus_minus'"},
      {"torque_precision_percent", "REAL NOT NULL DEFAULT 5.0"},
      {"batch_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"batch_count", "INTEGER NOT NULL DEFAULT 1"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"swing_torque_angle_profiles",
     {{"sensor_id", "TEXT NOT NULL DEFAULT 'default-sensor-1'"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"swing_torque_wrench_profiles",
     {{"combination_no", "TEXT"},
      {"workpiece_number", "TEXT NOT NULL DEFAULT ''"},
      {"work_mode", "TEXT NOT NULL DEFAULT 'follow'"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"torque_test_profiles",
     {{"workstation", "TEXT NOT NULL DEFAULT ''"},
      {"workpiece_number", "TEXT NOT NULL DEFAULT ''"},
      {"start_torque", "REAL NOT NULL DEFAULT 5.0"},
      {"target_torque", "REAL NOT NULL DEFAULT 30.0"},
      {"torque_unit", "TEXT NOT NULL DEFAULT 'Nm'"},
      {"sensor_id", "TEXT NOT NULL DEFAULT 'default-sensor-1'"},
      {"condition", "TEXT NOT NULL DEFAULT 'plus_minus'"},
      {"precision_percent", "REAL NOT NULL DEFAULT 5.0"},
      {"batch_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"batch_count", "INTEGER NOT NULL DEFAULT 1"},
      {"multiplier_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"multiplier_ratio", "REAL NOT NULL DEFAULT 1.0"}}},
    {"tool_inspection_profiles",
     {{"workstation", "TEXT NOT NULL DEFAULT 'WS-01'"},
      {"inspection_mode", "TEXT NOT NULL DEFAULT 'torque_sensor'"},
      {"torque_slope_source", "TEXT NOT NULL DEFAULT 'none'"},
      {"sample_count", "INTEGER NOT NULL DEFAULT 30"},
      {"cpk_sample_window", "INTEGER NOT NULL DEFAULT 20"},
      {"work_time_reminder_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"work_time_seconds", "REAL NOT NULL DEFAULT 0"}}},
    {"batch_steps",
     {{"start_torque", "REAL"},
      {"pulse_threshold", "INTEGER"},
      {"double_force_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"double_force_ratio", "REAL NOT NULL DEFAULT 1.0"},
      {"double_force_stage", "INTEGER"}}},
    {"batch_combinations", {{"category_name", "TEXT"}, {"category_id", "TEXT"}}},
};

// Rows that exist when setup_completed is added read 0 in it. run_version_28 writes that column,
// so this list has to be done before run_versions starts.
const std::initializer_list<ColumnCheck> kChecksAfterCategories = {
    {"measurement_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"dynamic_torque_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"torque_angle_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"swing_torque_angle_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"torque_test_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"tool_inspection_profiles", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"batch_combinations", {{"setup_completed", "INTEGER NOT NULL DEFAULT 0"}}},
    {"sync_outbox",
     {{"source_node_id", "TEXT NOT NULL DEFAULT 'local-node'"},
      {"target_kind", "TEXT NOT NULL DEFAULT 'mysql'"},
      {"sync_state", "TEXT NOT NULL DEFAULT 'pending'"},
      {"attempt_count", "INTEGER NOT NULL DEFAULT 0"},
      {"last_error", "TEXT"},
      {"next_retry_at_utc", "TEXT"},
      {"updated_at_utc", "TEXT"},
      {"claim_generation", "INTEGER NOT NULL DEFAULT 0"},
      {"lease_expires_at_utc", "TEXT"}}},
};

// Older releases kept the tool inspection tables under these names.
constexpr std::array<std::pair<const char*, const char*>, 3> kLegacyRenames{{
    {"daily_inspection_profiles", "tool_inspection_profiles"},
    {"daily_inspection_results", "tool_inspection_results"},
    {"daily_inspection_details", "tool_inspection_details"},
}};

// Reads the column names once and adds what is absent, for example "ALTER TABLE sensors ADD COLUMN
// tool_type INTEGER NOT NULL DEFAULT 0". The table must exist by now: for an unknown table the
// name list is merely empty, every column then looks missing, and the first ALTER TABLE fails and
// ends the migration. On a file that has all the columns this only reads.
Result<void> add_missing_columns(Connection& connection, const ColumnCheck& check) {
  auto columns = table_columns(connection, check.table);
  if (!columns) return std::unexpected(columns.error());
  for (const WantedColumn& column : check.columns) {
    // The name list is not refreshed after an addition, so a column may be named only once within
    // a check; a second mention would be added again and refused by SQLite as a duplicate.
    if (column_exists(*columns, column.name)) continue;
    auto added = connection.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", check.table, column.name, column.type));
    if (!added) return added;
  }
  return {};
}

// Stops at the first failure. Columns added by earlier checks are not undone here; that is left to
// the rollback in migrate_database.
Result<void> run_checks(Connection& connection, std::initializer_list<ColumnCheck> checks) {
  for (const ColumnCheck& check : checks) {
    if (auto done = add_missing_columns(connection, check); !done) return done;
  }
  return {};
}

// Must run before the table definitions. A table standing under the new name is refused below, so
// a definition that created it first would turn every rename into that refusal. Once a file has
// been renamed, the old names are gone and later starts pass through without a change.
Result<void> rename_legacy_tables(Connection& connection) {
  for (const auto& [old_name, new_name] : kLegacyRenames) {
    auto old_exists = table_exists(connection, old_name);
    if (!old_exists) return std::unexpected(old_exists.error());
    if (!*old_exists) continue;
    auto new_exists = table_exists(connection, new_name);
    if (!new_exists) return std::unexpected(new_exists.error());
    // Only the existence of both tables counts, not their rows: an empty new table is refused as
    // well. Nothing here could decide which of two sets of rows is the right one.
    if (*new_exists) {
      return std::unexpected(
          Error{SQLITE_ERROR, fmt::format("both {} and {} exist; refusing to merge data", old_name, new_name)});
    }
    if (auto renamed = connection.exec(fmt::format("ALTER TABLE {} RENAME TO {}", old_name, new_name)); !renamed) {
      return renamed;
    }
  }
  return {};
}

}  // namespace

// The purpose is a clause that follows "but" and is followed by a semicolon, so it needs neither a
// capital nor a full stop. Version 12, for instance, yields "no initial administrator password was
// supplied, but the original administrator account of this database must get a new password; set
// the environment variable ...".
std::string missing_initial_admin_password_text(std::string_view purpose) {
  return fmt::format(
      "no initial administrator password was supplied, but {}; set the environment variable {} to the password for "
      "the \"admin\" account and start again",
      purpose, kInitialAdminPasswordVariable);
}

// The result is a view into the string held by `supplied`, so that optional has to outlive it;
// passing a plain std::string would build a temporary optional and leave the view dangling. A
// value made only of blanks counts as not supplied.
std::optional<std::string_view> usable_initial_admin_password(const std::optional<std::string>& supplied) {
  if (!supplied) return std::nullopt;
  // Passwords typed at the login are trimmed of surrounding blanks before they are checked; the seeded one is
  // trimmed the same way so that it can be typed in.
  const std::string_view text = *supplied;
  const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  // At least one non-blank character exists here, so the second search cannot fail. For two
  // blanks, "abc" and one blank, the first hit is index 2 and the last is 4, which gives a length
  // of 4 - 2 + 1 = 3.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

// Hashes the initial administrator password at most once per run, and only when a step needs it.
class AdminPassword {
 public:
  explicit AdminPassword(const SeedOptions& options) : options_(options) {}

  // `purpose` completes the refusal text when no password was supplied.
  Result<std::string> hash(std::string_view purpose) {
    // One run may ask twice: a file without users gets its administrator from
    // repair_users_and_seed_admin, and version 12, while not yet in the ledger, then finds that
    // same account and sets its hash again. Both get the same stored value.
    if (hash_) return *hash_;
    const std::optional<std::string_view> password = usable_initial_admin_password(options_.initial_admin_password);
    // Refusing happens only at this point, so a file in which no step needs the hash migrates
    // without any password being supplied.
    if (!password) return std::unexpected(Error{SQLITE_ERROR, missing_initial_admin_password_text(purpose)});
    // Looked at after the password, so when both are absent the message names the one the operator
    // can supply.
    if (!options_.hash_password) {
      return std::unexpected(Error{SQLITE_ERROR, "no password hasher was given to the database migration"});
    }
    auto hashed = options_.hash_password(*password);
    if (!hashed) return std::unexpected(Error{SQLITE_ERROR, hashed.error()});
    hash_ = std::move(*hashed);
    return *hash_;
  }

 private:
  // Held by reference, so the options have to outlive this object; run_all_steps keeps it as a
  // local, within the lifetime of its own argument.
  const SeedOptions& options_;
  // Empty until a hash has succeeded. A failure is not remembered, since it ends the run anyway.
  std::optional<std::string> hash_;
};

// Needs the columns of kChecksBeforeUsers: the time repair and the INSERT both name columns that
// an older users table may have lacked.
Result<void> repair_users_and_seed_admin(Connection& connection, AdminPassword& password) {
  // The column check gives old rows an empty updated_at_utc, which is no time at all; the creation
  // time takes its place. Repaired rows no longer match, so later starts change nothing here.
  if (auto repaired = connection.exec("UPDATE users SET updated_at_utc = created_at_utc WHERE updated_at_utc = ''");
      !repaired) {
    return repaired;
  }
  // Soft-deleted accounts count: a file whose only users were deleted gets no new administrator.
  auto users = query_int64(connection, "SELECT COUNT(*) FROM users");
  if (!users) return std::unexpected(users.error());
  if (*users == 0) {
    auto hash = password.hash(kNoUserAccountPurpose);
    if (!hash) return std::unexpected(hash.error());
    // The id, the name 'admin' and the permission '[A]' are the very values run_version_12
    // searches for, so a change to one of them has to be made there too. The hash is bound as a
    // parameter rather than pasted into the text.
    auto insert = connection.prepare(
        "INSERT INTO users (id, username, display_name, password_hash, permission, created_at_utc, updated_at_utc, "
        "deleted_at_utc) VALUES ('legacy-default-admin', 'admin', 'admin', ?1, '[A]', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)");
    if (!insert) return std::unexpected(insert.error());
    if (auto bound = insert->bind(1, *hash); !bound) return bound;
    if (auto done = insert->run(); !done) return done;
  }
  // The reset of an administrator row still holding the retired default digest needs that digest, which this
  // product does not carry; such a row keeps its hash until version 12 or the next password change replaces it.
  return {};
}

// Turns the free-text category names of batch_combinations into rows of batch_categories and links
// the combinations to them by id. A second run finds the names present and the links set, and so
// adds nothing.
Result<void> backfill_batch_categories(Connection& connection) {
  // The names are collected and the SELECT is dropped before anything is inserted. The query
  // itself looks at batch_categories, and SQLite does not define whether rows added while it is
  // being stepped would show up in it.
  std::vector<std::string> names;
  {
    // Trimming before DISTINCT makes "Line A" and " Line A " one category. The same trim() is used
    // in the linking UPDATE below; if the two differed, a combination could miss its category.
    auto stmt = connection.prepare(
        "SELECT DISTINCT trim(category_name) FROM batch_combinations "
        "WHERE category_name IS NOT NULL AND trim(category_name) <> '' "
        "AND NOT EXISTS (SELECT 1 FROM batch_categories WHERE batch_categories.name = "
        "trim(batch_combinations.category_name))");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto name = stmt->column_text(0);
      if (!name) return std::unexpected(name.error());
      names.push_back(std::move(*name));
    }
  }
  if (!names.empty()) {
    auto insert = connection.prepare(
        "INSERT INTO batch_categories (id, name, created_at_utc, updated_at_utc) VALUES (?1, ?2, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    if (!insert) return std::unexpected(insert.error());
    for (const std::string& name : names) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so from the
      // second name on this is required; on the first pass it does nothing.
      insert->reset();
      auto id = core::new_uuid_v4();
      if (!id) return std::unexpected(Error{SQLITE_ERROR, id.error()});
      if (auto r = insert->bind(1, *id); !r) return r;
      if (auto r = insert->bind(2, name); !r) return r;
      if (auto r = insert->run(); !r) return r;
    }
  }
  // Runs even when no category was inserted, because a combination may name one that existed
  // already. Links that are set stay untouched. A NULL category_name needs no test of its own:
  // trim(NULL) <> '' is NULL, which the WHERE clause does not accept.
  return connection.exec(
      "UPDATE batch_combinations SET category_id = (SELECT batch_categories.id FROM batch_categories "
      "WHERE batch_categories.name = trim(batch_combinations.category_name)) "
      "WHERE category_id IS NULL AND trim(category_name) <> ''");
}

Result<void> run_index_and_seed_script(Connection& connection) {
  if (auto done = connection.exec(schema_sql::kIndexAndSeedHead); !done) return done;
  auto columns = table_columns(connection, "batch_combinations");
  if (!columns) return std::unexpected(columns.error());
  // The table itself is asked, not the ledger, whether it has pset_id, and the answer picks the
  // form of the default combination's seed that is run.
  const bool numbered = column_exists(*columns, "pset_id");
  auto seeded =
      connection.exec(numbered ? schema_sql::kSeedDefaultCombinationWithPsetId : schema_sql::kSeedDefaultCombination);
  if (!seeded) return seeded;
  return connection.exec(schema_sql::kIndexAndSeedTail);
}

// With `or_ignore` false the text begins "INSERT INTO schema_migrations", which suits steps behind
// run_once, as they have just seen that the version is absent. With true it begins "INSERT OR
// IGNORE INTO", for versions recorded again at every start, where a conflict with the existing row
// must not be an error.
Result<void> record_version(Connection& connection, int version, bool or_ignore) {
  return connection.exec(
      fmt::format("INSERT {}INTO schema_migrations(version, applied_at_utc) VALUES ({}, "
                  "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                  or_ignore ? "OR IGNORE " : "", version));
}

// Replaces the password of the seeded administrator account once. An account that was renamed,
// given another permission or soft-deleted does not match and keeps its hash.
Result<void> run_version_12(Connection& connection, AdminPassword& password) {
  // The reset needs the password only when the account it resets is there.
  auto admin = query_int64(connection,
                           "SELECT COUNT(*) FROM users WHERE id = 'legacy-default-admin' AND username = 'admin' "
                           "AND permission = '[A]' AND deleted_at_utc IS NULL");
  if (!admin) return std::unexpected(admin.error());
  if (*admin > 0) {
    // A missing password fails the whole migration here, so a file holding this account cannot be
    // brought past version 12 without one.
    auto hash = password.hash("the original administrator account of this database must get a new password");
    if (!hash) return std::unexpected(hash.error());
    // The conditions repeat those of the count above and have to stay the same; otherwise a
    // password could be demanded for an UPDATE that changes no row.
    auto update = connection.prepare(
        "UPDATE users SET password_hash = ?1, updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = 'legacy-default-admin' AND username = 'admin' AND permission = '[A]' AND deleted_at_utc IS NULL");
    if (!update) return std::unexpected(update.error());
    if (auto r = update->bind(1, *hash); !r) return r;
    if (auto r = update->run(); !r) return r;
  }
  // Recorded even when no account matched, so an account that fits the conditions later on is not
  // reset.
  return record_version(connection, 12, false);
}

// Points references to sensors that no longer exist at the newest sensor, and marks the affected
// profiles and combinations as not set up. With sensors s1 and the newer s2, a profile naming s9
// gets s2 and setup_completed 0, while a profile naming s1 is left alone.
Result<void> run_version_28(Connection& connection) {
  std::optional<std::string> newest;
  {
    // Stored times sort as text in time order. Of sensors created in the same millisecond, the one
    // with the higher rowid wins, so the choice does not depend on the order in which SQLite
    // visits them.
    auto stmt = connection.prepare("SELECT id FROM sensors ORDER BY created_at_utc DESC, rowid DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = stmt->column_text(0);
      if (!id) return std::unexpected(id.error());
      newest = std::move(*id);
    }
  }
  // Without any sensor there is nothing to point at: the references stay as they are, and the
  // version is still recorded below, so the repair is not tried again once a sensor is added.
  if (newest) {
    constexpr std::array<const char*, 8> kProfileTables{"measurement_profiles",        "swing_torque_wrench_profiles",
                                                        "dynamic_torque_profiles",     "torque_angle_profiles",
                                                        "swing_torque_angle_profiles", "torque_test_profiles",
                                                        "swing_torque_test_profiles",  "tool_inspection_profiles"};
    for (const char* table : kProfileTables) {
      // A NULL sensor_id equals no sensor, so NOT EXISTS holds and such a profile gets the newest
      // sensor as well. The statements for steps below exclude NULL explicitly.
      auto update =
          connection.prepare(fmt::format("UPDATE {0} SET sensor_id = ?1, setup_completed = 0 "
                                         "WHERE NOT EXISTS (SELECT 1 FROM sensors WHERE sensors.id = {0}.sensor_id)",
                                         table));
      if (!update) return std::unexpected(update.error());
      if (auto r = update->bind(1, *newest); !r) return r;
      if (auto r = update->run(); !r) return r;
    }
    constexpr std::array<std::pair<const char*, const char*>, 2> kStepTables{{
        {"batch_steps", "batch_combinations"},
        {"swing_batch_steps", "swing_batch_combinations"},
    }};
    for (const auto& [steps, combinations] : kStepTables) {
      // Has to come before the steps are changed. It finds the affected combinations by their
      // steps' dangling sensor ids, and after the next UPDATE there would be none left to find.
      auto reset = connection.exec(fmt::format(
          "UPDATE {1} SET setup_completed = 0 WHERE EXISTS (SELECT 1 FROM {0} WHERE {0}.combination_id = {1}.id "
          "AND {0}.sensor_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM sensors WHERE sensors.id = {0}.sensor_id))",
          steps, combinations));
      if (!reset) return reset;
      // Steps with a NULL sensor_id keep it; only an id without a sensor behind it is replaced.
      auto update =
          connection.prepare(fmt::format("UPDATE {0} SET sensor_id = ?1 WHERE sensor_id IS NOT NULL "
                                         "AND NOT EXISTS (SELECT 1 FROM sensors WHERE sensors.id = {0}.sensor_id)",
                                         steps));
      if (!update) return std::unexpected(update.error());
      if (auto r = update->bind(1, *newest); !r) return r;
      if (auto r = update->run(); !r) return r;
    }
  }
  return record_version(connection, 28, false);
}

// Called at every start, without the ledger check that guards the other versions with work.
// Whatever is added to these scripts must therefore be able to run again on a file that already
// has it.
Result<void> run_version_29(Connection& connection) {
  if (auto done = connection.exec(schema_sql::kVersion29Table); !done) return done;
  // Each trigger's SQL is generated from its entry in kVersion29Triggers, so a further trigger is
  // added there, together with the count.
  for (std::size_t i = 0; i < schema_sql::kVersion29TriggerCount; ++i) {
    if (auto done = connection.exec(schema_sql::plc_revision_trigger_sql(schema_sql::kVersion29Triggers[i])); !done) {
      return done;
    }
  }
  return connection.exec(schema_sql::kVersion29Tail);
}

Result<void> run_version_31(Connection& connection) {
  auto count = query_int64(connection, "SELECT COUNT(*) FROM batch_combinations");
  if (!count) return std::unexpected(count.error());
  // With 999 combinations the step goes ahead; with 1000 it refuses, and the rollback takes back
  // all earlier steps of this start too. The check comes before the script, so the refusal carries
  // this text rather than a message from SQLite.
  if (*count >= 1000) return std::unexpected(Error{SQLITE_CONSTRAINT, "batch_pset_capacity_exceeded"});
  return connection.exec(schema_sql::kVersion31);
}

Result<void> run_version_34(Connection& connection) {
  // The version is recorded only after the identities were normalized without error.
  if (auto done = normalize_sensor_identities(connection); !done) return done;
  return record_version(connection, 34, false);
}

// The record pages' indexes. A table of an early layout that lacks one of an index's columns (or the deletion
// mark) cannot be paged by the record queries anyway; it gets no index rather than stopping the start.
Result<void> run_version_42(Connection& connection) {
  // A table that does not exist yields no columns and is passed over like an incomplete one.
  for (std::size_t i = 0; i < schema_sql::kVersion42IndexCount; ++i) {
    const schema_sql::LiveRowIndex& index = schema_sql::kVersion42Indexes[i];
    auto columns = table_columns(connection, index.table);
    if (!columns) return std::unexpected(columns.error());
    // An empty second_column means that the entry names just one column besides the deletion mark,
    // so there is nothing more to look for.
    const bool complete = column_exists(*columns, "deleted_at_utc") && column_exists(*columns, index.first_column) &&
                          (index.second_column.empty() || column_exists(*columns, index.second_column));
    if (!complete) continue;
    if (auto done = connection.exec(schema_sql::live_row_index_sql(index)); !done) return done;
  }
  // Also recorded when tables were passed over, so a table that gains its columns later does not
  // get its index from this step.
  return record_version(connection, 42, false);
}

// Runs a conditional version's work when the ledger lacks it.
template <class Work>
Result<void> run_once(Connection& connection, int version, Work&& work) {
  // Nothing is written to the ledger here. The work has to record its own version, as
  // run_version_12 does through record_version; if it did not, it would run again at the next
  // start.
  auto applied = schema_version_applied(connection, version);
  if (!applied) return std::unexpected(applied.error());
  if (*applied) return {};
  return work();
}

// Versions 26 and 27 turn a sensor's capacity into torques in each row's own unit. The factors are those of the
// program's one unit table, offered to the scripts as temp.torque_unit_factors (lower-case names, and "n.m" for
// newton metres) for the length of the step; the table lives in the run's transaction like everything else.
Result<void> exec_with_unit_factors(Connection& connection, std::string_view sql) {
  // Created without IF NOT EXISTS, so a table left over on this connection would be an error.
  // Versions 26 and 27 each build it and drop it again.
  if (auto done =
          connection.exec("CREATE TEMP TABLE torque_unit_factors (name TEXT PRIMARY KEY, factor REAL NOT NULL)");
      !done) {
    return done;
  }
  auto insert = connection.prepare("INSERT INTO temp.torque_unit_factors (name, factor) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  // Takes the name by value because it lower-cases it in place.
  auto add = [&](std::string name, double factor) -> Result<void> {
    for (char& c : name) {
      // Converts ASCII letters only and independently of the locale: 'N' is 78, and 78 - 65 + 97 =
      // 110 is 'n', so "Nm" becomes "nm". Characters such as the dot pass unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    insert->reset();
    if (auto r = insert->bind(1, name); !r) return r;
    if (auto r = insert->bind(2, factor); !r) return r;
    return insert->run();
  };
  // The name is the primary key, so two units whose names differ only in case would clash here and
  // stop the migration.
  for (const core::TorqueUnitInfo& unit : core::kTorqueUnits) {
    if (auto r = add(std::string(unit.canonical_name), unit.newton_metres); !r) return r;
  }
  // A second spelling with the factor of the newton metre. A unit whose own lower-case name came
  // out as "n.m" would clash with this row.
  if (auto r = add("n.m", core::torque_unit_info(core::TorqueUnit::NewtonMetre).newton_metres); !r) return r;
  if (auto done = connection.exec(sql); !done) return done;
  // Needed for more than tidiness: when versions 26 and 27 run in the same start, the second
  // CREATE TEMP TABLE would fail if the first table were still there.
  return connection.exec("DROP TABLE temp.torque_unit_factors");
}

Result<void> run_versions(Connection& connection, AdminPassword& password) {
  // Builds the callable that run_once expects for versions consisting of a single script. The
  // inner lambda copies the view, because the parameter is gone by the time it is called; the
  // connection outlives both.
  auto script = [&](std::string_view sql) { return [&connection, sql] { return connection.exec(sql); }; };
  // Ascending order lets a version build on what the earlier ones left. Raise kLatestSchemaVersion
  // together with the new case: without one the number falls to the default branch and is recorded
  // as done, and work added for it later under run_once would be skipped on those files.
  for (int version = 11; version <= kLatestSchemaVersion; ++version) {
    Result<void> done;
    switch (version) {
      case 12:
        done = run_once(connection, 12, [&] { return run_version_12(connection, password); });
        break;
      case 21:
        done = run_once(connection, 21, script(schema_sql::kVersion21));
        break;
      case 23:
        done = run_once(connection, 23, script(schema_sql::kVersion23));
        break;
      case 26:
        done = run_once(connection, 26, [&] { return exec_with_unit_factors(connection, schema_sql::kVersion26); });
        break;
      case 27:
        done = run_once(connection, 27, [&] { return exec_with_unit_factors(connection, schema_sql::kVersion27); });
        break;
      case 28:
        done = run_once(connection, 28, [&] { return run_version_28(connection); });
        break;
      case 29:
        // Deliberately outside run_once: the table, triggers and tail of this version are applied
        // at every start.
        done = run_version_29(connection);
        break;
      case 30:
        done = run_once(connection, 30, script(schema_sql::kVersion30));
        break;
      case 31:
        done = run_once(connection, 31, [&] { return run_version_31(connection); });
        break;
      case 32:
        done = run_once(connection, 32, script(schema_sql::kVersion32));
        break;
      case 33:
        done = run_once(connection, 33, script(schema_sql::kVersion33));
        break;
      case 34:
        done = run_once(connection, 34, [&] { return run_version_34(connection); });
        break;
      case 35:
        done = run_once(connection, 35, script(schema_sql::kVersion35));
        break;
      case 36:
        done = run_once(connection, 36, script(schema_sql::kVersion36));
        break;
      case 38:
        done = run_once(connection, 38, script(schema_sql::kVersion38));
        break;
      case 39:
        done = run_once(connection, 39, script(schema_sql::kVersion39));
        break;
      case 40:
        done = run_once(connection, 40, script(schema_sql::kVersion40));
        break;
      case 41:
        done = run_once(connection, 41, script(schema_sql::kVersion41));
        break;
      case 42:
        done = run_once(connection, 42, [&] { return run_version_42(connection); });
        break;
      case 43:
        done = run_once(connection, 43, script(schema_sql::kVersion43));
        break;
      default:  // versions with no work of their own are recorded so that the ledger is complete
        // Reached by 11, 13 to 20, 22, 24, 25 and 37. This branch does not consult the ledger
        // first, hence the OR IGNORE form.
        done = record_version(connection, version, true);
        break;
    }
    // Later versions are not tried after a failure.
    if (!done) return done;
  }
  return {};
}

// The order of the steps is fixed by what each of them needs: renames before definitions,
// definitions before the column checks that alter the tables, each check list before the repair
// that uses its columns, and the numbered versions last.
Result<void> run_all_steps(Connection& connection, const SeedOptions& options) {
  // One object for the whole run, so that seeding and version 12 share its stored hash.
  AdminPassword password(options);
  if (auto done = rename_legacy_tables(connection); !done) return done;
  if (auto done = connection.exec(schema_sql::kDropLegacyInspectionTriggers); !done) return done;
  if (auto done = connection.exec(schema_sql::kDefinitions); !done) return done;
  if (auto done = run_checks(connection, kChecksBeforeUsers); !done) return done;
  if (auto done = repair_users_and_seed_admin(connection, password); !done) return done;
  if (auto done = run_checks(connection, kChecksBeforeCategories); !done) return done;
  if (auto done = backfill_batch_categories(connection); !done) return done;
  if (auto done = run_checks(connection, kChecksAfterCategories); !done) return done;
  // Comes before the seeds, so that a profile carried over from an older file already bears the
  // new id when they run. Once renamed, the row no longer matches.
  if (auto done = connection.exec("UPDATE tool_inspection_profiles SET id = 'default-tool-inspection' "
                                  "WHERE id = 'default-daily-inspection'");
      !done) {
    return done;
  }
  // Comes after all three check lists, since an index can only be created on columns that exist.
  if (auto done = run_index_and_seed_script(connection); !done) return done;
  return run_versions(connection, password);
}

}  // namespace

// Counts ordinary tables of the main database only; views and temporary tables are not found, and
// the name must match in case. Since the name is a bound parameter, the SQL text is the same for
// every table and one cached statement serves all the calls.
Result<bool> table_exists(Connection& connection, std::string_view table) {
  auto stmt =
      connection.prepare_cached("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, table); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // SELECT EXISTS gives exactly one row, holding 0 or 1, so this branch only keeps the column read
  // below from running without a row.
  if (!*row) return std::unexpected(Error{SQLITE_DONE, "query returned no row"});
  auto value = stmt->column_int64(0);
  if (!value) return std::unexpected(value.error());
  return *value == 1;
}

Result<std::vector<std::string>> table_columns(Connection& connection, std::string_view table) {
  // Table names come only from this module's fixed lists, never from outside input.
  auto stmt = connection.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // In the rows of table_info, column 0 is the position and column 1 the name.
    auto name = stmt->column_text(1);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

// Compares byte for byte, case included, so wanted names have to be written exactly as the tables
// declare them.
bool column_exists(const std::vector<std::string>& columns, std::string_view column) {
  for (const std::string& name : columns) {
    if (name == column) return true;
  }
  return false;
}

// Reads schema_migrations, so that table has to exist; without it the query's error is returned
// rather than false.
Result<bool> schema_version_applied(Connection& connection, int version) {
  auto value = query_int64(connection,
                           fmt::format("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = {})", version));
  if (!value) return std::unexpected(value.error());
  return *value == 1;
}

Result<void> migrate_database(Connection& connection, const SeedOptions& options) {
  // The connection must not be in a transaction already, since SQLite does not nest BEGIN.
  // Deferred mode takes no lock yet; the first statement that reads or writes does, so a busy
  // database shows up as an error of one of the steps.
  auto transaction = connection.begin(TransactionMode::Deferred);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = run_all_steps(connection, options); !done) {
    // The guard's rollback restores the file exactly as it was before this start.
    (void)transaction->rollback();
    // The outcome of the rollback is dropped, so the caller sees why the migration failed.
    return done;
  }
  // A failed commit is returned as well, and the guard's destructor then rolls back, as it does
  // for any transaction that was not committed.
  return transaction->commit();
}

}  // namespace kestrane::db
