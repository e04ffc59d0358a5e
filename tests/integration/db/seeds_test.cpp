// The rows a first start writes into an empty file, and how later starts treat them.

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// Pins the rows that a start writes into an empty file, and what later starts restore, adjust or
// leave alone. Each Expected entry names one cell by table, row id and column; the first test
// reads these cells through quoted and then compares row counts per table. The tests on later
// starts first change the file through one connection, let it close at the end of its scope, and
// then call migrated on the same path, so what they read afterwards is the work of the new start
// on those changes.
struct Expected {
  const char* table;
  const char* id;
  const char* column;
  // quote() keeps the storage classes apart: 20 is an integer, 30.0 a real, 'Nm' a text with its
  // quotes, and NULL stands bare. A column that changed from real to integer would thus fail even
  // with an equal number.
  const char* value;  // as quote() gives it
};

// The default rows after the first start: seeded values as later steps of the same start leave them.
const Expected kFirstStartValues[] = {
    {"measurement_profiles", "default-static-torque", "name", "'預設扭矩扳手'"},
    {"measurement_profiles", "default-static-torque", "target_torque", "100.0"},
    {"measurement_profiles", "default-static-torque", "precision_percent", "10.0"},
    {"measurement_profiles", "default-static-torque", "workstation", "''"},
    {"measurement_profiles", "default-static-torque", "sensor_id", "'default-sensor-1'"},
    {"measurement_profiles", "default-static-torque", "local_torque_ratio", "NULL"},
    {"measurement_profiles", "default-static-torque", "setup_completed", "0"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "name", "'預設動力工具'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "workstation", "''"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "workpiece_number", "''"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "target_torque", "30.0"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "torque_unit", "'Nm'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "condition", "'plus_minus'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "precision_percent", "10.0"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "detection_mode", "'max'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "tool_type", "'Pulse'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "pulse_threshold", "20"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "time_condition", "'Off'"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "time_precision_seconds", "3.0"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "batch_count", "1"},
    {"dynamic_torque_profiles", "default-dynamic-torque", "multiplier_ratio", "1.0"},
    {"torque_angle_profiles", "default-torque-angle", "torque_precision_percent", "10.0"},
    {"torque_angle_profiles", "default-torque-angle", "target_angle", "1.0"},
    {"torque_angle_profiles", "default-torque-angle", "angle_precision", "10.0"},
    {"torque_angle_profiles", "default-torque-angle", "angle_condition", "'greater_than'"},
    {"torque_angle_profiles", "default-torque-angle", "start_torque", "5.0"},
    {"torque_angle_profiles", "default-torque-angle", "target_torque", "30.0"},
    {"torque_angle_profiles", "default-torque-angle", "combination_no", "NULL"},
    {"torque_test_profiles", "default-torque-test", "name", "'預設扭矩量測'"},
    {"torque_test_profiles", "default-torque-test", "precision_percent", "10.0"},
    {"torque_test_profiles", "default-torque-test", "target_angle", "1.0"},
    {"torque_test_profiles", "default-torque-test", "multiplier", "1.0"},
    {"swing_torque_wrench_profiles", "default-swing-torque-wrench", "workstation", "'WS-01'"},
    {"swing_torque_wrench_profiles", "default-swing-torque-wrench", "work_mode", "'follow'"},
    {"swing_torque_angle_profiles", "default-swing-torque-angle", "name", "'預設擺動式傳感器 扭矩 & 角度'"},
    {"swing_torque_angle_profiles", "default-swing-torque-angle", "angle_condition", "'+ -'"},
    {"swing_torque_test_profiles", "default-swing-torque-test", "target_angle", "90.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "workstation", "''"},
    {"tool_inspection_profiles", "default-tool-inspection", "tool_code", "''"},
    {"tool_inspection_profiles", "default-tool-inspection", "precision_percent", "10.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "precision30", "10.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "tool_type", "'Pulse'"},
    {"tool_inspection_profiles", "default-tool-inspection", "target30", "10.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "specification_center30", "10.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "lower_specification30", "9.0"},
    {"tool_inspection_profiles", "default-tool-inspection", "condition", "'+ -'"},
    {"tool_inspection_profiles", "default-tool-inspection", "sample_count", "30"},
    {"double_force_settings", "double-force-segment-2", "segment", "2"},
    {"double_force_settings", "double-force-segment-3", "effectiveness_ratio3", "1.0"},
    {"global_double_force_setting", "global-sensor", "effectiveness_ratio1", "100.0"},
    {"global_double_force_setting", "global-sensor", "segment", "0"},
    {"batch_groups", "default-batch-group", "work_serial", "''"},
    {"batch_groups", "default-batch-group", "name", "''"},
    {"batch_combinations", "default-batch-combination", "work_serial", "''"},
    {"batch_combinations", "default-batch-combination", "name", "''"},
    {"batch_combinations", "default-batch-combination", "pset_id", "1"},
    {"batch_combinations", "default-batch-combination", "completion_action", "'cycle'"},
    {"batch_steps", "default-batch-step-static", "torque_precision", "10.0"},
    {"batch_steps", "default-batch-step-static", "target_torque", "100.0"},
    {"batch_steps", "default-batch-step-static", "target_angle", "NULL"},
    {"batch_steps", "default-batch-step-angle", "target_angle", "1.0"},
    {"batch_steps", "default-batch-step-angle", "angle_precision", "10.0"},
    {"batch_steps", "default-batch-step-angle", "start_torque", "NULL"},
    {"batch_steps", "default-batch-step-test", "target_angle", "1.0"},
    {"batch_steps", "default-batch-step-test", "angle_precision", "NULL"},
    {"batch_steps", "default-batch-step-dynamic", "pulse_threshold", "20"},
    {"batch_steps", "default-batch-step-dynamic", "time_condition", "'Off'"},
    {"batch_steps", "default-batch-step-dynamic", "tool_type", "'Hydraulic'"},
    {"batch_step_schedules", "default-batch-schedule-angle", "step_id", "'default-batch-step-angle'"},
    {"batch_step_schedules", "default-batch-schedule-angle", "expected_count", "1"},
    {"swing_batch_combinations", "default-swing-batch-combination", "work_serial", "'SWING-DEFAULT'"},
    {"swing_batch_steps", "default-swing-batch-step-dynamic", "tool_type", "'Impact'"},
    {"swing_batch_steps", "default-swing-batch-step-angle", "angle_precision", "10.0"},
    {"communication_settings", "default-communication-settings", "profile_name", "'預設通訊設定'"},
    {"communication_settings", "default-communication-settings", "modbus_register_layout", "'plc_binary_v2'"},
    {"communication_settings", "default-communication-settings", "modbus_tcp_port", "1502"},
    {"communication_settings", "default-communication-settings", "modbus_rtu_response_timeout_ms", "60000"},
    {"communication_settings", "default-communication-settings", "open_protocol_enabled", "0"},
    {"communication_settings", "default-communication-settings", "open_protocol_bind_ip", "'0.0.0.0'"},
    {"communication_settings", "default-communication-settings", "open_protocol_port", "4545"},
    {"communication_settings", "default-communication-settings", "open_protocol_max_clients", "8"},
    {"communication_settings", "default-communication-settings", "open_protocol_idle_timeout_secs", "15"},
    {"indicator_settings", "default-indicator-settings", "port_name", "''"},
    {"indicator_settings", "default-indicator-settings", "parity", "'Even'"},
    {"indicator_settings", "default-indicator-settings", "baud_rate", "9600"},
    {"users", "legacy-default-admin", "username", "'admin'"},
    {"users", "legacy-default-admin", "display_name", "'admin'"},
    {"users", "legacy-default-admin", "permission", "'[A]'"},
    {"users", "legacy-default-admin", "capability_overrides", "'{}'"},
    {"users", "legacy-default-admin", "deleted_at_utc", "NULL"},
};

TEST(Seeds, FirstStartOfAnEmptyFileHoldsTheDefaultRows) {
  TempDir dir;
  Connection db = migrated(dir.file());
  // A wrong cell does not stop the loop, since EXPECT_EQ goes on after a failure; the trace line
  // then names table, id and column of each mismatch.
  for (const Expected& e : kFirstStartValues) {
    SCOPED_TRACE(std::string(e.table) + "." + e.id + "." + e.column);
    EXPECT_EQ(quoted(db, e.table, e.id, e.column), e.value);
  }
  // The upper limit is the target times 1.1, computed in floating point.
  EXPECT_NEAR(real_of(db, "SELECT upper_specification30 FROM tool_inspection_profiles"), 11.0, 1e-12);

  // Pairs a table with its exact row count, which catches an extra row that the checks by id would
  // pass over.
  struct Count {
    const char* table;
    int rows;
  };
  // Zero marks a table that must exist yet start empty, such as sensors. The four batch steps have
  // four schedules, and the swing tables repeat that pairing.
  const Count counts[] = {
      {"users", 1},
      {"measurement_profiles", 1},
      {"dynamic_torque_profiles", 1},
      {"torque_angle_profiles", 1},
      {"torque_test_profiles", 1},
      {"tool_inspection_profiles", 1},
      {"swing_torque_wrench_profiles", 1},
      {"swing_torque_angle_profiles", 1},
      {"swing_torque_test_profiles", 1},
      {"double_force_settings", 3},
      {"global_double_force_setting", 1},
      {"torque_factor_settings", 0},
      {"batch_groups", 1},
      {"batch_combinations", 1},
      {"batch_steps", 4},
      {"batch_step_schedules", 4},
      {"swing_batch_combinations", 1},
      {"swing_batch_steps", 4},
      {"swing_batch_step_schedules", 4},
      {"communication_settings", 1},
      {"indicator_settings", 1},
      {"sensors", 0},
      {"batch_categories", 0},
      {"controller_runtime_state", 1},
      {"sync_outbox", 0},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.table);
    // The table name is joined into the SQL because a parameter can stand for a value but not for
    // an identifier.
    EXPECT_EQ(int_of(db, std::string("SELECT COUNT(*) FROM ") + c.table), c.rows);
  }
  // Joining a bare NULL with || would make the whole text NULL, so quote() first turns the missing
  // combination into the word NULL. The expected text reads: no active combination, data_sequence
  // 1, result_sequence 0, tool not locked.
  EXPECT_EQ(text_of(db,
                    "SELECT quote(active_batch_combination_id) || ',' || data_sequence || ',' || "
                    "result_sequence || ',' || tool_locked FROM controller_runtime_state WHERE id = 1"),
            "NULL,1,0,0");
}

TEST(Seeds, AdministratorHoldsAnArgon2idHashOfTheSuppliedPassword) {
  TempDir dir;
  // The blanks around the password are there to be trimmed; the check with the bare word below
  // passes only if they were.
  Connection db = migrated(dir.file(), seed_options(std::string("  s3cret-Admin  ")));
  std::string hash = text_of(db, "SELECT password_hash FROM users WHERE id = 'legacy-default-admin'");
  // The prefix fixes the cost as well as the algorithm: 19456 KiB of memory, two passes, one lane,
  // with v=19 for Argon2 version 1.3. A change to one of these numbers fails here.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  // The prefix takes 31 characters, a 16-byte salt 22 in unpadded base64, the separator 1 and a
  // 32-byte hash 43, and 31 + 22 + 1 + 43 = 97.
  EXPECT_EQ(hash.size(), 97u);
  // The password is stored trimmed, as the login will compare it.
  EXPECT_TRUE(kestrane::auth::verify_password(hash, "s3cret-Admin"));
  // Searching for the trimmed word also finds a copy stored with its blanks.
  EXPECT_EQ(dump(dir.file()).find("s3cret-Admin"), std::string::npos);
}

// Changes a seeded file in several ways and reads after one more start which changes last. Deleted
// profiles return, deleted batch steps and schedules do not, and some changed values are set back.
TEST(Seeds, DeletedDefaultsComeBackExceptTheBatchSteps) {
  TempDir dir;
  {
    Connection first = migrated(dir.file());
    // by-angle and by-torque differ in control_mode while sharing category and angle_condition,
    // which lets the last two checks tie the rewrite to the control mode. The renamed profile and
    // the changed indicator row test updates to rows that still exist.
    ASSERT_TRUE(
        first.exec("DELETE FROM measurement_profiles; DELETE FROM batch_steps; "
                   "DELETE FROM batch_step_schedules; UPDATE measurement_profiles SET name = 'x';"
                   "UPDATE indicator_settings SET baud_rate = 19200, port_name = '/dev/ttyUSB3';"
                   "UPDATE dynamic_torque_profiles SET name = 'Default Dynamic Torque';"
                   "INSERT INTO batch_steps (id, combination_id, step_number, category, angle_condition, "
                   "control_mode, created_at_utc, updated_at_utc) VALUES "
                   "('by-angle', 'c', 1, 'torque_angle', '+ -', 'Angle', 't', 't'), "
                   "('by-torque', 'c', 2, 'torque_angle', '+ -', 'Torque', 't', 't')"));
  }
  Connection db = migrated(dir.file());
  // The profile returns with its seed values: the versions that adjusted it are already recorded.
  EXPECT_EQ(quoted(db, "measurement_profiles", "default-static-torque", "precision_percent"), "5.0");
  // The target is 100.0 after a first start as well; precision_percent, 10.0 there and 5.0 here,
  // is what tells the two cases apart.
  EXPECT_EQ(quoted(db, "measurement_profiles", "default-static-torque", "target_torque"), "100.0");
  // The id filter is needed because by-angle and by-torque are still in the table.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_steps WHERE id LIKE 'default-%'"), 0);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM batch_step_schedules"), 0);
  // The rate goes from 19200 back to 9600 while the port name stays, so a start adjusts this row
  // without resetting all of it.
  EXPECT_EQ(quoted(db, "indicator_settings", "default-indicator-settings", "baud_rate"), "9600");
  EXPECT_EQ(quoted(db, "indicator_settings", "default-indicator-settings", "port_name"), "'/dev/ttyUSB3'");
  // The English name gives way to the seeded one although the row was never deleted, so this start
  // changes existing rows too.
  EXPECT_EQ(quoted(db, "dynamic_torque_profiles", "default-dynamic-torque", "name"), "'預設動力工具'");
  // Only angle-controlled steps get the angle keyword of their control.
  EXPECT_EQ(quoted(db, "batch_steps", "by-angle", "angle_condition"), "'>'");
  // Its '+ -' survives beside the '>' of by-angle: a rewrite by category alone would have changed
  // both.
  EXPECT_EQ(quoted(db, "batch_steps", "by-torque", "angle_condition"), "'+ -'");
}

// Runs three starts on one file, with the ids first partly and then fully taken. Parameter set ids
// run from 1 to 999, so a default combination needs a free number in that range.
TEST(Seeds, MissingDefaultCombinationTakesTheLowestFreeParameterSetId) {
  TempDir dir;
  {
    Connection first = migrated(dir.file());
    // The row 'mine' takes id 2 and the delete then frees id 1. The lowest free number is
    // therefore 1, whereas counting on from the highest would give 3.
    ASSERT_TRUE(first.exec(
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
        "created_at_utc, updated_at_utc, setup_completed, pset_id) VALUES "
        "('mine', 'default-batch-group', 'W', 2, 'Mine', 'stop', 't', 't', 1, 2);"
        "DELETE FROM batch_combinations WHERE id = 'default-batch-combination';"));
  }
  {
    Connection second = migrated(dir.file());
    EXPECT_EQ(quoted(second, "batch_combinations", "default-batch-combination", "pset_id"), "1");
    // On a first start this name ends up empty; a default that is added later keeps the seeded
    // text, as the restored torque profile above keeps its 5.0.
    EXPECT_EQ(quoted(second, "batch_combinations", "default-batch-combination", "name"), "'預設批次作業'");
    // With every id taken the default is not seeded, and the start still succeeds.
    ASSERT_TRUE(second.exec(
        "DELETE FROM batch_combinations WHERE id = 'default-batch-combination';"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
        "created_at_utc, updated_at_utc, setup_completed, pset_id) "
        "SELECT 'bulk-' || i, 'g', 'W', i, 'n', 'stop', 't', 't', 1, i FROM n WHERE i <> 2"));
  }
  // n runs from 1 to 999 and leaves out 2, which 'mine' holds, so 998 bulk rows and 'mine' fill
  // the range with no gap.
  Connection third = migrated(dir.file());
  EXPECT_EQ(int_of(third, "SELECT COUNT(*) FROM batch_combinations WHERE id = 'default-batch-combination'"), 0);
  // The total also shows that no existing combination gave way to the default.
  EXPECT_EQ(int_of(third, "SELECT COUNT(*) FROM batch_combinations"), 999);
}

}  // namespace
}  // namespace kestrane::db::testing
