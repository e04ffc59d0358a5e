// The sensors' fault history at the table, on a real database file migrated by the program's own migration: a
// fault opened again while open, clears that find nothing open, and rows the typed read cannot take.

#include "sensors/fault_history.h"

#include "db_test_support.h"

namespace kestrane::sensors {
namespace {

using db::testing::migrated;
using db::testing::TempDir;

// Gives a fixed-width UTC time one digit apart: at(4) is "2026-01-01T00:00:04.000Z". The second
// must stay within 0 to 9, since 10 would be appended whole and give "00:00:010".
std::string at(int second) {
  return "2026-01-01T00:00:0" + std::to_string(second) + ".000Z";
}

// Each test gets a new fixture object, so it starts from its own directory and a freshly migrated
// database, and no fault carries over from another test.
class SensorFaultHistory : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    // ASSERT_TRUE returns only from this helper, not from the test that called it. It also needs a
    // void function, which is why the helpers report nothing back.
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  void open(std::string_view sensor, std::string_view code, std::string_view serial, std::string_view message,
            int second) {
    const std::string when = at(second);
    auto done = open_sensor_fault(db, {.sensor_id = sensor,
                                       .sensor_serial = serial,
                                       .sensor_model = "RQLA",
                                       .sensor_channel = 8,
                                       .fault_code = code,
                                       .message = message,
                                       .stops_work = true,
                                       .occurred_at_utc = when});
    ASSERT_TRUE(done) << done.error().message;
  }
  void clear(std::string_view sensor, std::string_view code, int second) {
    auto done = clear_sensor_fault(db, sensor, code, at(second));
    ASSERT_TRUE(done) << done.error().message;
  }
  // Every row as "sensor|code|serial|message|occurred|cleared", oldest first.
  std::vector<std::string> rows() {
    // The largest limit is asked for so that a default page size can't hide a row from the
    // comparison.
    auto events = list_sensor_fault_events(db, {.limit = kSensorFaultEventsMaxLimit});
    EXPECT_TRUE(events) << events.error().message;
    std::vector<std::string> out;
    // The list comes newest first; walking it backwards gives the order in which the test opened
    // the faults.
    for (auto it = events->rbegin(); it != events->rend(); ++it) {
      out.push_back(it->sensor_id + "|" + it->fault_code + "|" + it->sensor_serial + "|" + it->message + "|" +
                    it->occurred_at_utc + "|" + it->cleared_at_utc.value_or("open"));
    }
    return out;
  }

  TempDir dir;
  // Must stay below dir: the initializer uses dir.file(), and reverse destruction closes the
  // connection before the directory object goes.
  db::Connection db = migrated(dir.file());
};

TEST_F(SensorFaultHistory, AnOpenFaultKeepsItsFirstRowAndAClearTouchesOnlyOpenRowsOfItsSensorAndCode) {
  EXPECT_TRUE(rows().empty());
  clear("s1", "zero_drift", 1);  // nothing open anywhere: no row, no error
  open("s1", "zero_drift", "111", "first", 1);
  open("s1", "zero_drift", "222", "again", 2);  // still open: the first row stays, unchanged
  open("s2", "zero_drift", "333", "other sensor", 2);
  open("s1", "torque_overload", "111", "other code", 3);
  clear("s1", "zero_drift", 4);
  clear("s1", "zero_drift", 5);       // already cleared: the clearing time stays
  clear("S1", "torque_overload", 5);  // ids are compared exactly
  open("s1", "zero_drift", "111", "reopened", 6);
  // Five opens leave four rows, because the one with serial 222 met an open fault. Comparing the
  // whole vector also catches any extra row, including one left by the first clear.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "s1|zero_drift|111|first|" + at(1) + "|" + at(4),
                        "s2|zero_drift|333|other sensor|" + at(2) + "|open",
                        "s1|torque_overload|111|other code|" + at(3) + "|open",
                        "s1|zero_drift|111|reopened|" + at(6) + "|open",
                    }));
}

TEST_F(SensorFaultHistory, ARowOfAnotherStorageClassFailsTheWholeListAndAMissingTableFailsEveryCall) {
  open("s1", "zero_drift", "111", "m", 1);
  open("s2", "zero_drift", "222", "m", 2);
  // SQLite keeps text that can't be turned into a number even in a numeric column, so the update
  // succeeds and the fault shows only when the row is read.
  exec("UPDATE sensor_fault_events SET sensor_channel = 'eight' WHERE sensor_id = 's1'");
  auto listed = list_sensor_fault_events(db, {});
  ASSERT_FALSE(listed);  // no partial list of the rows before it
  EXPECT_FALSE(list_sensor_fault_events(db, {.sensor_id = "s1"}));
  // The filter keeps the damaged s1 row out of the query, so the other sensor's history can still
  // be read.
  auto other = list_sensor_fault_events(db, {.sensor_id = "s2"});
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->size(), 1u);

  exec("DROP TABLE sensor_fault_events");
  // Takes Result<void>, which fits open and clear; the list returns another result type and is
  // checked by hand below.
  const auto names_table = [](const db::Result<void>& result) {
    return !result && result.error().message.find("sensor_fault_events") != std::string::npos;
  };
  EXPECT_TRUE(names_table(open_sensor_fault(db, {.sensor_id = "s1", .fault_code = "zero_drift"})));
  EXPECT_TRUE(names_table(clear_sensor_fault(db, "s1", "zero_drift", at(3))));
  auto gone = list_sensor_fault_events(db, {});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message.find("sensor_fault_events"), std::string::npos) << gone.error().message;
}

}  // namespace
}  // namespace kestrane::sensors
