// Files in the layouts of earlier releases, built by the fixture scripts in tests/fixtures/db, migrated by the real
// start-up path to the current version.

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// Takes the oldest fixture through the whole migration in one go, then checks the schema, single
// values, derived numbers and generated ids, and finally that a second start changes nothing.
TEST(LegacyLayout, EarlyFileWithDailyInspectionTablesReachesTheCurrentVersion) {
  TempDir dir;
  load_fixture(dir.file(), "layout_v11_daily_inspection.sql");
  // Held by pointer so that the connection can be closed in the middle of the test, before the
  // file is dumped. The reference db must not be used after that reset.
  auto holder = std::make_unique<Connection>(migrated(dir.file()));
  Connection& db = *holder;

  // The version 33 fixture further down must reach the same 43 rows, so the count does not depend
  // on where a file started. A new migration changes both expectations.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM schema_migrations"), 43);
  // sqlite_master also lists indexes and triggers, so this catches leftovers of the old names in
  // any kind of object, not only tables.
  EXPECT_EQ(int_of(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'daily_inspection%' "
                   "OR name LIKE 'plc_revision_daily%' OR name = 'ux_sync_outbox_entity_operation'"),
            0);
  // SQLite's own tables, whose names start with sqlite_, are left out. This total and the trigger
  // total below must be adjusted whenever the schema gains or loses one.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 60);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 39);
  // Triggers advanced the revision only from the start's version 29 on: four numbered combinations and two
  // normalised sensors.
  EXPECT_EQ(int_of(db, "SELECT revision FROM plc_settings_revision"), 11);

  // The value is written as SQLite's quote() prints it, so the type is checked too: 12.0 is a real
  // and 0 an integer, '' is an empty text and a bare NULL is no value.
  struct Case {
    const char* table;
    const char* id;
    const char* column;
    const char* value;
  };
  // Expected serials are the decimal form of hexadecimal ones: 0x12345678 is 305419896, 0x1A2B3C4D
  // is 439041101 and 0x0012ABCD is 1223629. '0012ABCG' contains a G, so it is no hexadecimal
  // number and is expected unchanged. In rewritten payloads the keys are sorted at each level, but
  // arrays keep their order ([2,1]) and numbers their spelling (12 beside 12.0). A payload that
  // does not parse, such as 'not json {', has to survive as it is.
  const Case cases[] = {
      // Renamed tables keep their rows; the old default profile id and its data move to the current id.
      {"tool_inspection_profiles", "default-tool-inspection", "tool_code", "''"},
      {"tool_inspection_profiles", "default-tool-inspection", "tool_type", "'Pulse'"},
      {"tool_inspection_profiles", "default-tool-inspection", "target_torque", "12.0"},
      {"tool_inspection_profiles", "default-tool-inspection", "target30", "12.0"},
      {"tool_inspection_profiles", "default-tool-inspection", "sensor_id", "'s-hex'"},
      {"tool_inspection_profiles", "default-tool-inspection", "inspection_mode", "'torque_sensor'"},
      {"tool_inspection_results", "res-1", "profile_id", "'default-tool-inspection'"},
      {"tool_inspection_results", "res-1", "torque_unit", "'Nm'"},
      {"tool_inspection_details", "d-1", "profile_id", "'default-tool-inspection'"},
      {"tool_inspection_details", "d-1", "model", "'RQLA'"},
      {"tool_inspection_details", "d-1", "serial", "'439041101'"},
      {"tool_inspection_details", "d-2", "model", "NULL"},
      {"tool_inspection_details", "d-2", "serial", "'0012ABCG'"},
      // Users: times repaired, the administrator's digest replaced once, overrides empty.
      {"users", "u-2", "updated_at_utc", "'2024-02-01T00:00:00.000Z'"},
      {"users", "u-2", "capability_overrides", "'{}'"},
      {"users", "u-2", "permission", "'[C]'"},
      // Sensors: the default capacity repaired, identities normalised, tool types added.
      {"sensors", "default-sensor-1", "ability", "100.0"},
      {"sensors", "default-sensor-1", "serial", "'DEFAULT-0001'"},
      {"sensors", "sensor-12345678", "model", "'RQLB'"},
      {"sensors", "sensor-12345678", "serial", "'305419896'"},
      {"sensors", "sensor-12345678", "tool_type", "0"},
      {"sensors", "s-hex", "serial", "'1223629'"},
      {"sensors", "s-hex", "model", "'RVN-K400'"},
      // The default static profile: renamed, reset, and its target derived from its sensor (100 N·m, kgf-m).
      {"measurement_profiles", "default-static-torque", "name", "'預設扭矩扳手'"},
      {"measurement_profiles", "default-static-torque", "precision_percent", "10.0"},
      {"measurement_profiles", "default-static-torque", "condition", "'plus_minus'"},
      // Records: placeholder texts cleared, serials rewritten only where they are hexadecimal or aliased.
      {"static_torque_records", "rec-1", "workstation_id", "''"},
      {"static_torque_records", "rec-1", "workpiece_number", "''"},
      {"static_torque_records", "rec-1", "device_serial", "'305419896'"},
      {"static_torque_records", "rec-1", "work_mode", "'peak'"},
      {"static_torque_records", "rec-2", "workstation_id", "'WS-7'"},
      {"static_torque_records", "rec-2", "device_serial", "'87654321'"},
      // Outbox: payloads of unsent rows rewritten in compact sorted form, others byte for byte as stored.
      {"sync_outbox", "o-1", "payload_json",
       "'{\"device_model\":\"RQLC\",\"device_serial\":\"1223629\",\"id\":\"rec-1\",\"nested\":{\"a\":[2,1],\"z\":1},"
       "\"sensor_tool_type\":12}'"},
      {"sync_outbox", "o-2", "payload_json",
       "'{\"device_model\":\"RQLB\",\"device_serial\":\"305419896\",\"sensor_tool_type\":12.0}'"},
      {"sync_outbox", "o-2", "last_error", "'HTTP 500'"},
      {"sync_outbox", "o-3", "payload_json", "'not json {'"},
      {"sync_outbox", "o-4", "payload_json", "'{\"b\": 1,  \"a\": \"x\"}'"},
      {"sync_outbox", "o-5", "payload_json", "'{\"device_serial\": \"0012ABCD\"}'"},
      {"sync_outbox", "o-5", "last_error", "NULL"},
      {"sync_outbox", "o-5", "next_retry_at_utc", "NULL"},
      {"sync_outbox", "o-1", "target_kind", "'mysql'"},
      {"sync_outbox", "o-1", "claim_generation", "0"},
      // Batch: categories backfilled by trimmed name, defaults reset, parameter-set ids by age then id.
      {"batch_groups", "default-batch-group", "name", "''"},
      {"batch_combinations", "default-batch-combination", "name", "''"},
      {"batch_combinations", "default-batch-combination", "pset_id", "1"},
      {"batch_combinations", "k1", "pset_id", "2"},
      {"batch_combinations", "k2", "pset_id", "3"},
      {"batch_combinations", "k3", "pset_id", "4"},
      {"batch_combinations", "k3", "category_id", "NULL"},
      {"batch_steps", "default-batch-step-angle", "angle_condition", "'greater_than'"},
      {"batch_steps", "default-batch-step-angle", "target_angle", "1.0"},
      {"batch_steps", "default-batch-step-angle", "torque_precision", "10.0"},
      {"batch_steps", "k1-test", "start_torque", "50.0"},
      {"batch_steps", "k1-test", "target_torque", "30.0"},
      {"batch_steps", "k2-static", "sensor_id", "'s-hex'"},
      {"batch_steps", "k2-static", "start_torque", "NULL"},
      // Communication settings: renamed, layout set once, Open Protocol columns added with their defaults.
      {"communication_settings", "default-communication-settings", "profile_name", "'預設通訊設定'"},
      {"communication_settings", "default-communication-settings", "modbus_register_layout", "'plc_binary_v2'"},
      {"communication_settings", "default-communication-settings", "modbus_tcp_port", "502"},
      {"communication_settings", "default-communication-settings", "open_protocol_port", "4545"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the check itself is the same line for the whole
    // table.
    SCOPED_TRACE(std::string(c.table) + "." + c.id + "." + c.column);
    // The id is pasted into the SQL between single quotes, so ids in the table must not contain
    // one. A stored NULL reads as NULL, which differs from the <NULL> that text_of returns when it
    // gets no value. EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(quoted(db, c.table, c.id, c.column), c.value);
  }

  // 40 percent of the sensor's 100 N·m, converted to kgf-m: 40 / 9.80665 = 4.0788... The query has
  // no WHERE clause and real_of reads just the first row, so it relies on the table holding a
  // single profile.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM measurement_profiles"), 4.078864851911713);
  // The lower limit lies 10 percent under the target30 of 12.0 checked above, which gives 10.8.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT lower_specification30 FROM tool_inspection_profiles"), 12.0 * 0.9);
  // 250 * 0.2 is 50 N·m, and dividing by 1.3558179483314 N·m per foot-pound gives about 36.88. The
  // expectation is written as a formula because EXPECT_DOUBLE_EQ tolerates only a few units in the
  // last place.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT start_torque FROM batch_steps WHERE id = 'default-batch-step-angle'"),
                   250 * 0.2 / 1.3558179483314);
  // The target is twice the start torque: 100 N·m, or about 73.76 foot-pounds.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM batch_steps WHERE id = 'default-batch-step-angle'"),
                   250 * 0.4 / 1.3558179483314);

  // Argon2id digests carry a salt, so the text cannot be compared with a constant. The prefix
  // shows which scheme is stored, and verifying the password shows that the digest belongs to the
  // supplied one.
  std::string admin = text_of(db, "SELECT password_hash FROM users WHERE id = 'legacy-default-admin'");
  EXPECT_TRUE(admin.starts_with("$argon2id$")) << admin;
  EXPECT_TRUE(kestrane::auth::verify_password(admin, kTestAdminPassword));

  // One category serves both k1 and k2, while k3 has none, as its NULL category_id in the table
  // above shows.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_categories"), 1);
  EXPECT_EQ(text_of(db, "SELECT name FROM batch_categories"), "Wheels");
  // The inner join drops combinations whose category_id is NULL or points to no row, so a count of
  // 2 means both references resolve.
  EXPECT_EQ(int_of(db,
                   "SELECT COUNT(*) FROM batch_combinations c JOIN batch_categories k ON k.id = c.category_id "
                   "WHERE c.id IN ('k1', 'k2')"),
            2);
  // Checks for a lower-case version 4 UUID. In GLOB a star matches any run of characters, so the
  // pattern alone is loose: the length and the 4 at position 15 pin the layout, [89ab] covers the
  // variant digit, and the comparison with lower(id) rules out capitals that a star would let
  // through.
  EXPECT_EQ(int_of(db,
                   "SELECT COUNT(*) FROM batch_categories WHERE length(id) = 36 AND substr(id, 15, 1) = '4' "
                   "AND id GLOB '[0-9a-f]*-[0-9a-f]*-4*-[89ab]*-[0-9a-f]*' AND id = lower(id)"),
            1);
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id = 'd-1'"), 1);
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id = 'd-2'"), 2);

  // The next start finds nothing more to do.
  holder.reset();
  // Taken after the first connection is closed. The dump compares schema and rows as text, so it
  // also covers the administrator's digest: hashing the password again would bring a new salt and
  // make the dumps differ.
  std::string before = dump(dir.file());
  { Connection again = migrated(dir.file()); }
  // The braces around the second start close its connection before this dump is taken.
  EXPECT_EQ(dump(dir.file()), before);
}

// Starts from a file whose combinations have no parameter-set ids yet and checks the numbers given
// to them, then the records and the controller state that go with them.
TEST(LegacyLayout, ParameterSetIdsFollowAgeThenIdAndRecordsFollowTheirCombination) {
  TempDir dir;
  load_fixture(dir.file(), "layout_v30_parameter_sets.sql");
  Connection db = migrated(dir.file());
  // The ids run from 1 without gaps. The default combination gets no special place here and comes
  // last with 4, unlike in the first test, where it is numbered 1.
  EXPECT_EQ(quoted(db, "batch_combinations", "a", "pset_id"), "1");
  EXPECT_EQ(quoted(db, "batch_combinations", "b", "pset_id"), "2");
  EXPECT_EQ(quoted(db, "batch_combinations", "c", "pset_id"), "3");
  EXPECT_EQ(quoted(db, "batch_combinations", "default-batch-combination", "pset_id"), "4");
  // 3 is the number given to combination c above. A record can also end without one, as r-2 does.
  EXPECT_EQ(quoted(db, "batch_operation_records", "r-1", "pset_id"), "3");
  EXPECT_EQ(quoted(db, "batch_operation_records", "r-2", "pset_id"), "NULL");
  EXPECT_EQ(quoted(db, "batch_operation_records", "r-1", "batch_no"), "NULL");
  // In SQLite, joining NULL with || makes the whole result NULL. Wrapping the active id in quote()
  // turns it into the text NULL, so the other three columns stay visible.
  EXPECT_EQ(text_of(db,
                    "SELECT quote(active_batch_combination_id) || ',' || data_sequence || ',' || "
                    "result_sequence || ',' || tool_locked FROM controller_runtime_state"),
            "NULL,1,0,0");
  // Numbering four combinations advanced the stored revision four times.
  EXPECT_EQ(int_of(db, "SELECT revision FROM plc_settings_revision"), 11);
  // An old digest stays until its owner logs in.
  EXPECT_EQ(quoted(db, "users", "u-1", "password_hash"),
            "'sha256:5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8'");
}

// A file holding both the old and the new results table is ambiguous, so the start must fail and
// undo what it had already done. Only the results pair collides: the profiles table exists under
// its old name alone, so its rename succeeds first and there is something to roll back.
TEST(LegacyLayout, BothOldAndNewTableNamesRefuseToStart) {
  TempDir dir;
  {
    // The block closes this connection before the file is hashed, so the hash covers the finished
    // setup.
    auto db = Connection::open(dir.file());
    ASSERT_TRUE(db);
    // The two results tables hold different rows, r-old and r-new, so choosing either one would
    // lose data.
    ASSERT_TRUE(
        db->exec("CREATE TABLE daily_inspection_profiles (id TEXT PRIMARY KEY, tool_code TEXT);"
                 "INSERT INTO daily_inspection_profiles VALUES ('p', 'T');"
                 "CREATE TABLE daily_inspection_results (id TEXT PRIMARY KEY, profile_id TEXT);"
                 "INSERT INTO daily_inspection_results VALUES ('r-old', 'p');"
                 "CREATE TABLE tool_inspection_results (id TEXT PRIMARY KEY, profile_id TEXT);"
                 "INSERT INTO tool_inspection_results VALUES ('r-new', 'p');"));
  }
  const std::string before = sha256_of(dir.file());
  auto db = Connection::open(dir.file());
  ASSERT_TRUE(db);
  // Called directly because the migrated() helper treats an error as a test failure.
  auto failed = migrate_database(*db, seed_options());
  ASSERT_FALSE(failed);
  // The whole message is compared, as it has to name both tables for the person who must sort the
  // file out.
  EXPECT_EQ(failed.error().message,
            "both daily_inspection_results and tool_inspection_results exist; refusing to merge data");
  EXPECT_EQ(failed.error().code, 1);  // SQLITE_ERROR
  // The first pair, renamed earlier in the same run, is back under its old name.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM daily_inspection_profiles"), 1);
  // Together with the count above, this shows that the rename was undone and not merely copied
  // back. Both queries use the connection on which the migration failed, so it must remain usable.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tool_inspection_profiles'"), 0);
  // Compares bytes rather than a dump, so even a change that leaves the rows alike would be
  // noticed.
  EXPECT_EQ(sha256_of(dir.file()), before);
}

// The file is already current when it gets a second profile under the old default id. The failure
// therefore shows that moving the old id to the new one is attempted on a later start too, where
// it collides with the existing default row.
TEST(LegacyLayout, OldAndNewDefaultInspectionProfileStopTheStart) {
  TempDir dir;
  {
    Connection first = migrated(dir.file());
    // Copies the default profile with only the id replaced. INSERT names no columns, so the SELECT
    // must supply every column in the table's own order, and a column added to the table has to be
    // added here as well.
    ASSERT_TRUE(
        first.exec("INSERT INTO tool_inspection_profiles SELECT 'default-daily-inspection', "
                   "workstation, tool_code, inspection_mode, torque_slope_source, sample_count, "
                   "cpk_sample_window, target_torque, torque_unit, sensor_id, condition, precision_percent, "
                   "tool_type, target5, condition5, precision5, target30, condition30, precision30, "
                   "cpk_value5, cpk_value30, cmk_value5, cmk_value30, lower_specification5, "
                   "upper_specification5, specification_center5, lower_specification30, "
                   "upper_specification30, specification_center30, revise_enabled, revise_rql, "
                   "revise_measured, revise_slope, created_at_utc, updated_at_utc, setup_completed, "
                   "work_time_reminder_enabled, work_time_seconds FROM tool_inspection_profiles"));
  }
  const std::string before = sha256_of(dir.file());
  auto db = Connection::open(dir.file());
  ASSERT_TRUE(db);
  auto failed = migrate_database(*db, seed_options());
  ASSERT_FALSE(failed);
  // The primary code is checked because SQLite may report a more detailed one: a primary key
  // conflict is 1555, whose low byte is 19.
  EXPECT_EQ(failed.error().primary_code(), 19);  // SQLITE_CONSTRAINT
  EXPECT_EQ(sha256_of(dir.file()), before);
}

}  // namespace
}  // namespace kestrane::db::testing

namespace kestrane::db::testing {
namespace {

// The fixture needs its administrator's digest replaced, which cannot be done without a password.
// The start must stop and leave the file alone instead of continuing with the old digest.
TEST(LegacyLayout, OriginalAdministratorResetNeedsTheSuppliedPassword) {
  TempDir dir;
  load_fixture(dir.file(), "layout_v11_daily_inspection.sql");
  const std::string before = sha256_of(dir.file());
  // open_database takes the directory, not the file, and its error is a plain string, unlike the
  // error object of migrate_database.
  auto opened = open_database(dir.path(), seed_options(std::nullopt));
  ASSERT_FALSE(opened);
  // Looks for the variable's name and the reason separately, so the rest of the wording may change
  // without breaking the test.
  EXPECT_NE(opened.error().find("KESTRANE_INITIAL_ADMIN_PASSWORD"), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("original administrator"), std::string::npos) << opened.error();
  // Same bytes as before, so none of the migration steps may stay behind when the password is
  // absent.
  EXPECT_EQ(sha256_of(dir.file()), before);
}

}  // namespace
}  // namespace kestrane::db::testing

namespace kestrane::db::testing {
namespace {

// Starts from a file that already has parameter-set ids, so existing numbers and controller state
// must be respected while sensor identities are brought to one form in every place that stores
// them.
TEST(LegacyLayout, NumberedFileGetsItsDefaultCombinationAndCanonicalSensorIdentities) {
  TempDir dir;
  load_fixture(dir.file(), "layout_v33_sensor_identities.sql");
  // Users exist, so no password is needed.
  Connection db = migrated(dir.file(), seed_options(std::nullopt));
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM schema_migrations"), 43);
  // The missing default combination comes back on the lowest free parameter-set id instead of stopping the start.
  EXPECT_EQ(quoted(db, "batch_combinations", "default-batch-combination", "pset_id"), "2");
  // The stored controller state is kept.
  EXPECT_EQ(text_of(db,
                    "SELECT active_batch_combination_id || ',' || data_sequence || ',' || tool_locked "
                    "FROM controller_runtime_state"),
            "y,9,1");

  // The hexadecimal serial 1A2B3C4D is 439041101 in decimal. The battery level read below belongs
  // to the same row and must come through the identity change.
  EXPECT_EQ(quoted(db, "sensors", "sensor-1A2B3C4D", "model"), "'RQLA'");
  EXPECT_EQ(quoted(db, "sensors", "sensor-1A2B3C4D", "serial"), "'439041101'");
  EXPECT_EQ(quoted(db, "sensors", "sensor-1A2B3C4D", "last_battery_percent"), "80");
  EXPECT_EQ(quoted(db, "sensors", "s-decimal", "model"), "'RQLC'");
  EXPECT_EQ(quoted(db, "sensors", "s-decimal", "serial"), "'305419896'");
  // Fault events store their own copy of model and serial, so they have to end with the same
  // identity as the sensor or they would no longer match it.
  EXPECT_EQ(quoted(db, "sensor_fault_events", "f-1", "sensor_model"), "'RQLA'");
  EXPECT_EQ(quoted(db, "sensor_fault_events", "f-1", "sensor_serial"), "'439041101'");
  EXPECT_EQ(text_of(db, "SELECT payload_json FROM sync_outbox WHERE id = 'q-1'"),
            R"({"message":"電池電量低","sensor_model":"RQLA","sensor_serial":"439041101"})");
  // Shows that a row in state in_progress has its payload rewritten too, and that it comes out
  // still claimed, with its attempt count and its own target kind.
  EXPECT_EQ(text_of(db,
                    "SELECT sync_state || ',' || attempt_count || ',' || target_kind FROM sync_outbox "
                    "WHERE id = 'q-1'"),
            "in_progress,2,mssql");
  // Valid JSON, but an array, so it has no device fields to change. The blanks after the commas
  // show that it was not reformatted, since the compact form would be [1,2,3].
  EXPECT_EQ(text_of(db, "SELECT payload_json FROM sync_outbox WHERE id = 'q-2'"), "[1, 2, 3]");
}

}  // namespace
}  // namespace kestrane::db::testing
