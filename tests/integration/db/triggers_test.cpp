// The behaviour that the schema's triggers and constraints give every writer: the PLC settings revision, the
// parameter-set guards, the capability detail sequence and the controller's foreign key.

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// Drives the triggers and constraints through plain SQL on a newly migrated file. GoogleTest
// builds the fixture anew for each test, so changes do not carry over from one test to the next.
// Statements that must succeed mostly go through exec, which reports the SQL and the error; where
// a refusal is expected, the tests call db.exec directly and look at its result. revision reads
// the counter that the watched tables advance, and the tests compare it before and after a change.
class SchemaTriggers : public ::testing::Test {
 protected:
  std::int64_t revision() { return int_of(db, "SELECT revision FROM plc_settings_revision WHERE id = 1"); }
  // ASSERT_TRUE needs a function returning void, and its failure leaves just this helper: the
  // calling test goes on to its next line.
  void exec(const std::string& sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  TempDir dir;
  // Declared after dir because it uses its path; members are destroyed in reverse order, so the
  // connection goes before the directory object.
  Connection db = migrated(dir.file());
};

constexpr const char* kInsertSensor =
    "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) "
    "VALUES ('s1', 3, 'RQLA', '1223629', 50.0, 1, '2026-01-01T00:00:00.000Z')";

TEST_F(SchemaTriggers, RevisionAdvancesOncePerWatchedRowChange) {
  // Inserted before the loop so that its own advance falls outside the cases; they use the row
  // until the last one deletes it.
  exec(kInsertSensor);
  struct Case {
    const char* what;
    const char* sql;
    // Counts watched rows, not statements: three steps in one UPDATE give 3, while the three rows
    // of double_force_settings give 0.
    int advance;
  };
  // The order matters, as the cases share one file. A measurement profile advances the revision
  // even on an update that keeps the value, but a sensor serial set to itself gives 0, and so do
  // battery reports and schedule counters.
  const Case cases[] = {
      {"profile update", "UPDATE measurement_profiles SET precision_percent = 7.0", 1},
      {"profile update without a change", "UPDATE measurement_profiles SET name = name", 1},
      {"torque factor insert",
       "INSERT INTO torque_factor_settings VALUES ('tf', 'n', 't', 's', 'b', 'g', 'j', 0.0, 0, 1.0, 1.0, 1.1, "
       "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
       1},
      {"global multiplier update", "UPDATE global_double_force_setting SET status = 'On'", 1},
      {"three batch steps in one statement",
       "UPDATE batch_steps SET torque_precision = torque_precision "
       "WHERE id IN ('default-batch-step-static', 'default-batch-step-angle', "
       "'default-batch-step-test')",
       3},
      {"tool inspection profile delete", "DELETE FROM tool_inspection_profiles", 1},
      {"sensor battery report", "UPDATE sensors SET last_battery_percent = 80 WHERE id = 's1'", 0},
      {"sensor channel change", "UPDATE sensors SET channel = 4 WHERE id = 's1'", 1},
      {"sensor serial to the same value", "UPDATE sensors SET serial = serial WHERE id = 's1'", 0},
      {"schedule progress counters",
       "UPDATE batch_step_schedules SET detected_count = detected_count + 1, nok_count = 2, rehit_count = 1, "
       "updated_at_utc = 'x' WHERE id = 'default-batch-schedule-static'",
       0},
      {"schedule expected count",
       "UPDATE batch_step_schedules SET expected_count = 5 "
       "WHERE id = 'default-batch-schedule-static'",
       1},
      {"schedule delete", "DELETE FROM batch_step_schedules WHERE id = 'default-batch-schedule-test'", 1},
      {"multiplier segment (not watched)", "UPDATE double_force_settings SET status = 'On'", 0},
      {"communication settings (not watched)", "UPDATE communication_settings SET modbus_tcp_port = 1503", 0},
      {"batch category (not watched)",
       "INSERT INTO batch_categories VALUES ('c1', 'cat', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')", 0},
      {"legacy swing profile (not watched)", "UPDATE swing_torque_wrench_profiles SET target_torque = 31.0", 0},
      {"sensor delete", "DELETE FROM sensors WHERE id = 's1'", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t before = revision();
    exec(c.sql);
    EXPECT_EQ(revision(), before + c.advance);
  }
}

TEST_F(SchemaTriggers, RevisionWrapsToOneAndNeverGoesOutOfRange) {
  // 4294967295 is 2^32 - 1, the top of an unsigned 32-bit range. From 4294967294 the first group
  // update reaches it and the second goes to 1, passing over 0.
  exec("UPDATE plc_settings_revision SET revision = 4294967294 WHERE id = 1");
  exec("UPDATE batch_groups SET name = 'g1'");
  EXPECT_EQ(revision(), 4294967295);
  exec("UPDATE batch_groups SET name = 'g2'");
  EXPECT_EQ(revision(), 1);
  EXPECT_FALSE(db.exec("UPDATE plc_settings_revision SET revision = 0 WHERE id = 1"));
  // 5 lies within the range, so this refusal is about the second row: the table holds id 1 alone.
  EXPECT_FALSE(db.exec("INSERT INTO plc_settings_revision (id, revision) VALUES (2, 5)"));
}

TEST_F(SchemaTriggers, RolledBackChangeLeavesTheRevision) {
  std::int64_t before = revision();
  {
    // Never committed, so leaving the scope rolls back the profile change together with the
    // trigger's update of the counter.
    auto transaction = db.begin();
    ASSERT_TRUE(transaction);
    exec("UPDATE measurement_profiles SET precision_percent = 3.0");
    EXPECT_EQ(revision(), before + 1);
  }
  EXPECT_EQ(revision(), before);
}

TEST_F(SchemaTriggers, ParameterSetGuardsRefuseOutOfRangeIds) {
  // pset goes into the SQL as raw text, so NULL arrives as a real NULL and not as a word.
  auto insert = [&](const std::string& id, const std::string& pset) {
    return db.exec(
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, "
        "completion_action, created_at_utc, updated_at_utc, pset_id) VALUES ('" +
        id + "', 'default-batch-group', 'W', 2, 'n', 'stop', 't', 't', " + pset + ")");
  };
  // The accepted ids are 2 and 999, as the seeded default combination already holds 1.
  EXPECT_TRUE(insert("low", "2"));
  EXPECT_TRUE(insert("high", "999"));
  for (const char* bad : {"0", "1000", "NULL", "-1"}) {
    SCOPED_TRACE(bad);
    auto refused = insert(std::string("bad") + bad, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "pset_id_out_of_range");
    EXPECT_EQ(int_of(db, std::string("SELECT COUNT(*) FROM batch_combinations WHERE id = 'bad") + bad + "'"), 0);

    auto update = db.exec(std::string("UPDATE batch_combinations SET pset_id = ") + bad + " WHERE id = 'low'");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, "pset_id_out_of_range");
    EXPECT_EQ(int_of(db, "SELECT pset_id FROM batch_combinations WHERE id = 'low'"), 2);
  }
  // A second combination on a used id breaks the unique index, not the guard.
  auto duplicate = insert("dup", "999");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().primary_code(), 19);  // SQLITE_CONSTRAINT
  // An update that does not set the id never fires the guard.
  EXPECT_TRUE(db.exec("UPDATE batch_combinations SET name = 'renamed' WHERE id = 'low'"));
}

TEST_F(SchemaTriggers, CapabilityDetailsAreNumberedAndNumbersAreNeverReused) {
  auto insert_detail = [&](const std::string& id) {
    exec(
        "INSERT INTO tool_inspection_details (id, profile_id, result_id, captured_at, target_torque, actual_torque, "
        "qc_status, condition, precision_percent, tool_type, source_mode, operator_id, operator_name, "
        "created_at_utc, updated_at_utc, schema_version) VALUES ('" +
        id +
        "', 'any-profile', 'any-result', 't', 10.0, 10.1, 'OK', '+ -', 5.0, 'Pulse', 'static', 'u', 'n', 't', "
        "'t', 3)");
  };
  insert_detail("d1");
  insert_detail("d2");
  insert_detail("d3");
  exec("DELETE FROM tool_inspection_details WHERE id = 'd2'");
  // Two details are left and numbers up to 3 are spent. Counting rows would give 2 + 1 = 3 and
  // clash with d3; d4 gets 4.
  insert_detail("d4");
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id='d1'"), 1);
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id='d3'"), 3);
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id='d4'"), 4);
  // The deleted detail keeps its number.
  EXPECT_EQ(int_of(db, "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id='d2'"), 2);
}

TEST_F(SchemaTriggers, DeletingTheActiveCombinationClearsTheControllerReference) {
  exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'default-batch-combination' WHERE id = 1");
  EXPECT_FALSE(db.exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'no-such' WHERE id = 1"));
  exec("DELETE FROM batch_combinations WHERE id = 'default-batch-combination'");
  // The delete empties the reference and neither fails nor takes the controller's row with it.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM controller_runtime_state"), 1);
  EXPECT_EQ(text_of(db, "SELECT active_batch_combination_id FROM controller_runtime_state WHERE id = 1"), "<NULL>");
}

TEST_F(SchemaTriggers, ActiveFaultIsUniquePerSensorAndCode) {
  const std::string insert =
      "INSERT INTO sensor_fault_events (id, sensor_id, sensor_serial, sensor_model, sensor_channel, fault_code, "
      "message, stops_work, occurred_at_utc, cleared_at_utc) VALUES ";
  exec(insert + "('f1', 's1', '1', 'RQLA', 1, 'low_battery', 'm', 0, 't', 't2')");
  exec(insert + "('f2', 's1', '1', 'RQLA', 1, 'low_battery', 'm', 0, 't', NULL)");
  // f1 is cleared and f2 still active, so f3 would be a second active one. f4 carries a cleared
  // time and is accepted, so the rule covers rows with a NULL cleared_at_utc.
  EXPECT_FALSE(db.exec(insert + "('f3', 's1', '1', 'RQLA', 1, 'low_battery', 'm', 0, 't', NULL)"));
  exec(insert + "('f4', 's1', '1', 'RQLA', 1, 'low_battery', 'm', 0, 't', 't3')");
}

}  // namespace
}  // namespace kestrane::db::testing
