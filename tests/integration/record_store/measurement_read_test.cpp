// Reading measurement records back by id: what each field accepts, the first bad column deciding, the curve in
// ascending index, and the no-row error. Wrong storage classes are stored in loosened copies of the tables (no
// declared types, so SQLite keeps every value's class as given).

#include <gtest/gtest.h>

#include <string>

#include "db/record_store/measurement_records.h"
#include "measurement_test_support.h"

namespace kestrane::record_store {
namespace {

using measurement_testing::sample_dynamic_torque;
using measurement_testing::sample_static_torque;
using measurement_testing::sample_torque_angle;
using measurement_testing::sample_torque_test;

// The write helpers return a value, and a gtest ASSERT can only leave a void function, so a failed
// write is recorded with EXPECT and answered with an empty id instead of reading a record id out
// of an error.
class MeasurementRead : public measurement_testing::MeasurementStoreFile {
 protected:
  std::string write_dynamic() {
    auto written = insert_dynamic_torque_record(connection_, sample_dynamic_torque());
    EXPECT_TRUE(written) << written.error().message;
    return written ? written->record_id : "";
  }
  // The record comes by value, so a test can pass an altered sample that is then moved into the
  // write. The 1.0 is the gear ratio, which is an argument of its own and not a field of the
  // input.
  std::string write_test(TorqueTestMeasurement record = sample_torque_test()) {
    auto written = insert_torque_test_record(connection_, std::move(record), 1.0);
    EXPECT_TRUE(written) << written.error().message;
    return written ? written->record_id : "";
  }
};

TEST_F(MeasurementRead, AnIdOfNoRowIsTheNoRowErrorForEveryKind) {
  const std::string id = "00000000-0000-4000-8000-000000000000";
  // Generic because the four loads give four different result types. A failed ASSERT inside the
  // lambda leaves just the lambda, so the remaining kinds are still checked.
  const auto check = [](const auto& read) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Query returned no rows");
  };
  check(load_torque_test_record(connection_, id));
  check(load_torque_angle_record(connection_, id));
  check(load_static_torque_record(connection_, id));
  check(load_dynamic_torque_record(connection_, id));
}

// The sample curve goes in with indexes 2, 0, 1, so a read that kept insertion order would put
// angle 40.0 first. Sorted by index, position 1 holds angle 20.0 and position 2 holds torque 5.5.
TEST_F(MeasurementRead, GivesTheStoredRowWithItsCurveInAscendingIndex) {
  const std::string id = write_test();
  // Marks the row as soft-deleted before the read: loading by id must still find it and hand back
  // the deletion time, so the load must not filter on this column.
  exec("UPDATE torque_test_records SET deleted_at_utc = '2026-03-05T00:00:00.000Z'");
  auto record = load_torque_test_record(connection_, id);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->sensor_model, "RQ-200");
  EXPECT_EQ(record->sensor_serial, "12345678");
  // The sample input says Lbf-ft, yet the stored torque unit is Nm. The user's unit survives in
  // the display unit alone.
  EXPECT_EQ(record->torque_unit, "Nm");
  EXPECT_EQ(record->display_torque_unit, "Lbf-ft");
  EXPECT_EQ(record->deleted_at_utc, "2026-03-05T00:00:00.000Z");
  EXPECT_EQ(record->created_at_utc, text("SELECT created_at_utc FROM torque_test_records"));
  EXPECT_EQ(record->schema_version, 3);
  // Must be an ASSERT, since the lines after it index into the vector.
  ASSERT_EQ(record->chart_samples.size(), 3U);
  EXPECT_EQ(record->chart_samples[0].sample_index, 0);
  EXPECT_EQ(record->chart_samples[1].sample_index, 1);
  EXPECT_EQ(record->chart_samples[1].angle, 20.0);
  EXPECT_EQ(record->chart_samples[2].torque, 5.5);

  // An empty curve is valid input. The torque angle snapshot then counts 0 samples, and the load
  // gives an empty vector instead of an error.
  auto no_curve = sample_torque_angle();
  no_curve.chart_samples.clear();
  auto angle = insert_torque_angle_record(connection_, no_curve, 1.0);
  ASSERT_TRUE(angle);
  EXPECT_EQ(count("SELECT sample_count FROM torque_angle_statistics_snapshots"), 0);
  auto angle_record = load_torque_angle_record(connection_, angle->record_id);
  ASSERT_TRUE(angle_record);
  EXPECT_TRUE(angle_record->chart_samples.empty());
  EXPECT_EQ(angle_record->combination_no, "C-1");

  auto peak_input = sample_static_torque();
  peak_input.chart_samples.clear();
  auto peak = insert_static_torque_record(connection_, peak_input);
  ASSERT_TRUE(peak);
  // The static snapshot counts 1 even with no curve rows, as it does for the two-sample curve of
  // the unchanged input, so this number does not follow the curve length.
  EXPECT_EQ(count("SELECT sample_count FROM static_torque_statistics_snapshots"), 1);
}

TEST_F(MeasurementRead, TheStaticAndDynamicReadsLeaveTheDisplayUnitOut) {
  auto peak = insert_static_torque_record(connection_, sample_static_torque());
  ASSERT_TRUE(peak);
  const std::string dynamic_id = write_dynamic();
  // The dynamic sample has no display unit, so one is put into the row first. Without this the
  // absent value below would prove nothing about the read.
  exec("UPDATE dynamic_torque_records SET display_torque_unit = 'Kgf-cm'");
  // Shows that the static row does hold the unit, so its absence from the loaded record comes from
  // the read and not from the write.
  EXPECT_EQ(text("SELECT display_torque_unit FROM static_torque_records"), "Kgf-m");
  auto static_record = load_static_torque_record(connection_, peak->record_id);
  auto dynamic_record = load_dynamic_torque_record(connection_, dynamic_id);
  ASSERT_TRUE(static_record && dynamic_record);
  EXPECT_FALSE(static_record->display_torque_unit);
  EXPECT_FALSE(dynamic_record->display_torque_unit);
  EXPECT_EQ(static_record->actual_torque, 9.75);
  EXPECT_EQ(dynamic_record->pulse, 17);
  EXPECT_EQ(dynamic_record->detect_work_time, true);
  EXPECT_EQ(dynamic_record->pulse_detection_enabled, false);
}

// One stored value per case in the loosened dynamic table, and what the read makes of it.
TEST_F(MeasurementRead, EachFieldKindAcceptsOnlyItsStorageClasses) {
  // The row is written through the real table and loosened afterwards. In a column declared REAL,
  // SQLite would turn the integer 5 into 5.0 on storage, and the read would never meet the INTEGER
  // class.
  const std::string id = write_dynamic();
  loosen("dynamic_torque_records");
  struct Case {
    std::string assignment;
    std::string error;  // empty when the read succeeds
  };
  // The case with pulse = 1.5 and a NULL workstation_id spoils columns 31 and 3 at once and
  // expects the error for 3, the lower position, whatever the order in the UPDATE. In the last
  // case the CAST makes a TEXT value without checking its bytes, and FF cannot occur in UTF-8.
  const Case cases[] = {
      {"target_torque = 5", ""},                              // INTEGER in a real field reads as 5.0
      {"detect_work_time = 2", ""},                           // any non-zero integer is true
      {"multiplier_enabled = NULL, batch_count = NULL", ""},  // optional fields read NULL as absent
      {"pulse = 5.0", "column 31 (pulse) holds REAL, expected INTEGER"},
      {"workstation_id = NULL", "column 3 (workstation_id) holds NULL, expected TEXT"},
      {"workstation_slot = '2'", "column 4 (workstation_slot) holds TEXT, expected INTEGER"},
      {"target_torque = '5'", "column 14 (target_torque) holds TEXT, expected REAL"},
      {"device_model = 7", "column 8 (device_model) holds INTEGER, expected TEXT"},
      {"detect_work_time = 1.0", "column 22 (detect_work_time) holds REAL, expected INTEGER"},
      {"sensor_ability_nm = X'00'", "column 11 (sensor_ability_nm) holds BLOB, expected REAL"},
      {"pulse = 1.5, workstation_id = NULL", "column 3 (workstation_id) holds NULL, expected TEXT"},
      {"maximum_torque_time_seconds = NULL, operator_name = CAST(X'41FF42' AS TEXT)",
       "column 6 (operator_name) holds TEXT that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    // ROLLBACK TO undoes the update but leaves the savepoint open, so RELEASE has to follow.
    // Together they let each case start from the row as it was written.
    exec("SAVEPOINT one_case");
    exec("UPDATE dynamic_torque_records SET " + c.assignment);
    auto record = load_dynamic_torque_record(connection_, id);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << record.error().message;
    } else {
      ASSERT_FALSE(record);
      // Compares just the leading part, so a message may carry more text after the expected words.
      // The full message is printed on a mismatch.
      EXPECT_EQ(record.error().message.substr(0, c.error.size()), c.error) << record.error().message;
    }
    exec("ROLLBACK TO one_case; RELEASE one_case");
  }
  // The loop checks for success alone. This update stays in place so that the converted values can
  // be checked too: 5 becomes 5.0, 2 becomes true and NULL becomes absent.
  exec("UPDATE dynamic_torque_records SET target_torque = 5, detect_work_time = 2, multiplier_enabled = NULL");
  auto record = load_dynamic_torque_record(connection_, id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->target_torque, 5.0);
  EXPECT_EQ(record->detect_work_time, true);
  EXPECT_FALSE(record->multiplier_enabled);
}

TEST_F(MeasurementRead, ABooleanThatIsNotOptionalRefusesNull) {
  const std::string id = write_test();
  loosen("torque_test_records");
  // The same column name accepts NULL in the dynamic table, where the field is optional. Here the
  // identical value must fail the read.
  exec("UPDATE torque_test_records SET multiplier_enabled = NULL");
  auto record = load_torque_test_record(connection_, id);
  ASSERT_FALSE(record);
  // The first 29 characters are "column 25 (" with 11 and the column name with 18, so the wording
  // after the name is left open.
  EXPECT_EQ(record.error().message.substr(0, 29), "column 25 (multiplier_enabled");
}

TEST_F(MeasurementRead, ABadChartRowFailsTheWholeRead) {
  const std::string id = write_test();
  loosen("torque_test_chart_samples");
  for (const std::string& assignment : {std::string("angle = NULL"), std::string("angle = 'x'"),
                                        std::string("sample_index = 1.0"), std::string("time_seconds = NULL")}) {
    SCOPED_TRACE(assignment);
    exec("SAVEPOINT one_case");
    // Spoils just the last of the three curve rows. A read that stopped quietly at the bad row
    // would return a curve of two samples, which this test rules out.
    exec("UPDATE torque_test_chart_samples SET " + assignment + " WHERE sample_index = 2");
    auto record = load_torque_test_record(connection_, id);
    ASSERT_FALSE(record);
    // The text before the first space of the assignment is the column name, so "angle = NULL"
    // requires "angle" somewhere in the error.
    EXPECT_NE(record.error().message.find(assignment.substr(0, assignment.find(' '))), std::string::npos)
        << record.error().message;
    exec("ROLLBACK TO one_case; RELEASE one_case");
  }
  // With the changes rolled back the same loosened table reads well, so the failures above came
  // from the bad values and not from the missing column types.
  auto intact = load_torque_test_record(connection_, id);
  ASSERT_TRUE(intact) << intact.error().message;
}

}  // namespace
}  // namespace kestrane::record_store
