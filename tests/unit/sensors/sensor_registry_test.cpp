// The sensor registry on a real database file migrated by the program's own migration: pairing (placeholder
// takeover, serial forms, setup propagation), the battery store, the reads (rows, binding, capacity, address), the
// torque range check and the parse of a stored serial.

#include "sensors/sensor_registry.h"

#include <sqlite3.h>

#include <tuple>
#include <utility>
#include <vector>

#include "db_test_support.h"
#include "rf/frame_codec.h"

namespace kestrane::sensors {
namespace {

using db::testing::int_of;
using db::testing::migrated;
using db::testing::TempDir;
using db::testing::text_of;

// Runs the registry functions against a migrated database file. Tests seed rows with plain SQL,
// call the function, then read the tables back with SQL, so a wrong write can't be hidden by a
// matching mistake in the registry's own reads.
class SensorRegistry : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // A counter the tests compare before and after a call: pairing a new sensor must raise it,
  // storing a battery level must not.
  std::int64_t revision() { return int_of(db, "SELECT revision FROM plc_settings_revision WHERE id = 1"); }
  // Seeds a row without going through pairing. The battery level is left out, and the creation
  // time is fixed in 2020 so that a test can tell a kept row from one written anew. The values are
  // pasted into the SQL, so they must hold no quote.
  void insert_sensor(const std::string& id, int channel, const std::string& serial, double ability) {
    exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('" + id + "', " +
         std::to_string(channel) + ", 'RQLA', '" + serial + "', " + std::to_string(ability) +
         ", 1, '2020-01-01T00:00:00.000Z')");
  }
  // Returns a value, so it can't use ASSERT. A failed pairing is recorded and gives "", which then
  // also fails the caller's comparison with the expected id.
  std::string paired(const PairedSensor& sensor) {
    auto id = upsert_paired_sensor(db, sensor);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }

  TempDir dir;
  db::Connection db = migrated(dir.file());
};

// A sensor as a pairing answer reports it, its model named by the receiver's table.
PairedSensor tool(RqlId id, std::uint8_t channel = 7, std::uint16_t ability = 100, std::uint8_t type = 1) {
  return PairedSensor{id, channel, std::string(rf::receiver_model_name(type)), static_cast<double>(ability), type};
}

constexpr RqlId kFirst{0x0A, 0x1B, 0x2C, 0x3D};  // hexadecimal 0A1B2C3D, decimal 169552957
// Hexadecimal 00123456, decimal 1193046. The leading zero byte must show in the row id but drops
// out of the decimal serial.
constexpr RqlId kSecond{0x00, 0x12, 0x34, 0x56};

TEST_F(SensorRegistry, FirstPairingTakesOverThePlaceholderAndASecondSensorGetsItsOwnRow) {
  insert_sensor("default-sensor-1", 1, "DEFAULT-0001", 100.0);
  exec("UPDATE sensors SET last_battery_percent = 70 WHERE id = 'default-sensor-1'");

  // Pairing updates the placeholder row in place: the id stays while serial and channel change.
  // The kept creation time and battery level below show that the row was not deleted and inserted
  // again.
  EXPECT_EQ(paired(tool(kFirst, 9, 200, 1)), "default-sensor-1");
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sensors"), 1);
  EXPECT_EQ(text_of(db, "SELECT serial FROM sensors WHERE id = 'default-sensor-1'"), "169552957");
  EXPECT_EQ(int_of(db, "SELECT channel FROM sensors WHERE id = 'default-sensor-1'"), 9);
  EXPECT_EQ(text_of(db, "SELECT created_at_utc FROM sensors WHERE id = 'default-sensor-1'"),
            "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(int_of(db, "SELECT last_battery_percent FROM sensors WHERE id = 'default-sensor-1'"), 70);

  // The placeholder is gone (its serial changed), so another sensor is a new row named by its hexadecimal form.
  EXPECT_EQ(paired(tool(kSecond)), "sensor-00123456");
  EXPECT_EQ(text_of(db, "SELECT serial FROM sensors WHERE id = 'sensor-00123456'"), "1193046");
  // Pairing the first sensor again finds it by its decimal serial.
  EXPECT_EQ(paired(tool(kFirst)), "default-sensor-1");
  // Still two rows: the repeated pairing updated the first sensor's row and added none.
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sensors"), 2);
}

// A serial stored as eight hexadecimal digits names the same sensor as its decimal form. Were only
// the decimal searched for, pairing would add a second row for one physical sensor.
TEST_F(SensorRegistry, PairingFindsAHexadecimalSerialAndRewritesItToDecimal) {
  insert_sensor("legacy-7", 4, "0A1B2C3D", 50.0);
  exec("UPDATE sensors SET last_battery_percent = 33 WHERE id = 'legacy-7'");

  EXPECT_EQ(paired(tool(kFirst, 12, 300, 11)), "legacy-7");
  auto rows = read_sensor_rows(db);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  // Comparing the whole row shows what pairing replaces (channel 4 to 12, capacity 50 to 300,
  // model, type and serial) and what it leaves alone (the id and the battery level of 33).
  EXPECT_EQ(rows->front(),
            (Sensor{"legacy-7", 12, std::string(rf::receiver_model_name(11)), "169552957", 300.0, 11, 33}));
  EXPECT_EQ(text_of(db, "SELECT created_at_utc FROM sensors"), "2020-01-01T00:00:00.000Z");
}

TEST_F(SensorRegistry, NewSensorInAnEmptyTableGetsACreationTime) {
  const auto before = revision();
  EXPECT_EQ(paired(tool(kFirst)), "sensor-0A1B2C3D");
  EXPECT_GT(revision(), before);
  const std::string created = text_of(db, "SELECT created_at_utc FROM sensors");
  // 24 characters is the length of the form "2020-01-01T00:00:00.000Z", with milliseconds and the
  // final Z. The time itself depends on when the test runs, so only its length is checked.
  EXPECT_EQ(created.size(), 24u) << created;
  // The capacity is stored as a real number although the pairing answer carries the whole number
  // 100.
  EXPECT_EQ(text_of(db, "SELECT typeof(ability) FROM sensors"), "real");
  // A sensor that has never reported its battery holds NULL, which IFNULL turns into a word the
  // text read can compare.
  EXPECT_EQ(text_of(db, "SELECT IFNULL(last_battery_percent, 'none') FROM sensors"), "none");
}

TEST_F(SensorRegistry, PairingPointsOnlyUnfinishedSetupsAtTheSensor) {
  // Each seeded setup stays open; a completed copy of it sits beside it with the sensor the operator chose.
  auto add_completed_copy = [&](const std::string& table, const std::string& changes) {
    // The lambda runs once per table on the same connection, so the copy from the previous call
    // has to go first.
    exec("DROP TABLE IF EXISTS temp.copy");
    exec("CREATE TEMP TABLE copy AS SELECT * FROM main." + table + " WHERE rowid = (SELECT MIN(rowid) FROM main." +
         table + ")");
    exec("UPDATE temp.copy SET " + changes);
    exec("INSERT INTO main." + table + " SELECT * FROM temp.copy");
  };
  const char* profile_tables[] = {"measurement_profiles", "dynamic_torque_profiles", "torque_angle_profiles",
                                  "torque_test_profiles", "tool_inspection_profiles"};
  for (const char* table : profile_tables) {
    const std::string t = table;
    // Runs before the copy is taken, so the completed row inherits sensor_id 'old' and needs no
    // change of its own for it.
    exec("UPDATE " + t + " SET setup_completed = 0, sensor_id = 'old'");
    add_completed_copy(t, "id = 'done', setup_completed = 1");
  }
  exec("UPDATE batch_combinations SET setup_completed = 0");
  add_completed_copy("batch_combinations", "id = 'done', work_serial = 'DONE', pset_id = 999, setup_completed = 1");
  exec("UPDATE batch_steps SET sensor_id = 'old'");
  // The step is copied after all steps were set to 'old', then moved to the completed combination.
  // Only its combination tells it apart from the open steps.
  add_completed_copy("batch_steps", "id = 'done-step', combination_id = 'done'");

  const std::string id = paired(tool(kFirst));
  for (const char* table : profile_tables) {
    const std::string t = table;
    // Open setups must all have moved to the paired sensor, and completed ones must all still name
    // 'old'.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM " + t + " WHERE setup_completed = 0 AND sensor_id <> '" + id + "'"), 0)
        << t;
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM " + t + " WHERE setup_completed = 1 AND sensor_id <> 'old'"), 0) << t;
    // The two zero counts above would also pass on an empty table. This line and the next prove
    // that an open row was moved and that the completed copy was there to be spared.
    EXPECT_GT(int_of(db, "SELECT COUNT(*) FROM " + t + " WHERE sensor_id = '" + id + "'"), 0) << t;
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM " + t + " WHERE id = 'done' AND setup_completed = 1"), 1) << t;
  }
  // Steps are sorted into open and completed through their combination's setup_completed flag.
  const std::string open_steps =
      "FROM batch_steps WHERE combination_id IN (SELECT id FROM batch_combinations WHERE setup_completed = 0)";
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) " + open_steps + " AND sensor_id <> '" + id + "'"), 0);
  EXPECT_EQ(int_of(db,
                   "SELECT COUNT(*) FROM batch_steps WHERE combination_id IN "
                   "(SELECT id FROM batch_combinations WHERE setup_completed = 1) AND sensor_id <> 'old'"),
            0);
  // Guards the zero counts in the same way: at least one step was moved, and the copied step is
  // still there with its old sensor.
  EXPECT_GT(int_of(db, "SELECT COUNT(*) FROM batch_steps WHERE sensor_id = '" + id + "'"), 0);
  EXPECT_EQ(text_of(db, "SELECT sensor_id FROM batch_steps WHERE id = 'done-step'"), "old");
}

TEST_F(SensorRegistry, PairingFailureReportsTheDatabaseText) {
  // Pairing also updates the batch steps, so without their table it must fail as a whole and not
  // return an id; the error must name the table.
  exec("DROP TABLE batch_steps");
  auto id = upsert_paired_sensor(db, tool(kFirst));
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().message.find("batch_steps"), std::string::npos) << id.error().message;
}

// Small changes in the reported level are not written. The difference is measured from the stored
// level, not from the last one reported, and counts in both directions.
TEST_F(SensorRegistry, BatteryLevelMovesInStepsOfAtLeastTenPoints) {
  insert_sensor("s1", 3, "169552957", 100.0);
  const auto before = revision();
  const std::optional<std::string> id = "s1";
  struct Step {
    std::uint8_t level;
    BatteryStoreOutcome outcome;
    std::int64_t stored;
  };
  // The first level is stored because there is none yet. Then 55 and 41 lie 5 and 9 points from
  // the stored 50 and are ignored, while 40 lies exactly 10 away and is written, although it is
  // only one point below the 41 just reported. 100 shows a rise.
  const Step steps[] = {{50, BatteryStoreOutcome::Changed, 50},
                        {55, BatteryStoreOutcome::Unchanged, 50},
                        {41, BatteryStoreOutcome::Unchanged, 50},
                        {40, BatteryStoreOutcome::Changed, 40},
                        {100, BatteryStoreOutcome::Changed, 100}};
  for (const Step& step : steps) {
    EXPECT_EQ(store_battery_percent(&db, id, step.level), step.outcome) << int(step.level);
    EXPECT_EQ(int_of(db, "SELECT last_battery_percent FROM sensors WHERE id = 's1'"), step.stored) << int(step.level);
  }
  // Battery writes leave the settings revision where it was, even after three stored changes.
  EXPECT_EQ(revision(), before);

  // An unknown id is Unchanged, because the database was asked and had nothing to update.
  // NotStored means the level could not be stored: no sensor id, no connection, or a failing
  // statement.
  EXPECT_EQ(store_battery_percent(&db, std::string("nobody"), 10), BatteryStoreOutcome::Unchanged);
  EXPECT_EQ(store_battery_percent(&db, std::nullopt, 10), BatteryStoreOutcome::NotStored);
  EXPECT_EQ(store_battery_percent(nullptr, id, 10), BatteryStoreOutcome::NotStored);
  exec("DROP TABLE sensors");
  EXPECT_EQ(store_battery_percent(&db, id, 10), BatteryStoreOutcome::NotStored);
}

TEST_F(SensorRegistry, RowsAreReadInChannelOrderAndABadValueFailsTheWholeRead) {
  // An empty table is a successful read with no rows, not an error.
  auto empty = read_sensor_rows(db);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  insert_sensor("c9", 9, "1", 100.0);
  insert_sensor("c3a", 3, "2", 100.0);
  insert_sensor("c3b", 3, "3", 100.0);
  exec("UPDATE sensors SET ability = 250 WHERE id = 'c9'");  // an INTEGER capacity reads as a real
  auto rows = read_sensor_rows(db);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  // The two sensors on channel 3 are checked by channel only, so the test doesn't fix the order
  // between them.
  EXPECT_EQ((*rows)[0].channel, 3);
  EXPECT_EQ((*rows)[1].channel, 3);
  EXPECT_EQ((*rows)[2].id, "c9");
  EXPECT_EQ((*rows)[2].ability, 250.0);
  EXPECT_FALSE((*rows)[2].last_battery_percent);

  // Text in the channel column fails the read even though the other two rows are good, so a caller
  // never gets a list with a sensor silently left out.
  exec("UPDATE sensors SET channel = 'x' WHERE id = 'c9'");
  EXPECT_FALSE(read_sensor_rows(db));
}

TEST_F(SensorRegistry, BindingOfOneSensor) {
  insert_sensor("s1", 5, "169552957", 80.0);
  // The result has two layers: the outer one fails on a database or type error, the inner one is
  // empty when no row has that id. That is why it is tested twice and dereferenced twice.
  auto binding = load_sensor_binding(db, "s1");
  ASSERT_TRUE(binding) << binding.error().message;
  ASSERT_TRUE(*binding);
  EXPECT_EQ(**binding, (SensorBinding{"RQLA", 1, "169552957", 80.0, 5}));

  // Ids are compared with their case, so "S1" finds nothing, and that counts as a successful read.
  auto none = load_sensor_binding(db, "S1");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // A blob in the serial column is refused, not read as text.
  exec("UPDATE sensors SET serial = x'00' WHERE id = 's1'");
  EXPECT_FALSE(load_sensor_binding(db, "s1"));
}

TEST_F(SensorRegistry, CapacityReadsRealAndIntegerAndTellsAnUnknownSensorFromABadValue) {
  insert_sensor("real", 3, "1", 80.5);
  insert_sensor("integer", 4, "2", 1.0);
  insert_sensor("text", 5, "3", 1.0);
  exec("UPDATE sensors SET ability = 250 WHERE id = 'integer'");
  exec("UPDATE sensors SET ability = 'much' WHERE id = 'text'");
  // Separates three outcomes: a capacity, no such sensor (success holding no value), and a stored
  // value that is not a number (failure).
  struct Case {
    const char* id;
    std::optional<double> capacity;  // none: no row
    bool fails;
  };
  const Case cases[] = {
      {"real", 80.5, false},         {"integer", 250.0, false},
      {"REAL", std::nullopt, false},  // ids are compared exactly
      {"", std::nullopt, false},     {"text", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto capacity = read_sensor_capacity(db, c.id);
    if (c.fails) {
      EXPECT_FALSE(capacity.has_value());
      // A failed read holds no capacity to compare, so the case ends here.
      continue;
    }
    ASSERT_TRUE(capacity.has_value()) << capacity.error().message;
    EXPECT_EQ(*capacity, c.capacity);
  }
}

// Two reads of the same row: the address gives the channel as the stored integer, the other needs
// it to fit in a byte. Both refuse a value of the wrong storage class.
TEST_F(SensorRegistry, AddressReadsTheStoredChannelAndTheByteFormRefusesEverythingElse) {
  struct Case {
    const char* serial_sql;
    const char* channel_sql;
    std::optional<SensorAddress> address;      // none: the read fails with `code`
    std::optional<SensorSerialChannel> value;  // none: the byte form fails with `code`
    // One code serves both reads, since they fail alike when both fail. For rows where both
    // succeed it is SQLITE_OK and is not looked at.
    int code;
  };
  // 0 and 255 are the ends of the byte range and pass both reads. 256 and -1 are still valid
  // addresses but fail the byte form with SQLITE_RANGE. Text, 16.5 and a blob serial fail both
  // with SQLITE_MISMATCH, so 16.5 is not cut down to 16.
  const Case cases[] = {
      {"'12345678'", "16", SensorAddress{"12345678", 16}, SensorSerialChannel{"12345678", 16}, SQLITE_OK},
      {"'0A1B2C3D'", "0", SensorAddress{"0A1B2C3D", 0}, SensorSerialChannel{"0A1B2C3D", 0}, SQLITE_OK},
      {"'0A1B2C3D'", "255", SensorAddress{"0A1B2C3D", 255}, SensorSerialChannel{"0A1B2C3D", 255}, SQLITE_OK},
      {"'12345678'", "256", SensorAddress{"12345678", 256}, std::nullopt, SQLITE_RANGE},
      {"'12345678'", "-1", SensorAddress{"12345678", -1}, std::nullopt, SQLITE_RANGE},
      {"'12345678'", "'sixteen'", std::nullopt, std::nullopt, SQLITE_MISMATCH},
      {"'12345678'", "16.5", std::nullopt, std::nullopt, SQLITE_MISMATCH},
      {"X'3132'", "16", std::nullopt, std::nullopt, SQLITE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial_sql) + " / " + c.channel_sql);
    exec("DELETE FROM sensors WHERE id = 's-1'");
    // Serial and channel are pasted in as SQL literals, quotes included, so each case decides the
    // storage class SQLite is given.
    exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s-1', " +
         std::string(c.channel_sql) + ", 'RQLA', " + c.serial_sql + ", 300.0, 1, '2026-01-01T00:00:00.000Z')");
    // Twice: the second run takes the statement back from the cache.
    for (int run = 0; run < 2; ++run) {
      const auto address = read_sensor_address(db, "s-1");
      if (c.address.has_value()) {
        ASSERT_TRUE(address.has_value()) << address.error().message;
        EXPECT_EQ(*address, *c.address);
      } else {
        ASSERT_FALSE(address.has_value());
        EXPECT_EQ(address.error().code, c.code) << address.error().message;
      }
      const auto read_back = query_sensor_serial_channel(db, "s-1");
      if (c.value.has_value()) {
        ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
        EXPECT_EQ(*read_back, *c.value);
      } else {
        ASSERT_FALSE(read_back.has_value());
        EXPECT_EQ(read_back.error().code, c.code) << read_back.error().message;
      }
    }
  }
  // No row is SQLite's end of rows with the database's no-row text, for both forms.
  const auto no_address = read_sensor_address(db, "no-such-sensor");
  // Unlike the binding and capacity reads, which succeed with an empty value, these two report an
  // unknown sensor as an error.
  ASSERT_FALSE(no_address.has_value());
  EXPECT_EQ(no_address.error().code, SQLITE_DONE);
  EXPECT_EQ(no_address.error().message, "Query returned no rows");
  const auto no_channel = query_sensor_serial_channel(db, "no-such-sensor");
  ASSERT_FALSE(no_channel.has_value());
  EXPECT_EQ(no_channel.error().code, SQLITE_DONE);
  EXPECT_EQ(no_channel.error().message, "Query returned no rows");
}

// The families write the refusals' texts (the capture, RF and work-settings families' kind tables); the check gives
// the kind and the values those texts show.
TEST_F(SensorRegistry, TargetTorqueMustLieWithinTenToHundredPercentOfTheCapacity) {
  insert_sensor("s100", 3, "169552957", 100.0);
  insert_sensor("s0", 4, "1193046", 0.0);
  using enum TargetCheckKind;
  // The values are the sensor's model, its serial, and the lowest and highest allowed torque with
  // two decimals: 10% and 100% of the capacity of 100.
  const TargetCheckFailure range{TargetOutOfRange, {"RQLA", "169552957", "10.00", "100.00"}};
  struct Case {
    const char* sensor;
    double target;
    const char* unit;
    std::optional<TargetCheckFailure> error;
  };
  // Both limits are allowed, and 100 + 1e-13 shows a small tolerance for rounding, while 100.01 is
  // refused. 0.2 Kgf-m is about 1.96 N.m, below the lower limit of 10. NaN needs its own case
  // because every ordered comparison with it is false, so a test for "too low or too high" alone
  // would let it through. The unsupported unit comes back with its spaces.
  const Case cases[] = {
      {"s100", 10.0, "N.m", std::nullopt},
      {"s100", 100.0, "N.m", std::nullopt},
      {"s100", 100.0 + 1e-13, "N.m", std::nullopt},
      {"s100", 9.99, "N.m", range},
      {"s100", 100.01, "N.m", range},
      {"s100", 0.2, "Kgf-m", range},
      {"s100", std::numeric_limits<double>::quiet_NaN(), "N.m", range},
      {"s0", 50.0, "N.m", TargetCheckFailure{CapacityInvalid, {"RQLA", "1193046"}}},
      {"ghost", 50.0, "N.m", TargetCheckFailure{SensorNotFound, {"ghost"}}},
      {"s100", 50.0, " furlong ", TargetCheckFailure{UnitUnsupported, {" furlong "}}},
  };
  for (const Case& c : cases) {
    auto result = check_target_torque_for_sensor(db, c.sensor, c.target, c.unit);
    // The error may only be read when the check failed, so an unexpected success has to stop the
    // test before result.error().
    if (c.error) {
      ASSERT_FALSE(result) << c.sensor << " " << c.target << " " << c.unit;
      EXPECT_EQ(result.error(), *c.error) << c.sensor << " " << c.target << " " << c.unit;
    } else {
      EXPECT_TRUE(result) << c.sensor << " " << c.target << " " << c.unit;
    }
  }
}

// The refusals as kinds carry the values their texts show.
TEST_F(SensorRegistry, TargetTorqueRefusalsAreKindsWithTheValuesTheirTextsShow) {
  insert_sensor("s100", 3, "169552957", 100.0);
  insert_sensor("s0", 4, "1193046", 0.0);
  using enum TargetCheckKind;
  // One case for each kind of refusal, pairing the call's arguments with the kind and values. The
  // number of values differs by kind: four for the range, two for the capacity, one for an unknown
  // sensor or unit.
  const std::vector<std::pair<std::tuple<const char*, double, const char*>, TargetCheckFailure>> cases{
      {{"s100", 9.99, "N.m"}, {TargetOutOfRange, {"RQLA", "169552957", "10.00", "100.00"}}},
      {{"s0", 50.0, "N.m"}, {CapacityInvalid, {"RQLA", "1193046"}}},
      {{"ghost", 50.0, "N.m"}, {SensorNotFound, {"ghost"}}},
      {{"s100", 50.0, " furlong "}, {UnitUnsupported, {" furlong "}}},
  };
  for (const auto& [input, expected] : cases) {
    const auto& [sensor, target, unit] = input;
    const auto checked = check_target_torque_for_sensor(db, sensor, target, unit);
    ASSERT_FALSE(checked) << sensor;
    EXPECT_EQ(checked.error(), expected) << sensor;
  }
  // The same sensor and unit with a target inside 10 to 100 passes, so the first refusal above
  // came from the target alone.
  EXPECT_TRUE(check_target_torque_for_sensor(db, "s100", 50.0, "N.m"));
}

// Needs no database, so it stands outside the fixture. A stored serial may be decimal or eight
// hexadecimal digits, and the parse has to choose between them from the text alone.
TEST(SensorRqlIdParse, StoredSerialsReadBackToTheirIdentity) {
  const auto not_hex = RqlIdRefusal::NotHex;
  const auto not_valid = RqlIdRefusal::NotValid;
  struct Case {
    const char* serial;
    std::expected<RqlId, RqlIdRefusal> expected;
  };
  // "12345678" could be either form and is read as decimal, giving 00BC614E, while the leading 0
  // of "00123456" makes it hexadecimal. 4294967295 is the largest value four bytes hold, so
  // 4294967296 is NotValid, as are empty and blank texts. Seven digits with a letter, or a G, are
  // NotHex. Surrounding blanks are dropped, including the wide space U+3000.
  const Case cases[] = {
      {"169552957", RqlId{0x0A, 0x1B, 0x2C, 0x3D}},
      {"0A1B2C3D", RqlId{0x0A, 0x1B, 0x2C, 0x3D}},
      {"0a1b2c3d", RqlId{0x0A, 0x1B, 0x2C, 0x3D}},
      {" \t0A1B2C3D\u3000", RqlId{0x0A, 0x1B, 0x2C, 0x3D}},
      {"00123456", RqlId{0x00, 0x12, 0x34, 0x56}},
      {"12345678", RqlId{0x00, 0xBC, 0x61, 0x4E}},
      {"4294967295", RqlId{0xFF, 0xFF, 0xFF, 0xFF}},
      {"0", RqlId{0, 0, 0, 0}},
      {"0A1B2C3", std::unexpected(not_hex)},
      {"DEFAULT-0001", std::unexpected(not_hex)},
      {"0A1B2C3G", std::unexpected(not_hex)},
      {"", std::unexpected(not_valid)},
      {"   ", std::unexpected(not_valid)},
      {"4294967296", std::unexpected(not_valid)},
      {"99999999999999999999999", std::unexpected(not_valid)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_current_sensor_rql_id(c.serial), c.expected) << "'" << c.serial << "'";
  }
  EXPECT_EQ(rql_id_refusal_text(not_hex),
            "Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work.");
  EXPECT_EQ(rql_id_refusal_text(not_valid), "Current sensor serial is not a valid RQL ID.");
  // The receiver link's decimal form of any identity reads back to it, and so does its hexadecimal form holding a
  // letter or a leading 0 (an eight-digit hexadecimal text without either is read as decimal, as "12345678" above).
  for (RqlId id : {RqlId{0, 0, 0, 1}, RqlId{0x12, 0x34, 0x56, 0x7F}, RqlId{0, 0xAB, 0, 0}}) {
    EXPECT_EQ(parse_current_sensor_rql_id(rf::format_rql_id_decimal(id)), id);
    EXPECT_EQ(parse_current_sensor_rql_id(rf::format_rql_id(id)), id);
  }
}

}  // namespace
}  // namespace kestrane::sensors
