// Single versioned steps, exercised on a current file whose ledger is made to lack the version again.

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// The helpers work on one file: rerun brings it to the current version, changes it and starts up
// again, so that a single version meets data the test has prepared. Tests that need another
// starting point open dir.file() themselves.
class VersionStep : public ::testing::Test {
 protected:
  // Opens the file, applies `setup` and forgets `version`, then runs the start-up again.
  Connection rerun(int version, const std::string& setup) {
    {
      // The inner block ends this connection's life before the file is opened again for the second
      // start-up.
      Connection db = migrated(dir.file());
      // The setup runs before the ledger row goes. The joining semicolon is added here, so a setup
      // may leave out its last one; one that has it only produces an empty statement.
      auto done = db.exec(setup + ";DELETE FROM schema_migrations WHERE version = " + std::to_string(version));
      EXPECT_TRUE(done) << done.error().message;
    }
    return migrated(dir.file());
  }
  // SQL quote() turns NULL into the bare word NULL and puts text in single quotes, so a NULL
  // column can be told from an empty text.
  std::string quoted(Connection& db, const std::string& sql) { return text_of(db, "SELECT quote((" + sql + "))"); }

  // The path stays the same for the whole test, so a second rerun continues from what the first
  // one left in the file.
  TempDir dir;
};

TEST_F(VersionStep, SetUpDefaultCombinationLosesItsDefaultStepsOnlyBesideStepsOfItsOwn) {
  // The combination is marked as set up but has no step beyond the four defaults, so all four and
  // their schedules stay.
  Connection db = rerun(33, "UPDATE batch_combinations SET setup_completed = 1");
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_steps"), 4);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_step_schedules"), 4);

  // The right side runs before the assignment, so the first connection is still open while rerun
  // writes to the same file; it must not hold a lock then. The flag on batch_combinations is not
  // set again: this run counts on the one from the first run.
  db = rerun(33,
             "INSERT INTO batch_steps (id, combination_id, step_number, category, created_at_utc, updated_at_utc) "
             "VALUES ('own', 'default-batch-combination', 5, 'static_torque', 't', 't');"
             "UPDATE swing_batch_combinations SET setup_completed = 1");
  // Of five steps, the four defaults go and only the added one is left.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_steps"), 1);
  EXPECT_EQ(text_of(db, "SELECT id FROM batch_steps"), "own");
  // The added step has no schedule, so zero shows that the schedules of the default steps went
  // with them.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_step_schedules"), 0);
  // The legacy swing combination is set up but holds only its defaults, so it keeps them.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM swing_batch_steps"), 4);
  // The step enters itself in the ledger again, and the two reruns do not leave two rows.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM schema_migrations WHERE version = 33"), 1);
}

TEST_F(VersionStep, DefaultResetDerivesTargetsFromTheSensorOrKeepsThem) {
  // One sensor has a capacity to derive a target from; the other has zero, which gives none.
  const std::string sensor =
      "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) "
      "VALUES ('cap-100', 1, 'RQLA', '1', 100.0, 1, 't'), ('cap-0', 1, 'RQLA', '2', 0.0, 1, 't');";
  // Each profile table takes a different path: a known unit in odd case and with blanks around it,
  // a sensor without capacity, an unknown unit, and a row already set up.
  Connection db = rerun(26, sensor +
                                "UPDATE measurement_profiles SET sensor_id = 'cap-100', torque_unit = ' KGF-M ', "
                                "target_torque = 55.0;"
                                "UPDATE torque_test_profiles SET sensor_id = 'cap-0', target_torque = 55.0;"
                                "UPDATE torque_angle_profiles SET sensor_id = 'cap-100', torque_unit = 'furlong';"
                                "UPDATE dynamic_torque_profiles SET sensor_id = 'cap-100', setup_completed = 1, "
                                "precision_percent = 7.0");
  // 40 percent of 100 is 40 N·m, and divided by 9.80665 that is about 4.079 kgf·m. The 55.0
  // written by the setup is replaced.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM measurement_profiles"), 100 * 0.4 / 9.80665);
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM torque_test_profiles"), 55.0);
  // The setup leaves this target alone. Reading the unknown unit as N·m would have given 40, so
  // 30.0 means that nothing was derived.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM torque_angle_profiles"), 30.0);
  // A set-up row is left alone entirely.
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT precision_percent FROM dynamic_torque_profiles"), 7.0);
  EXPECT_DOUBLE_EQ(real_of(db, "SELECT target_torque FROM dynamic_torque_profiles"), 30.0);
}

TEST_F(VersionStep, SensorRepointingPicksTheNewestSensorAndSkipsWithoutSensors) {
  // With no sensors in the file there is nothing to point to, so even a dangling id is kept.
  Connection db = rerun(28, "UPDATE torque_test_profiles SET sensor_id = 'gone'");
  EXPECT_EQ(text_of(db, "SELECT sensor_id FROM torque_test_profiles"), "gone");

  // Both sensors have the same creation time, so this also fixes the outcome of a tie: the one
  // inserted later wins.
  db = rerun(28,
             "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
             "('first', 1, 'RQLA', '1', 10.0, 1, '2026-01-01T00:00:00.000Z'), "
             "('second', 1, 'RQLA', '2', 10.0, 1, '2026-01-01T00:00:00.000Z');"
             "UPDATE measurement_profiles SET setup_completed = 1;"
             "UPDATE batch_combinations SET setup_completed = 1;"
             "UPDATE batch_steps SET sensor_id = NULL WHERE id = 'default-batch-step-test'");
  EXPECT_EQ(text_of(db, "SELECT sensor_id FROM torque_test_profiles"), "second");
  // Joining the two columns checks them at once: the new sensor id, followed by the flag put back
  // from 1 to 0.
  EXPECT_EQ(text_of(db, "SELECT sensor_id || setup_completed FROM measurement_profiles"), "second0");
  EXPECT_EQ(int_of(db, "SELECT setup_completed FROM batch_combinations"), 0);
  // One of the four default steps had its sensor set to NULL by the setup. The other three are
  // repointed, and the one without a sensor is not given one.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_steps WHERE sensor_id = 'second'"), 3);
  EXPECT_EQ(quoted(db, "SELECT sensor_id FROM batch_steps WHERE id = 'default-batch-step-test'"), "NULL");
}

TEST_F(VersionStep, PlaceholderTextsAndDeliveredOutboxLeftoversAreClearedOnce) {
  // The three rows hold both placeholders, only the workpiece one, and a lower-case spelling that
  // must not match.
  const std::string statics =
      "INSERT INTO static_torque_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, "
      "operator_id, operator_name, workpiece_number, target_torque, actual_torque, torque_unit, condition, "
      "precision_percent, qc_status, measured_at_utc, created_at_utc, updated_at_utc, schema_version) VALUES "
      "('s-both', 1, 'local-node', 'local-workstation', 1, 'u', 'U', 'AUTO-STATIC', 1, 1, 'Nm', 'plus_minus', 5, "
      "'OK', 't', 't', 't', 3), "
      "('s-piece', 2, 'local-node', 'WS-2', 1, 'u', 'U', 'AUTO-STATIC', 1, 1, 'Nm', 'plus_minus', 5, 'OK', 't', 't', "
      "'t', 3), "
      "('s-none', 3, 'local-node', 'WS-3', 1, 'u', 'U', 'auto-static', 1, 1, 'Nm', 'plus_minus', 5, 'OK', 't', 't', "
      "'t', 3);";
  const std::string angles =
      "INSERT INTO torque_angle_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, "
      "operator_id, operator_name, workpiece_number, target_torque, target_angle, actual_torque, actual_angle, "
      "torque_unit, torque_condition, torque_precision_percent, angle_condition, angle_precision, control_mode, "
      "qc_status, measured_at_utc, created_at_utc, updated_at_utc, schema_version) VALUES "
      "('a-ws', 1, 'local-node', 'local-workstation', 1, 'u', 'U', 'AUTO-STATIC', 1, 1, 1, 1, 'Nm', 'plus_minus', 5, "
      "'greater_than', 1, 'Angle', 'OK', 't', 't', 't', 3);";
  // Version 23 is removed from the ledger here and version 38 by rerun, so both run again in the
  // same start-up.
  const std::string outbox =
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, created_at_utc, "
      "sync_state, last_error, next_retry_at_utc) VALUES "
      "('o-retry', 'e', '1', 'create', '{}', 'synced', 't', 'synced', NULL, 't2'), "
      "('o-pending', 'e', '2', 'create', '{}', 'pending', 't', 'pending', 'HTTP 500', 't3');"
      "DELETE FROM schema_migrations WHERE version = 23;";
  Connection db = rerun(38, statics + angles + outbox);

  // A lone slash means that both columns became empty texts. Had either become NULL, the whole
  // concatenation would be NULL.
  EXPECT_EQ(text_of(db,
                    "SELECT workstation_id || '/' || workpiece_number FROM static_torque_records "
                    "WHERE id = 's-both'"),
            "/");
  EXPECT_EQ(text_of(db,
                    "SELECT workstation_id || '/' || workpiece_number FROM static_torque_records "
                    "WHERE id = 's-piece'"),
            "WS-2/");
  EXPECT_EQ(text_of(db,
                    "SELECT workstation_id || '/' || workpiece_number FROM static_torque_records "
                    "WHERE id = 's-none'"),
            "WS-3/auto-static");
  // Only the workstation placeholder is cleared in torque angle records.
  EXPECT_EQ(text_of(db, "SELECT workstation_id || '/' || workpiece_number FROM torque_angle_records"), "/AUTO-STATIC");
  EXPECT_EQ(quoted(db, "SELECT next_retry_at_utc FROM sync_outbox WHERE id = 'o-retry'"), "NULL");
  // Concatenation with NULL gives NULL, so this one value proves that the undelivered row kept
  // both its error and its retry time.
  EXPECT_EQ(quoted(db, "SELECT last_error || next_retry_at_utc FROM sync_outbox WHERE id = 'o-pending'"),
            "'HTTP 500t3'");

  // Once recorded, the versions leave later placeholder texts alone.
  ASSERT_TRUE(db.exec("UPDATE torque_angle_records SET workstation_id = 'local-workstation'"));
  Connection again = migrated(dir.file());
  EXPECT_EQ(text_of(again, "SELECT workstation_id FROM torque_angle_records"), "local-workstation");
}

TEST_F(VersionStep, RegisterLayoutIsSetOnceThenLeftToTheOperator) {
  Connection db = rerun(35, "UPDATE communication_settings SET modbus_register_layout = 'ascii_split'");
  EXPECT_EQ(text_of(db, "SELECT modbus_register_layout FROM communication_settings"), "plc_binary_v2");
  ASSERT_TRUE(db.exec("UPDATE communication_settings SET modbus_register_layout = 'ascii_split'"));
  // Version 35 is in the ledger by now, so this start-up must not overwrite the choice made after
  // it ran.
  Connection again = migrated(dir.file());
  EXPECT_EQ(text_of(again, "SELECT modbus_register_layout FROM communication_settings"), "ascii_split");
}

TEST_F(VersionStep, ColumnAddingVersionFailsWhenTheColumnAlreadyExists) {
  {
    Connection db = migrated(dir.file());
    // Only the ledger row goes; the column added by version 41 stays in the table, so running the
    // step again tries to add it a second time.
    ASSERT_TRUE(db.exec("DELETE FROM schema_migrations WHERE version = 41"));
  }
  // The hash is taken while no connection is open, after the block above has ended.
  const std::string before = sha256_of(dir.file());
  // The start-up is called directly here, because the test needs its error result.
  auto db = Connection::open(dir.file());
  ASSERT_TRUE(db);
  auto failed = migrate_database(*db, seed_options());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("duplicate column name"), std::string::npos) << failed.error().message;
  // Equal hashes mean that the failed start-up left the database file unchanged byte for byte.
  EXPECT_EQ(sha256_of(dir.file()), before);
}

TEST_F(VersionStep, ExistingRevisionTriggerKeepsItsBody) {
  {
    Connection db = migrated(dir.file());
    // The replacement adds 10 per updated row, a step that makes its body recognisable. No ledger
    // row is removed, so an ordinary start-up meets the trigger.
    ASSERT_TRUE(
        db.exec("DROP TRIGGER plc_revision_batch_groups_UPDATE;"
                "CREATE TRIGGER plc_revision_batch_groups_UPDATE AFTER UPDATE ON batch_groups "
                "BEGIN UPDATE plc_settings_revision SET revision = revision + 10 WHERE id = 1; END;"));
  }
  Connection db = migrated(dir.file());
  std::int64_t before = int_of(db, "SELECT revision FROM plc_settings_revision");
  ASSERT_TRUE(db.exec("UPDATE batch_groups SET name = 'x'"));
  // SQLite fires the trigger once for each updated row, so a rise of exactly 10 also relies on
  // batch_groups holding one row.
  EXPECT_EQ(int_of(db, "SELECT revision FROM plc_settings_revision"), before + 10);
}

TEST_F(VersionStep, ExistingColumnWithAnotherDeclarationStaysAsItIs) {
  {
    auto db = Connection::open(dir.file());
    ASSERT_TRUE(db);
    // The table exists before the first start-up, with seven columns, one of them start_torque
    // declared as TEXT.
    ASSERT_TRUE(
        db->exec("CREATE TABLE static_torque_records (id TEXT PRIMARY KEY, local_sequence INTEGER NOT NULL, "
                 "workstation_id TEXT, workpiece_number TEXT, device_model TEXT, device_serial TEXT, "
                 "start_torque TEXT)"));
  }
  Connection db = migrated(dir.file());
  EXPECT_EQ(text_of(db, "SELECT type FROM pragma_table_info('static_torque_records') WHERE name = 'start_torque'"),
            "TEXT");
  // Column numbers start at 0, so the seven columns made by hand are 0 to 6 and those added by the
  // start-up begin at 7. start_torque is not among them, since it was there already.
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('static_torque_records') "
                    "WHERE cid >= 7 ORDER BY cid)"),
            "work_mode,multiplier_enabled,multiplier_ratio,display_torque_unit,sensor_tool_type,sensor_ability_nm,"
            "sensor_channel");
}

}  // namespace
}  // namespace kestrane::db::testing
