/*
 * Feeds the measurement tests with fixed inputs and a database to write them to. Each sample
 * function copies one common head into the base part of its record and then sets the fields of its
 * kind, and the tests compare stored rows with these literals, so changing a value here changes
 * what they must expect. The fixture's helpers and the store functions under test share one
 * connection, so a helper sees the rows of a write at once. Rows are best written before their
 * table is loosened, because the rebuild drops the constraints and column types that the write
 * normally meets.
 */
#pragma once

// Inputs of the four measurement writes with every field set, a migrated database file per test, and the helpers
// the record store tests share: row counts, sync targets, and a loosened copy of a table whose columns have no
// declared type or constraint, so a test can store any storage class in any column.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "db_test_support.h"

namespace kestrane::record_store::measurement_testing {

// Just the sequence varies between calls. Two records of one kind in the same database need
// different sequences, because a repeated one is refused as a unique violation.
inline MeasurementHead sample_head(std::int64_t local_sequence) {
  MeasurementHead head;
  head.local_sequence = local_sequence;
  head.source_node_id = "local-node";
  head.workstation_id = "WS-1";
  head.workstation_slot = 2;
  head.operator_id = "user-1";
  // Multi-byte UTF-8 text, so the writes and the payload comparison also run on characters outside
  // ASCII.
  head.operator_name = "操作員";
  head.device_id = "sensor-9";
  head.sensor_model = "RQ-200";
  head.sensor_tool_type = 1;
  head.sensor_serial = "12345678";
  head.sensor_ability_nm = 200.0;
  head.sensor_channel = 3;
  return head;
}

inline TorqueTestMeasurement sample_torque_test(std::int64_t local_sequence = 1) {
  TorqueTestMeasurement record;
  // Assigning through a reference to the base copies the head fields alone and leaves the other
  // fields of the record as they were constructed.
  static_cast<MeasurementHead&>(record) = sample_head(local_sequence);
  record.workpiece_number = "WP-7";
  record.start_torque = 1.5;
  record.target_torque = 12.0;
  record.target_angle = 90.0;
  record.angle_torque = 11.5;
  record.let_go_angle = 95.5;
  record.let_go_torque = 12.25;
  // Differs on purpose from the unit the row ends up with: the write tests expect Nm in the
  // torque_unit column for all four kinds.
  record.torque_unit = "Lbf-ft";
  record.display_torque_unit = "Lbf-ft";
  record.condition = "+ -";
  record.precision_percent = 10.0;
  record.multiplier = 1.0;
  record.multiplier_enabled = true;
  record.multiplier_ratio = 2.5;
  record.batch_count = 1;
  record.qc_status = "OK";
  record.measured_at_utc = "2026-03-04T05:06:07.089Z";
  // Index, time, torque and angle, listed as 2, 0, 1 so that insertion order and index order can
  // be told apart. The highest torque here is 5.5, below the let-go torque of 12.25 that the
  // snapshot reports as its maximum.
  record.chart_samples = {{2, 0.02, 5.5, 40.0}, {0, 0.0, 0.0, 0.0}, {1, 0.01, 2.25, 20.0}};
  return record;
}

inline TorqueAngleMeasurement sample_torque_angle(std::int64_t local_sequence = 1) {
  TorqueAngleMeasurement record;
  static_cast<MeasurementHead&>(record) = sample_head(local_sequence);
  record.combination_no = "C-1";
  record.workpiece_number = "WP-8";
  record.work_mode = "angle";
  record.start_torque = 2.0;
  record.target_torque = 20.0;
  record.target_angle = 90.0;
  record.actual_torque = 20.5;
  record.actual_angle = 91.25;
  record.torque_unit = "Kgf-cm";
  record.display_torque_unit = "Kgf-cm";
  record.torque_condition = "+ -";
  record.torque_precision_percent = 10.0;
  record.angle_condition = ">";
  record.angle_precision = 5.0;
  record.control_mode = "Angle";
  record.multiplier_enabled = false;
  record.multiplier_ratio = 1.0;
  record.qc_status = "NOK";
  record.measured_at_utc = "2026-03-04T05:06:08.000Z";
  // The curve peaks at 7.5 and ends at 45.0 degrees, while the actual values are 20.5 and 91.25,
  // so a snapshot computed from the curve would show.
  record.chart_samples = {{0, 0.0, 0.5, 0.0}, {1, 0.01, 7.5, 45.0}};
  return record;
}

inline StaticTorqueMeasurement sample_static_torque(std::int64_t local_sequence = 1) {
  StaticTorqueMeasurement record;
  static_cast<MeasurementHead&>(record) = sample_head(local_sequence);
  record.workpiece_number = "WP-9";
  // Stays absent so that the write of a missing start torque is covered; the static row must hold
  // NULL for it.
  record.start_torque = std::nullopt;
  record.work_mode = "peak";
  record.target_torque = 10.0;
  record.actual_torque = 9.75;
  record.torque_unit = "Nm";
  record.display_torque_unit = "Kgf-m";
  record.condition = "+ -";
  record.precision_percent = 5.0;
  record.multiplier_enabled = true;
  record.multiplier_ratio = 3.0;
  record.qc_status = "OK";
  record.measured_at_utc = "2026-03-04T05:06:09.000Z";
  // These samples have no angle member, just index, time and torque. The stored chart rows hold
  // 0.0 as their angle.
  record.chart_samples = {{0, 0.0, 1.0}, {1, 0.005, 9.75}};
  return record;
}

inline DynamicTorqueMeasurement sample_dynamic_torque(std::int64_t local_sequence = 1) {
  DynamicTorqueMeasurement record;
  static_cast<MeasurementHead&>(record) = sample_head(local_sequence);
  record.workpiece_number = "WP-10";
  record.target_torque = 12.0;
  record.actual_torque = 12.34;
  record.torque_unit = "Nm";
  // The one sample without a display unit, which covers the NULL column and a payload built with
  // no unit.
  record.display_torque_unit = std::nullopt;
  record.condition = "+ -";
  record.precision_percent = 10.0;
  record.tool_type = "impact";
  record.torque_sampling_mode = "peak";
  record.target_work_time_ms = 1500;
  record.detect_work_time = true;
  record.pulse_detection_enabled = false;
  record.work_time_reminder_enabled = true;
  record.batch_enabled = false;
  record.batch_count = 4;
  record.multiplier_enabled = false;
  record.multiplier_ratio = 1.0;
  record.time_condition = "<";
  record.time_precision_seconds = 0.5;
  record.pulse = 17;
  record.pulse_threshold = 0;
  record.maximum_torque_time_seconds = 0.25;
  record.qc_status = "OK";
  record.measured_at_utc = "2026-03-04T05:06:10.000Z";
  // Three chart rows, though the snapshot's sample count is 1. Their mean differs from the actual
  // torque of 12.34, which the snapshot gives as its average.
  record.chart_samples = {{0, 0.0, 3.0}, {1, 0.001, 12.34}, {2, 0.002, 6.0}};
  return record;
}

// A migrated database file in a private directory, open for the test.
class MeasurementStoreFile : public ::testing::Test {
 protected:
  // Must be declared before the connection: members are built in this order, so the path exists
  // when the connection opens, and they are destroyed in reverse, so the connection closes first.
  db::testing::TempDir dir_;
  db::Connection connection_ = db::testing::migrated(dir_.file());

  std::int64_t count(const std::string& sql) { return db::testing::int_of(connection_, sql); }
  std::string text(const std::string& sql) { return db::testing::text_of(connection_, sql); }
  // A failed ASSERT ends this helper but not the test that called it. The failure is recorded and
  // the test goes on with its next statement.
  void exec(const std::string& sql) {
    auto done = connection_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // The values are pasted into the SQL text, so they must not contain a single quote. The id also
  // serves as the name.
  void add_target(const std::string& id, const std::string& adapter, bool enabled) {
    exec("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES ('" + id +
         "', '" + id + "', '" + adapter + "', 'endpoint', " + (enabled ? "1" : "0") + ", '2026-01-01T00:00:00.000Z')");
  }
  // Rebuilds `table` with the same column names and rows but no declared types, constraints or indexes.
  void loosen(const std::string& table) {
    // The order by cid matters because the rows are copied with SELECT *, which matches columns by
    // position and not by name.
    auto info = connection_.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    ASSERT_TRUE(info);
    std::string columns;
    while (true) {
      // Two levels to check: the result fails when the step fails, and the value inside it is
      // false once no row is left.
      auto row = info->step();
      ASSERT_TRUE(row);
      if (!*row) break;
      columns += (columns.empty() ? "" : ", ") + info->column_text(0).value();
    }
    // Columns created from bare names have no type affinity, so SQLite stores values without
    // converting them. The final rename gives the copy the old name, so the load functions find it
    // without knowing of the change. The drop also removes the triggers of the old table.
    exec("CREATE TABLE loose_copy (" + columns + "); INSERT INTO loose_copy SELECT * FROM " + table + "; DROP TABLE " +
         table + "; ALTER TABLE loose_copy RENAME TO " + table);
  }
};

}  // namespace kestrane::record_store::measurement_testing
