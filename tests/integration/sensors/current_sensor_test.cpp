// The sensor reads through the application state: the list under the database lock, the current sensor found by
// the receiver registry's id, the poisoned-lock texts, and the JSON form of a sensor.

#include "receivers/current_sensor.h"

#include <string>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "rf/rf_errors.h"

#include "db_test_support.h"
#include "support/poison_lock.h"

namespace kestrane::receivers {
namespace {

using db::testing::migrated;
using db::testing::TempDir;

// gtest builds a new fixture for each test, so a lock poisoned in one test belongs to that test's
// own state and cannot affect the next.
class CurrentSensor : public ::testing::Test {
 protected:
  // The database lock is held until this returns, so a read that follows can take it. A failed
  // ASSERT ends only this helper; the test body goes on, already marked as failed.
  void exec(const std::string& sql) {
    auto database = state->lock_database();
    ASSERT_TRUE(database) << database.error();
    auto done = (*database)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  void set_current(std::optional<std::string> id) {
    auto registry = state->receivers.serial_connection.lock();
    ASSERT_TRUE(registry) << registry.error();
    (*registry)->current_sensor_id = std::move(id);
  }
  template <class Lock>
  static void poison(Lock& lock) {
    kestrane::testing::poison(lock);
  }

  TempDir dir;
  // Declared after dir because members are built in order: the state needs dir.file(), and on
  // teardown the fixture lets go of the state before dir is destroyed.
  std::shared_ptr<app::AppState> state = app::AppState::create(migrated(dir.file()), dir.file());
};

// The channel 8 row is inserted before the channel 3 row, so insertion order and list order
// differ. The NULL battery gives the JSON test its null value.
constexpr const char* kTwoSensors =
    "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
    "VALUES ('sensor-0A1B2C3D', 8, 'RQLA', '169552957', 100.0, 1, 60, '2026-01-01T00:00:00.000Z'), "
    "('legacy', 3, 'RQLB', '0A0B0C0D', 50.0, 11, NULL, '2026-01-01T00:00:00.000Z')";

TEST_F(CurrentSensor, CurrentSensorIsTheRowNamedByTheRegistry) {
  // An id that names no stored row is a success with an empty optional, not an error.
  set_current("sensor-0A1B2C3D");
  auto none = get_current_sensor(state->receivers);
  ASSERT_TRUE(none) << rf::rf_fault_text(none.error());
  EXPECT_FALSE(*none);  // empty table

  exec(kTwoSensors);
  auto listed = list_sensor_rows(state->receivers);
  ASSERT_TRUE(listed) << rf::rf_fault_text(listed.error());
  ASSERT_EQ(listed->size(), 2u);
  // Channel 3 comes before channel 8, although its row went in second.
  EXPECT_EQ(listed->front().id, "legacy");

  auto current = get_current_sensor(state->receivers);
  ASSERT_TRUE(current) << rf::rf_fault_text(current.error());
  ASSERT_TRUE(*current);
  EXPECT_EQ((*current)->serial, "169552957");

  set_current("SENSOR-0A1B2C3D");  // the id is compared exactly
  EXPECT_FALSE(get_current_sensor(state->receivers).value());
  set_current(std::nullopt);
  EXPECT_FALSE(get_current_sensor(state->receivers).value());
}

TEST_F(CurrentSensor, NoCurrentIdDoesNotTouchThePoisonedDatabase) {
  // The poison lasts for the rest of the test, so both lookups below run against the same broken
  // database lock.
  poison(state->database);
  // The list is the RF family's: the lock's kind carrying its name, whose text is the lock's poison text.
  const auto listed = list_sensor_rows(state->receivers);
  ASSERT_FALSE(listed.has_value());
  const auto* poisoned = std::get_if<rf::RfFailure>(&listed.error().error);
  ASSERT_NE(poisoned, nullptr);
  EXPECT_EQ(poisoned->kind, rf::RfErrorKind::LockPoisoned);
  EXPECT_EQ(poisoned->values, std::vector<std::string>{"SQLite connection"});
  EXPECT_EQ(rf::rf_fault_text(listed.error()), "SQLite connection lock was poisoned");
  auto none = get_current_sensor(state->receivers);
  ASSERT_TRUE(none) << rf::rf_fault_text(none.error());
  EXPECT_FALSE(*none);
  // No row has this id, but that never shows: with an id set the lookup has to lock the database,
  // and the lock fails first.
  set_current("s1");
  const auto current = get_current_sensor(state->receivers);
  ASSERT_FALSE(current.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&current.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned);
  EXPECT_EQ(failure->values, std::vector<std::string>{"SQLite connection"});
  EXPECT_EQ(rf::rf_fault_text(current.error()), "SQLite connection lock was poisoned");
}

TEST_F(CurrentSensor, PoisonedRegistryHasItsOwnText) {
  // The database stays usable here, so the failure can only come from reading the current id.
  // Sensor removal reports this same lock under another name, "RF receiver registry".
  poison(state->receivers.serial_connection);
  const auto current = get_current_sensor(state->receivers);
  ASSERT_FALSE(current.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&current.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned);
  EXPECT_EQ(failure->values, std::vector<std::string>{"RF receiver state"});
  EXPECT_EQ(rf::rf_fault_text(current.error()), "RF receiver state lock was poisoned");
  EXPECT_EQ(rf::map_rf_fault(current.error()).detail(), "RF receiver state lock was poisoned");
}

TEST_F(CurrentSensor, JsonFormHasTheSevenKeysInOrder) {
  exec(kTwoSensors);
  auto listed = list_sensor_rows(state->receivers);
  ASSERT_TRUE(listed) << rf::rf_fault_text(listed.error());
  // Comparing the dumped text, not parsed values, also pins the key order, the decimal in 50.0 and
  // the null that stands for an unknown battery.
  EXPECT_EQ(sensors::serialize_sensor(listed->at(0)).dump(),
            R"({"id":"legacy","channel":3,"model":"RQLB","serial":"0A0B0C0D","ability":50.0,"tool_type":11,)"
            R"("last_battery_percent":null})");
  EXPECT_EQ(sensors::serialize_sensor(listed->at(1)).dump(),
            R"({"id":"sensor-0A1B2C3D","channel":8,"model":"RQLA","serial":"169552957","ability":100.0,)"
            R"("tool_type":1,"last_battery_percent":60})");
}

}  // namespace
}  // namespace kestrane::receivers
