// The sensor commands and the bound sensor's record on a real database file migrated and seeded as start-up does
// it: the fallback sensor of a removal and what moves to it, the one transaction, the active sensor as the
// controller confirms it, the record's two parts, and the commands' arguments and capabilities through the real
// dispatcher.

#include "commands/sensors.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "../app/dispatcher_fixture.h"
#include "app/session_release.h"
#include "db_test_support.h"
#include "receivers/connection_status.h"
#include "receivers/current_sensor.h"
#include "receivers/sample_processing.h"
#include "rf/rf_errors.h"
#include "support/poison_lock.h"
#include "work/work_context.h"

namespace kestrane::commands {
namespace {

using base::Json;

// Each row in these tables holds its own sensor_id and its own setup_completed, so a sensor's
// removal can move and reset it in one place. Batches split the two columns over two tables, see
// BatchPair.
constexpr const char* kProfileTables[] = {
    "measurement_profiles",       "swing_torque_wrench_profiles", "dynamic_torque_profiles",
    "torque_angle_profiles",      "swing_torque_angle_profiles",  "torque_test_profiles",
    "swing_torque_test_profiles", "tool_inspection_profiles",
};
// A batch keeps its sensor in the steps and its setup_completed in the combination that the steps
// point to by combination_id. Moving one step to another sensor therefore has to reset a row in
// the other table.
struct BatchPair {
  const char* steps;
  const char* combinations;
};
constexpr BatchPair kBatchPairs[] = {{"batch_steps", "batch_combinations"},
                                     {"swing_batch_steps", "swing_batch_combinations"}};

// The most significant byte comes first: 0x0A gives 167772160, 0x1B gives 1769472, 0x2C gives
// 11264 and 0x3D gives 61, together 169552957, the decimal serial that the tests store.
constexpr rf::IdBytes kToolId{0x0A, 0x1B, 0x2C, 0x3D};  // decimal 169552957
constexpr std::uint32_t kToolValue = 0x0A1B2C3D;

using kestrane::testing::poison;

// Tests reach the commands in two ways: directly with *state_, which shows the fault itself, or by
// call() with token_, which adds argument reading, session and capability checks and the JSON
// answer. The helpers below prepare and read the three places a removal touches: the tables, the
// receiver's current id and the controller's state and record.
class SensorCommandsTest : public app::testing::DispatcherFixture {
 protected:
  // The base class sets up first, since the login needs its application. The token is the
  // administrator's, so a refusal for lack of a capability has to come from another user's token.
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
  }

  // The rows of `table` that this test made or the seed holds, as "id=sensor_id/setup" in id order (no setup column:
  // "id=sensor_id").
  std::string rows(const std::string& table, bool with_setup = true) {
    auto database = state_->lock_database();
    // IFNULL is needed because in SQL joining text with NULL gives NULL, which would lose the
    // whole row's text and not just its sensor.
    auto statement = (*database)->prepare("SELECT id || '=' || IFNULL(sensor_id, 'NULL')" +
                                          std::string(with_setup ? " || '/' || setup_completed" : "") + " FROM " +
                                          table + " ORDER BY id");
    EXPECT_TRUE(statement) << statement.error().message;
    // A blank ends each row. Searching for "p-T=A/0 " with that blank therefore matches the
    // complete value and not the beginning of a longer one.
    std::string text;
    while (statement && statement->step().value_or(false)) text += statement->column_text(0).value_or("?") + " ";
    return text;
  }
  std::string combinations(const std::string& table) {
    auto database = state_->lock_database();
    // Combinations have no sensor column of their own to print, so a row reads like "c-T/0 ".
    auto statement = (*database)->prepare("SELECT id || '/' || setup_completed FROM " + table + " ORDER BY id");
    std::string text;
    while (statement && statement->step().value_or(false)) text += statement->column_text(0).value_or("?") + " ";
    return text;
  }
  // The whole file as the sqlite3 tool dumps it.
  std::string dump() { return db::testing::dump(directory_ / "kestrane.sqlite3"); }

  // The battery is passed as SQL text, so "60" is stored as a number and the default "NULL" as an
  // unknown level. Model, ability and tool type are the same for each sensor made here.
  void insert_sensor(const std::string& id, int channel, const std::string& serial, const std::string& created,
                     const std::string& battery = "NULL") {
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
        "VALUES ('" +
        id + "', " + std::to_string(channel) + ", 'RQLA', '" + serial + "', 100.0, 1, " + battery + ", '" + created +
        "')");
  }
  // Inserts a row into `table` with the given columns; every other NOT NULL column without a default gets 0 or ''.
  void insert_row(const std::string& table, const std::map<std::string, std::string>& values) {
    // Two lists grow side by side, one of column names and one of literals; add() appends to both,
    // so the n-th literal belongs to the n-th column.
    std::string columns;
    std::string literals;
    auto add = [&](const std::string& column, const std::string& literal) {
      columns += (columns.empty() ? "" : ", ") + column;
      literals += (literals.empty() ? "" : ", ") + literal;
    };
    {
      // The inner block gives the database lock back before exec runs the finished statement
      // below.
      auto database = state_->lock_database();
      // "notnull" is quoted because NOTNULL is an SQL operator in SQLite. The fourth result is 1
      // when the column has a default.
      auto info = (*database)->prepare(
          "SELECT name, type, \"notnull\", dflt_value IS NOT NULL FROM pragma_table_info('" + table + "')");
      ASSERT_TRUE(info) << info.error().message;
      while (info->step().value_or(false)) {
        const std::string name = info->column_text(0).value();
        const std::string type = info->column_text(1).value();
        // Columns the caller supplies are added later from values. Nullable columns and those with
        // a default are left out of the statement, and SQLite fills them.
        if (values.contains(name) || info->column_int64(2).value() == 0 || info->column_int64(3).value() != 0) continue;
        // Types containing INT, and REAL itself, get 0; other types get an empty text. With NOT
        // NULL columns filled this way, a test names just the columns it cares about.
        add(name, type.find("INT") != std::string::npos || type == "REAL" ? "0" : "''");
      }
    }
    // The values are SQL literals put in as they are, so a text has to bring its own quotes, as in
    // "'p-T'", while a number is written plainly.
    for (const auto& [column, literal] : values) add(column, literal);
    exec("INSERT INTO " + table + " (" + columns + ") VALUES (" + literals + ")");
  }
  // A set-up combination; the plain batch table's ones need a parameter-set id of their own.
  void add_combination(const BatchPair& pair, const std::string& id) {
    std::map<std::string, std::string> values{{"id", "'" + id + "'"}, {"setup_completed", "1"}};
    // The counter starts at 900 and goes up by one for each plain batch combination, so two of
    // them never get the same number within a test.
    if (std::string(pair.combinations) == "batch_combinations") values["pset_id"] = std::to_string(next_pset_id_++);
    insert_row(pair.combinations, values);
  }
  // In every profile table a profile 'p-<sensor>' naming `sensor`, set up; in both batch pairs a combination
  // 'c-<sensor>', set up, whose step 's-<sensor>' names `sensor`.
  void add_uses(const std::string& sensor) {
    // The row ids are built from the sensor's name, so a second call for the same sensor would use
    // the same ids again. The fallback test deletes its rows before each case for that reason.
    for (const char* table : kProfileTables) {
      insert_row(table, {{"id", "'p-" + sensor + "'"}, {"sensor_id", "'" + sensor + "'"}, {"setup_completed", "1"}});
    }
    // The combination goes in before the step whose combination_id names it.
    for (const BatchPair& pair : kBatchPairs) {
      add_combination(pair, "c-" + sensor);
      insert_row(
          pair.steps,
          {{"id", "'s-" + sensor + "'"}, {"combination_id", "'c-" + sensor + "'"}, {"sensor_id", "'" + sensor + "'"}});
    }
  }

  // The id is not checked against the table. Tests use this to name a sensor that has no row, such
  // as "ghost".
  void set_current(std::optional<std::string> id) {
    (*state_->receivers.serial_connection.lock())->current_sensor_id = id;
  }
  std::optional<std::string> current() { return (*state_->receivers.serial_connection.lock())->current_sensor_id; }
  std::optional<plc::PlcSensorState> controller_sensor() { return (*state_->controller->plc_state.lock())->sensor; }
  // The record is copied out and the lock is released at the end of the statement. A test can thus
  // lock the record again right after, but a copy taken earlier does not follow later changes.
  plc::ControllerWorkRecord record() { return **state_->controller->work_record.lock(); }
  bool has_latest_sample() { return (*state_->work.latest_torque_sample.lock())->has_value(); }
  // Tests look only at whether a sample is present, so the time is the one field given.
  void set_latest_sample() {
    **state_->work.latest_torque_sample.lock() = work::LatestTorqueSample{std::chrono::system_clock::now()};
  }

  // Binds the tool kToolId as a ToolInfo does, then gives it a battery level (none: unknown).
  void bind_controller(rf::IdBytes id, std::optional<std::uint8_t> battery) {
    // This also writes the sensor part of the work record, with ability 200 and the decimal form
    // of the id. A test that wants another identity there has to call set_current_sensor
    // afterwards.
    rf::ToolInfo info;
    info.rql_id = id;
    info.ability = 200;
    info.type = 1;
    ASSERT_TRUE(receivers::update_plc_state_from_tool_info(state_->receivers, info));
    // The battery has to come second, because a ToolInfo makes a known battery level unknown
    // again.
    if (battery) {
      ASSERT_TRUE(receivers::update_plc_battery_percent(state_->receivers, *battery));
    }
  }

  app::CommandResult clear(const Json& args) { return call("clear_current_sensor_pairing", args); }

  std::string token_;
  // Counts up over the whole test and is not reset between the cases of a loop.
  int next_pset_id_ = 900;
};

// ---- clear_current_sensor_pairing ----

TEST_F(SensorCommandsTest, FallbackIsTheReceiversOtherSensorElseTheNewestElseNone) {
  // Each case removes 'T' and states which sensor its uses must name afterwards.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> others;  // id, created_at_utc, in insertion order
    std::optional<std::string> current;
    std::string fallback;  // where the profiles of 'T' go
  };
  // 'T' dates from 2023 and is older than the others, so the newest of the rest is easy to name.
  // In the first case "old" wins over the newer "new" because the receiver holds it; with "T" or
  // "ghost" as current id that preference falls away and the 2025 row wins. With equal times 'b'
  // goes in first and 'a' second, and 'a' is expected.
  const Case cases[] = {
      {"current is preferred though older",
       {{"old", "2024-01-01T00:00:00.000Z"}, {"new", "2025-06-01T00:00:00.000Z"}},
       "old",
       "old"},
      {"no current: newest", {{"new", "2025-06-01T00:00:00.000Z"}, {"old", "2024-01-01T00:00:00.000Z"}}, {}, "new"},
      {"current is the cleared one: newest other",
       {{"old", "2024-01-01T00:00:00.000Z"}, {"new", "2025-06-01T00:00:00.000Z"}},
       "T",
       "new"},
      {"current is not stored: newest",
       {{"old", "2024-01-01T00:00:00.000Z"}, {"new", "2025-06-01T00:00:00.000Z"}},
       "ghost",
       "new"},
      {"equal times: the later row", {{"b", "2025-01-01T00:00:00.000Z"}, {"a", "2025-01-01T00:00:00.000Z"}}, {}, "a"},
      {"no other sensor: the profiles keep the id", {}, {}, "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each starts by deleting what the one before left. Only the
    // rows made for 'T' go; the seeded profiles and batches stay.
    exec("DELETE FROM sensors");
    for (const char* table : kProfileTables) exec(std::string("DELETE FROM ") + table + " WHERE id = 'p-T'");
    for (const BatchPair& pair : kBatchPairs) {
      // Steps are deleted before the combination they refer to.
      exec(std::string("DELETE FROM ") + pair.steps + " WHERE id = 's-T'");
      exec(std::string("DELETE FROM ") + pair.combinations + " WHERE id = 'c-T'");
    }
    insert_sensor("T", 5, "1", "2023-01-01T00:00:00.000Z");
    int channel = 6;
    // The others take channels from 6 up, apart from channel 5 of 'T', in the order the case lists
    // them.
    for (const auto& [id, created] : c.others) insert_sensor(id, channel++, "2", created);
    add_uses("T");
    set_current(c.current);

    ASSERT_TRUE(clear_current_sensor_pairing(*state_, "T"));
    for (const char* table : kProfileTables) {
      // One search checks both effects. In the first case "p-T=old/0 " means the profile moved to
      // "old" and its setup flag fell from 1 to 0; in the last case "p-T=T/0 " means just the flag
      // changed.
      EXPECT_NE(rows(table).find("p-T=" + c.fallback + "/0 "), std::string::npos) << table << ": " << rows(table);
    }
    for (const BatchPair& pair : kBatchPairs) {
      EXPECT_NE(rows(pair.steps, false).find("s-T=" + c.fallback + " "), std::string::npos) << pair.steps;
      EXPECT_NE(combinations(pair.combinations).find("c-T/0 "), std::string::npos) << pair.combinations;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensors WHERE id = 'T'"), 0);
    // Only 'T' may disappear: two sensors remain in the cases that have two others, and none in
    // the last one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), static_cast<std::int64_t>(c.others.size()));
  }
}

TEST_F(SensorCommandsTest, RemovalMovesOnlyWhatNamesTheSensorAndMarksItNotSetUp) {
  // 'B' is the newest sensor but 'A' is the receiver's, so everything taken from 'T' has to arrive
  // at 'A'.
  insert_sensor("A", 3, "1", "2024-01-01T00:00:00.000Z");
  insert_sensor("B", 4, "2", "2025-06-01T00:00:00.000Z");
  insert_sensor("T", 5, "169552957", "2023-01-01T00:00:00.000Z");
  add_uses("T");
  // These rows name the fallback sensor from the start and are set up. They show that the reset
  // goes by the removed id and not by the id the rows end up with.
  add_uses("A");
  for (const BatchPair& pair : kBatchPairs) {
    // A combination mixing the cleared sensor with another one, and a step of another sensor in it.
    add_combination(pair, "c-mixed");
    insert_row(pair.steps, {{"id", "'s-mixed-t'"}, {"combination_id", "'c-mixed'"}, {"sensor_id", "'T'"}});
    // This step must keep 'B', although its combination is reset because of the other step.
    insert_row(pair.steps, {{"id", "'s-mixed-b'"}, {"combination_id", "'c-mixed'"}, {"sensor_id", "'B'"}});
  }
  set_current("A");
  set_latest_sample();
  // The id bytes 0, 0, 0, 1 are the decimal serial 1, which is the serial 'A' is stored with.
  bind_controller({0, 0, 0, 1}, 70);  // the controller's sensor is A's tool
  // Comes after bind_controller, whose ToolInfo has already written an identity with ability 200
  // into the record. This one replaces it with ability 100.
  ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, "1", "1", "RQLA", 100.0));

  // The expected texts are built from this snapshot by editing just the rows that should change.
  // Comparing the full texts then also catches a change to a row that has nothing to do with 'T'.
  std::map<std::string, std::string> before;
  for (const char* table : kProfileTables) before[table] = rows(table);
  for (const BatchPair& pair : kBatchPairs) {
    before[pair.steps] = rows(pair.steps, false);
    before[pair.combinations] = combinations(pair.combinations);
  }

  ASSERT_TRUE(clear_current_sensor_pairing(*state_, "T"));

  for (const char* table : kProfileTables) {
    std::string expected = before[table];
    const auto at = expected.find("p-T=T/1 ");
    ASSERT_NE(at, std::string::npos) << table;
    // "p-T=T/1 " is eight characters long, and so is its replacement, so the rest of the text
    // stays in place.
    expected.replace(at, 8, "p-T=A/0 ");
    EXPECT_EQ(rows(table), expected) << table;  // the seeded and A's profiles are as they were
  }
  for (const BatchPair& pair : kBatchPairs) {
    std::string steps = before[pair.steps];
    for (const std::string id : {"s-T", "s-mixed-t"}) {
      const auto at = steps.find(id + "=T ");
      ASSERT_NE(at, std::string::npos) << pair.steps;
      // The three extra characters are "=T ", so for "s-T" six characters are exchanged.
      steps.replace(at, id.size() + 3, id + "=A ");
    }
    EXPECT_EQ(rows(pair.steps, false), steps) << pair.steps;
    std::string combos = before[pair.combinations];
    // "c-mixed" is expected to fall to 0 as well: one step of the removed sensor is enough to make
    // the whole combination not set up.
    for (const std::string id : {"c-T", "c-mixed"}) {
      const auto at = combos.find(id + "/1 ");
      ASSERT_NE(at, std::string::npos) << pair.combinations;
      combos.replace(at, id.size() + 3, id + "/0 ");
    }
    EXPECT_EQ(combinations(pair.combinations), combos) << pair.combinations;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors WHERE id IN ('A', 'B')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors WHERE id = 'T'"), 0);

  // Another sensor was current: the receiver, the record and the controller keep it; the latest sample goes.
  EXPECT_EQ(current(), "A");
  ASSERT_TRUE(record().sensor.has_value());
  EXPECT_EQ(record().sensor->sensor_id, "1");
  ASSERT_TRUE(controller_sensor().has_value());
  EXPECT_EQ(controller_sensor()->battery_percent, 70u);
  EXPECT_FALSE(has_latest_sample());
}

TEST_F(SensorCommandsTest, RemovingTheCurrentSensorUnbindsTheReceiverRecordAndController) {
  // The removed sensor is the current one, so the receiver offers no other sensor and the newest
  // row, "new", takes the profiles.
  insert_sensor("old", 3, "1", "2024-01-01T00:00:00.000Z");
  insert_sensor("sensor-0A1B2C3D", 5, "169552957", "2023-01-01T00:00:00.000Z", "60");
  insert_sensor("new", 4, "2", "2025-06-01T00:00:00.000Z");
  add_uses("sensor-0A1B2C3D");
  set_current("sensor-0A1B2C3D");
  bind_controller(kToolId, 55);
  // A work target in the same record lets the checks below tell clearing the sensor part from
  // emptying the whole record.
  state_->controller->work_record.lock().value()->work_target = plc::ReadApiWorkTarget{.context_id = 4};
  // The sensor has to be active before the removal; otherwise the empty answer at the end would
  // prove nothing.
  ASSERT_TRUE(get_active_sensor(*state_).value().has_value());
  // Read before the removal, which must raise the sequence by exactly one as it takes the sensor
  // out of the controller state.
  const std::uint32_t sequence = (*state_->controller->plc_state.lock())->data_sequence;

  // The ideographic space U+3000 at the end is cut off just like the ordinary blank in front.
  ASSERT_TRUE(clear_current_sensor_pairing(*state_, " sensor-0A1B2C3D\u3000"));  // trimmed

  EXPECT_NE(rows("measurement_profiles").find("p-sensor-0A1B2C3D=new/0 "), std::string::npos);
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_FALSE(record().sensor.has_value());
  ASSERT_TRUE(record().work_target.has_value());  // the work part is not the sensor's
  EXPECT_EQ(record().work_target->context_id, 4u);
  EXPECT_FALSE(controller_sensor().has_value());
  EXPECT_EQ((*state_->controller->plc_state.lock())->data_sequence, sequence + 1);
  EXPECT_EQ(get_active_sensor(*state_).value(), std::nullopt);
}

TEST_F(SensorCommandsTest, TheOnlySensorLeavesItsIdInPlaceButNotSetUp) {
  // With no sensor to fall back to, the uses keep the id of a row that no longer exists, and the
  // cleared flag is what marks them as needing a new sensor.
  insert_sensor("T", 5, "1", "2023-01-01T00:00:00.000Z");
  add_uses("T");
  ASSERT_TRUE(clear_current_sensor_pairing(*state_, "T"));
  for (const char* table : kProfileTables) EXPECT_NE(rows(table).find("p-T=T/0 "), std::string::npos) << table;
  for (const BatchPair& pair : kBatchPairs) {
    EXPECT_NE(rows(pair.steps, false).find("s-T=T "), std::string::npos);
    EXPECT_NE(combinations(pair.combinations).find("c-T/0 "), std::string::npos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 0);
}

TEST_F(SensorCommandsTest, PlaceholderOfANewDatabaseMovesEverySeededSetupToTheNewestSensor) {
  // A new database names the placeholder in its seeded setups but stores no such sensor.
  ASSERT_EQ(count("SELECT COUNT(*) FROM sensors"), 0);
  // The counts are taken per table before the removal, because afterwards the same number of rows
  // in each table has to name the newest sensor.
  std::map<std::string, std::int64_t> seeded;
  std::int64_t total = 0;
  for (const char* table : kProfileTables) {
    seeded[table] = count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE sensor_id = 'default-sensor-1'");
    total += seeded[table];
  }
  for (const BatchPair& pair : kBatchPairs) {
    seeded[pair.steps] =
        count(std::string("SELECT COUNT(*) FROM ") + pair.steps + " WHERE sensor_id = 'default-sensor-1'");
    total += seeded[pair.steps];
  }
  // Without seeded uses of the placeholder, the comparisons below would compare zero with zero.
  ASSERT_GT(total, 0);
  // Sets each combination to 1 first, so that a 0 afterwards is the removal's work and not the
  // seed's value.
  exec("UPDATE batch_combinations SET setup_completed = 1");
  insert_sensor("older", 3, "1", "2024-01-01T00:00:00.000Z");
  insert_sensor("newest", 4, "2", "2025-06-01T00:00:00.000Z");

  // No id means the placeholder, "default-sensor-1". It has no sensor row here, yet its uses are
  // moved all the same.
  ASSERT_TRUE(clear_current_sensor_pairing(*state_, std::nullopt));

  for (const auto& [table, n] : seeded) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + table + " WHERE sensor_id = 'default-sensor-1'"), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + table + " WHERE sensor_id = 'newest'"), n) << table;
  }
  for (const char* table : kProfileTables) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE setup_completed <> 0"), 0) << table;
  }
  // Combinations without steps name no sensor and may keep their 1, so the query looks just at
  // those that a step refers to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_combinations WHERE setup_completed = 1 AND id IN "
                  "(SELECT combination_id FROM batch_steps)"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 2);
}

TEST_F(SensorCommandsTest, AnIdNothingUsesChangesNoTableButDropsTheLatestSample) {
  insert_sensor("A", 3, "1", "2024-01-01T00:00:00.000Z");
  add_uses("A");
  set_current("A");
  set_latest_sample();
  // The dump covers the whole database, so a change in a table that this test does not name would
  // show too.
  const std::string before = dump();
  ASSERT_TRUE(clear_current_sensor_pairing(*state_, "nobody"));
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(current(), "A");
  // The latest sample is dropped whenever a removal succeeds, even if it found nothing to change
  // and another sensor is current.
  EXPECT_FALSE(has_latest_sample());
}

TEST_F(SensorCommandsTest, AFailingStatementRollsEverythingBack) {
  struct Case {
    const char* trigger;
  };
  // Each trigger stops the removal at a different statement, from the first update to the final
  // delete. The later the stop, the more finished updates the rollback has to take back.
  const Case cases[] = {
      {"BEFORE UPDATE ON measurement_profiles"},      // the first move
      {"BEFORE UPDATE ON tool_inspection_profiles"},  // the last profile table
      {"BEFORE UPDATE ON swing_batch_combinations"},
      {"BEFORE UPDATE ON swing_batch_steps"},
      {"BEFORE DELETE ON sensors"},  // the last statement
  };
  insert_sensor("A", 3, "1", "2024-01-01T00:00:00.000Z");
  insert_sensor("T", 5, "169552957", "2023-01-01T00:00:00.000Z");
  add_uses("T");
  set_current("T");
  // Fills receiver, controller, record and latest sample, so that the checks in the loop can show
  // that a failed removal leaves the state in memory alone as well.
  bind_controller(kToolId, 50);
  ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, "169552957", "169552957", "RQLA", 200.0));
  set_latest_sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    // RAISE(ABORT) undoes just the statement it stops and leaves the transaction open, so the
    // earlier updates vanish only if the removal rolls back itself. The given text becomes
    // SQLite's error message.
    exec(std::string("CREATE TRIGGER block_clear ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");
    // Taken after the trigger is created, since the trigger is part of the dump too.
    const std::string before = dump();
    auto cleared = clear_current_sensor_pairing(*state_, "T");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(rf::rf_fault_text(cleared.error()), "blocked by test");
    EXPECT_EQ(dump(), before);
    // The state in memory still describes 'T', so a removal may touch it only once the database
    // work has succeeded.
    EXPECT_EQ(current(), "T");
    EXPECT_TRUE(record().sensor.has_value());
    EXPECT_TRUE(controller_sensor().has_value());
    EXPECT_TRUE(has_latest_sample());
    auto database = state_->lock_database();
    // A transaction left open would hold up the next case and later writes on this shared
    // connection.
    EXPECT_FALSE((*database)->in_transaction());
    // Gives the lock back before the DROP TRIGGER below; otherwise it would be held until the end
    // of the loop body.
    database->unlock();
    exec("DROP TRIGGER block_clear");
  }
  // Once nothing blocks it, the same removal succeeds.
  ASSERT_TRUE(clear_current_sensor_pairing(*state_, "T"));
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(SensorCommandsTest, PoisonedLocksOfTheRemoval) {
  insert_sensor("T", 5, "1", "2023-01-01T00:00:00.000Z");
  poison(state_->receivers.serial_connection);
  const std::string before = dump();
  // The current id is needed to choose the fallback, so the registry is locked before anything is
  // written and its failure leaves the file as it was.
  EXPECT_EQ(rf::rf_fault_text(clear_current_sensor_pairing(*state_, "T").error()),
            "RF receiver registry lock was poisoned");
  EXPECT_EQ(dump(), before);
}

// Each failure of the removal as the RF family answers it: its code and its detail, byte for byte. A statement's
// failure is SQLite's message, classified as an outside text (a write failure, a timeout, else unavailable).
TEST_F(SensorCommandsTest, EachFailureOfTheRemovalIsAnsweredAsBefore) {
  insert_sensor("A", 3, "1", "2024-01-01T00:00:00.000Z");
  insert_sensor("T", 5, "169552957", "2023-01-01T00:00:00.000Z");
  add_uses("T");
  // Joins code and detail with a blank, so that one comparison covers both. A removal that
  // succeeds gives "cleared" and fails the comparison.
  const auto answer_of = [&] {
    auto cleared = clear_current_sensor_pairing(*state_, "T");
    if (cleared) return std::string("cleared");
    const base::CommandError mapped = rf::map_rf_fault(cleared.error());
    return std::string(mapped.code()) + " " + mapped.detail();
  };
  struct Case {
    const char* message;
    const char* answer;
  };
  // The triggers use these texts as the error message, and the answer's code follows from the
  // wording: both texts about writing give device_write_failed, and "TIMED OUT" counts in capitals
  // too. A text that merely reads like a poisoned lock gets device_unavailable, like one that
  // matches nothing. The detail repeats the text unchanged.
  const Case statements[] = {
      {"blocked by test", "device_unavailable blocked by test"},
      {"disk write failed", "device_write_failed disk write failed"},
      {"failed to write page", "device_write_failed failed to write page"},
      {"lock wait TIMED OUT", "device_timeout lock wait TIMED OUT"},
      {"the sensors lock was poisoned", "device_unavailable the sensors lock was poisoned"},
  };
  for (const Case& c : statements) {
    SCOPED_TRACE(c.message);
    exec(std::string("CREATE TRIGGER block_clear BEFORE DELETE ON sensors BEGIN SELECT RAISE(ABORT, '") + c.message +
         "'); END");
    EXPECT_EQ(answer_of(), c.answer);
    exec("DROP TRIGGER block_clear");
  }
  // The locks, in the order the removal takes them; each poisoned one stays so, so the later rows poison the locks
  // taken earlier.
  struct Lock {
    std::function<void()> poison_lock;
    const char* answer;
  };
  // The list runs from the last lock taken to the first. The first row already removes 'T' before
  // it fails at the sample; the later rows do not need 'T', since their locks fail before the
  // sensor is looked up.
  const std::vector<Lock> locks{
      {[&] { poison(state_->work.latest_torque_sample); }, "device_unavailable Latest torque sample lock was poisoned"},
      {[&] { poison(state_->database); }, "device_unavailable SQLite connection lock was poisoned"},
      {[&] { poison(state_->receivers.serial_connection); },
       "device_unavailable RF receiver registry lock was poisoned"},
  };
  for (const Lock& c : locks) {
    SCOPED_TRACE(c.answer);
    c.poison_lock();
    EXPECT_EQ(answer_of(), c.answer);
  }
}

TEST_F(SensorCommandsTest, APoisonedLatestSampleIsReportedAfterTheRemovalIsStored) {
  insert_sensor("T", 5, "1", "2023-01-01T00:00:00.000Z");
  set_current("T");
  poison(state_->work.latest_torque_sample);
  // The sample's lock is the last step, after the commit and after the receiver was cleared. This
  // error therefore does not mean that the removal was undone, unlike the failures of the
  // statements.
  EXPECT_EQ(rf::rf_fault_text(clear_current_sensor_pairing(*state_, "T").error()),
            "Latest torque sample lock was poisoned");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 0);
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(SensorCommandsTest, BlankIdIsRefusedAndChangesNothing) {
  // The placeholder is stored on purpose: if a blank id were treated like an absent one, this row
  // would go and the dump would differ.
  insert_sensor("default-sensor-1", 5, "DEFAULT-0001", "2023-01-01T00:00:00.000Z");
  set_latest_sample();
  const std::string before = dump();
  // The last text mixes a tab, the ideographic space, the no-break space U+00A0 and a line feed,
  // so trimming has to know more than the ASCII blanks.
  for (const char* blank : {"", "   ", "\t\u3000\u00A0\n"}) {
    EXPECT_EQ(rf::rf_fault_text(clear_current_sensor_pairing(*state_, std::string(blank)).error()),
              "傳感器 ID 不可為空。");
    auto answered = clear({{"sessionToken", token_}, {"sensorId", blank}});
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().at("code"), "device_invalid");
    EXPECT_EQ(answered.error().at("message"), "傳感器 ID 不可為空。");
  }
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(has_latest_sample());
}

// ---- get_active_sensor ----

TEST_F(SensorCommandsTest, ActiveSensorIsReportedOnlyWhileTheControllerHasTheSameTool) {
  // The stored levels 60, 61 and 62 differ from each level the controller gets below, so the
  // answer shows which of the two it was taken from.
  insert_sensor("sensor-0A1B2C3D", 8, "169552957", "2024-01-01T00:00:00.000Z", "60");
  insert_sensor("legacy", 9, "0A1B2C3D", "2024-01-01T00:00:00.000Z", "61");  // the hexadecimal form
  insert_sensor("default-sensor-1", 3, "DEFAULT-0001", "2024-01-01T00:00:00.000Z", "62");

  // The function and the command run for each case and have to agree. When answered is false, the
  // answer is still a success, empty for the function and null for the command.
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::optional<rf::IdBytes> controller;  // none: no sensor in the controller
    std::optional<std::uint8_t> battery;
    bool selected;
    std::optional<std::int64_t> answered_battery;  // meaningful when answered
    bool answered;
  };
  const Case cases[] = {
      {"no current sensor", {}, kToolId, 40, true, {}, false},
      {"current id without a row", "gone", kToolId, 40, true, {}, false},
      {"controller has no sensor", "sensor-0A1B2C3D", {}, {}, true, {}, false},
      {"controller has another tool", "sensor-0A1B2C3D", rf::IdBytes{1, 2, 3, 4}, 40, true, {}, false},
      {"controller's sensor is not selected", "sensor-0A1B2C3D", kToolId, 40, false, {}, false},
      {"the placeholder serial is no RQL ID", "default-sensor-1", kToolId, 40, true, {}, false},
      {"same tool: the controller's battery", "sensor-0A1B2C3D", kToolId, 40, true, 40, true},
      {"same tool, battery unknown: null, not the stored 60", "sensor-0A1B2C3D", kToolId, {}, true, {}, true},
      {"hexadecimal serial of the same tool", "legacy", kToolId, 100, true, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_current(c.current);
    {
      // Removes the sensor the previous case left in the controller. The block ends the lock
      // before bind_controller needs the same state.
      auto plc = state_->controller->plc_state.lock().value();
      plc::update_plc_sensor_state(*plc, std::nullopt);
    }
    if (c.controller) bind_controller(*c.controller, c.battery);
    if (!c.selected) {
      // Has to follow bind_controller, because a ToolInfo marks its sensor as selected.
      auto plc = state_->controller->plc_state.lock().value();
      plc->sensor->selected = false;
    }
    auto active = get_active_sensor(*state_);
    ASSERT_TRUE(active) << rf::rf_fault_text(active.error());
    ASSERT_EQ(active->has_value(), c.answered);
    auto answer = call("get_active_sensor", {{"sessionToken", token_}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    if (!c.answered) {
      EXPECT_EQ(*answer, Json(nullptr));
      continue;
    }
    EXPECT_EQ((*active)->id, *c.current);
    // The level comes from the controller even when it is unknown there: the stored 60 is not used
    // as a substitute, so the answer is null.
    EXPECT_EQ((*active)->last_battery_percent, c.answered_battery);
    EXPECT_EQ(answer->dump(), sensors::serialize_sensor(**active).dump());
  }
  // Nothing was written back: the stored levels are as inserted.
  EXPECT_EQ(count("SELECT SUM(last_battery_percent) FROM sensors"), 60 + 61 + 62);
}

TEST_F(SensorCommandsTest, ActiveSensorReportsEachPoisonedLock) {
  insert_sensor("sensor-0A1B2C3D", 8, "169552957", "2024-01-01T00:00:00.000Z");
  set_current("sensor-0A1B2C3D");
  // Each row poisons one more lock, taken earlier than the ones before it: the first poisoned one taken is reported,
  // as the RF family's kind carrying the name it is reported under, and answered as unavailable.
  // The command's answer: once the database is poisoned, the session check is refused before the body runs.
  struct Case {
    std::function<void()> poison_lock;
    std::string reported_name;
    std::string code;
  };
  // The order in which the locks are taken is registry, database, controller state, so the rows go
  // backwards through it. In the first row the database still works, so the command passes the
  // session check and reports the device fault; from the second row on it does not get that far.
  const std::vector<Case> cases{
      {[&] { poison(state_->controller->plc_state); }, "PLC state", "device_unavailable"},
      {[&] { poison(state_->database); }, "SQLite connection", "authentication_unavailable"},
      {[&] { poison(state_->receivers.serial_connection); }, "RF receiver state", "authentication_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported_name);
    c.poison_lock();
    const auto active = get_active_sensor(*state_);
    ASSERT_FALSE(active.has_value());
    const auto* failure = std::get_if<rf::RfFailure>(&active.error().error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned);
    // The direct call bypasses the session check and so names the lock itself, also in the rows
    // where the command answers authentication_unavailable.
    EXPECT_EQ(failure->values, std::vector<std::string>{c.reported_name});
    EXPECT_EQ(rf::rf_fault_text(active.error()), c.reported_name + " lock was poisoned");
    auto answer = call("get_active_sensor", {{"sessionToken", token_}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().at("code"), c.code);
  }
}

// ---- the bound sensor's record ----

TEST_F(SensorCommandsTest, ToolInfoBindsTheControllerAndTheRecord) {
  rf::ToolInfo info;
  info.rql_id = kToolId;
  info.ability = 300;
  info.type = 11;
  ASSERT_TRUE(receivers::update_plc_battery_percent(state_->receivers, 90));  // no sensor yet: nothing stored
  ASSERT_TRUE(receivers::update_plc_state_from_tool_info(state_->receivers, info));
  const auto sensor = controller_sensor();
  ASSERT_TRUE(sensor.has_value());
  EXPECT_EQ(sensor->capacity_nm, 300.0);
  EXPECT_EQ(sensor->serial_number, kToolValue);
  EXPECT_EQ(sensor->model_code, 11u);
  EXPECT_EQ(sensor->battery_percent, std::nullopt);
  EXPECT_TRUE(sensor->selected);
  EXPECT_TRUE(sensor->paired);
  // The record uses the decimal serial for both id and serial, not the "sensor-..." id of a stored
  // row, and takes the model name from the tool type.
  EXPECT_EQ(record().sensor,
            (plc::CurrentSensorIdentity{"169552957", "169552957", std::string(rf::receiver_model_name(11)), 300.0}));

  // A ToolInfo makes a known battery unknown again.
  ASSERT_TRUE(receivers::update_plc_battery_percent(state_->receivers, 90));
  EXPECT_EQ(controller_sensor()->battery_percent, 90u);
  ASSERT_TRUE(receivers::update_plc_state_from_tool_info(state_->receivers, info));
  EXPECT_EQ(controller_sensor()->battery_percent, std::nullopt);

  // A zero ability is stored in the controller as invalid data, and empties the record's sensor.
  info.ability = 0;
  // An ability of zero is no failure for the caller: the call succeeds, and the invalid data shows
  // in the controller's flag and in the record's empty sensor.
  ASSERT_TRUE(receivers::update_plc_state_from_tool_info(state_->receivers, info));
  EXPECT_TRUE((*state_->controller->plc_state.lock())->sensor_data_invalid);
  EXPECT_FALSE(record().sensor.has_value());
}

TEST_F(SensorCommandsTest, IdentityRulesOfTheRecord) {
  // All four parts, id, serial, model and ability, make up the identity. The cases below are each
  // compared with this one.
  const plc::CurrentSensorIdentity first{"s1", "169552957", "RQLA", 100.0};
  ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, "s1", "169552957", "RQLA", 100.0));
  EXPECT_EQ(record().sensor, first);
  // If stored is false, the record must end up without a sensor; keeping the previous one would
  // tie it to a tool that is no longer the bound one.
  struct Case {
    const char* name;
    plc::CurrentSensorIdentity identity;
    bool stored;
    bool readings_kept = false;  // the live values and the last result read from the first sensor
  };
  // An ability has to be finite and greater than zero, and none of the texts may be empty. The
  // ability counts for the identity as well: 200 instead of 100 with the same id, serial and model
  // is another sensor, so its readings go.
  const Case cases[] = {
      {"empty id", {"", "1", "RQLA", 100.0}, false},
      {"empty serial", {"s1", "", "RQLA", 100.0}, false},
      {"empty model", {"s1", "1", "", 100.0}, false},
      {"zero ability", {"s1", "1", "RQLA", 0.0}, false},
      {"negative ability", {"s1", "1", "RQLA", -1.0}, false},
      {"NaN ability", {"s1", "1", "RQLA", std::nan("")}, false},
      {"infinite ability", {"s1", "1", "RQLA", std::numeric_limits<double>::infinity()}, false},
      {"another identity", {"s2", "2", "RVN/QVX", 50.0}, true},
      {"another ability only", {"s1", "169552957", "RQLA", 200.0}, true},
      {"the same identity", first, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears first and binds the known sensor again, so that no case sees what the one before it
    // left behind.
    receivers::clear_current_sensor_record(state_->receivers);
    ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, "s1", "169552957", "RQLA", 100.0));
    {
      // Filled after the binding, because binding a different sensor would wipe the readings
      // again. The block ends before set_current_sensor, which takes this same lock.
      auto held = state_->controller->work_record.lock().value();
      held->work_target = plc::ReadApiWorkTarget{.context_id = 8};
      held->display_unit = "kgf.cm";
      held->live_torque = 12.5;
      held->last_sample_at = std::chrono::steady_clock::now();
      held->captured_at = "2026-12-20T05:00:00.000Z";
      held->final_torque = 20.5;
      held->final_angle = 30.0;
      held->qc_result = "OK";
      held->workpiece_number = "P-1";
      held->result_time = "2026-12-20T04:59:59.000Z";
      held->last_record_id = "static_torque:7:2026-12-20T04:59:59.000Z";
      held->last_result_at = "2026-12-20T04:59:59.000Z";
    }
    const auto& id = c.identity;
    ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, id.sensor_id, id.serial, id.model, id.ability));
    const plc::ControllerWorkRecord after = record();
    // The call succeeds for refused identities too, so the record is the place to see whether the
    // identity was taken.
    EXPECT_EQ(after.sensor, c.stored ? std::optional(id) : std::nullopt);
    ASSERT_TRUE(after.work_target.has_value());
    // The work target and the display unit belong to the work and outlast each change of the
    // sensor, refused ones included.
    EXPECT_EQ(after.work_target->context_id, 8u);
    EXPECT_EQ(after.display_unit, "kgf.cm");
    // Readings survive only if the identity stays the same. A refused identity drops them as well,
    // because the sensor they were read from is no longer bound.
    EXPECT_EQ(after.live_torque.has_value(), c.readings_kept);
    EXPECT_EQ(after.last_sample_at.has_value(), c.readings_kept);
    EXPECT_EQ(after.captured_at.has_value(), c.readings_kept);
    EXPECT_EQ(after.final_torque.has_value(), c.readings_kept);
    EXPECT_EQ(after.final_angle.has_value(), c.readings_kept);
    EXPECT_EQ(after.qc_result.has_value(), c.readings_kept);
    EXPECT_EQ(after.workpiece_number.has_value(), c.readings_kept);
    EXPECT_EQ(after.result_time.has_value(), c.readings_kept);
    EXPECT_EQ(after.last_record_id.has_value(), c.readings_kept);
    EXPECT_EQ(after.last_result_at.has_value(), c.readings_kept);
  }
}

TEST_F(SensorCommandsTest, WorkAndIdentityAreClearedIndependentlyAndADisconnectEmptiesBoth) {
  // Puts context 12 into the work state and into the record, so clearing that context has a
  // matching target to remove. An ASSERT that fails in here ends the lambda and not the test.
  auto bind_both = [&] {
    ASSERT_TRUE(receivers::set_current_sensor(state_->receivers, "s1", "169552957", "RQLA", 100.0));
    **state_->work.rf_work_context.lock() = work::RfWorkContext{.context_id = 12};
    state_->controller->work_record.lock().value()->work_target = plc::ReadApiWorkTarget{.context_id = 12};
  };
  bind_both();
  // True reports that the given id matched and the context was cleared.
  ASSERT_EQ(work::clear_rf_work_context(state_->work, 12).value(), true);
  EXPECT_FALSE(record().work_target.has_value());
  EXPECT_EQ(record().sensor, (plc::CurrentSensorIdentity{"s1", "169552957", "RQLA", 100.0}));

  bind_both();
  // The final torque goes with the sensor and not with the work, so clearing the identity must
  // remove it while the work target stays.
  state_->controller->work_record.lock().value()->final_torque = 20.5;  // the last result read from that sensor
  receivers::clear_current_sensor_record(state_->receivers);
  EXPECT_FALSE(record().sensor.has_value());
  EXPECT_FALSE(record().final_torque.has_value());
  ASSERT_TRUE(record().work_target.has_value());
  EXPECT_EQ(record().work_target->context_id, 12u);

  bind_both();
  // Losing the connection is the one path here that empties both parts at once.
  ASSERT_TRUE(receivers::set_rf_connection_state(state_->receivers, false));
  EXPECT_TRUE(record().empty());
}

TEST_F(SensorCommandsTest, PoisonedLocksOfTheRecordWriters) {
  rf::ToolInfo info;
  info.rql_id = kToolId;
  info.ability = 300;
  info.type = 1;
  poison(state_->controller->work_record);
  EXPECT_EQ(rf::rf_fault_text(receivers::set_current_sensor(state_->receivers, "s1", "1", "RQLA", 1.0).error()),
            "Controller work record lock was poisoned");
  // This function returns no result, so with the record's lock poisoned there is nothing to check
  // except that the call comes back.
  receivers::clear_current_sensor_record(state_->receivers);  // nothing happens
  // The controller still takes the ToolInfo.
  ASSERT_TRUE(receivers::update_plc_state_from_tool_info(state_->receivers, info));
  // The controller state has a lock of its own, so the poisoned record neither stops the ToolInfo
  // nor turns its result into an error.
  EXPECT_TRUE(controller_sensor().has_value());

  // Both locks are poisoned from here on, and the failure reported is the controller's.
  poison(state_->controller->plc_state);
  EXPECT_EQ(rf::rf_fault_text(receivers::update_plc_state_from_tool_info(state_->receivers, info).error()),
            "PLC state lock was poisoned");
}

// ---- through the dispatcher ----

TEST_F(SensorCommandsTest, ListAnswersEverySensorByChannel) {
  // A new database stores no sensor, and the answer is an empty array rather than null.
  EXPECT_EQ(call("list_sensors", {{"sessionToken", token_}}).value().dump(), "[]");
  // Channel 9 goes in before channel 3, and 'b' is also older than 'a', so insertion order and age
  // would both give a different list.
  insert_sensor("b", 9, "2", "2024-01-01T00:00:00.000Z", "40");
  insert_sensor("a", 3, "1", "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(call("list_sensors", {{"sessionToken", token_}}).value().dump(),
            R"([{"id":"a","channel":3,"model":"RQLA","serial":"1","ability":100.0,"tool_type":1,)"
            R"("last_battery_percent":null},{"id":"b","channel":9,"model":"RQLA","serial":"2","ability":100.0,)"
            R"("tool_type":1,"last_battery_percent":40}])");
  // SQLite keeps 'x' as text even in an integer column. One row that cannot be read fails the
  // whole list; it is not skipped.
  exec("UPDATE sensors SET channel = 'x' WHERE id = 'a'");
  auto failed = call("list_sensors", {{"sessionToken", token_}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().at("code"), "device_unavailable");
}

TEST_F(SensorCommandsTest, AnUnreadableSensorRowFailsTheReadsWithSQLitesMessage) {
  insert_sensor("a", 3, "1", "2025-01-01T00:00:00.000Z");
  insert_sensor("b", 9, "2", "2024-01-01T00:00:00.000Z");
  // The current sensor is 'a', whose row stays intact, while the cases break 'b'.
  set_current("a");
  const auto answer_of = [](const rf::RfFault& fault) {
    const base::CommandError mapped = rf::map_rf_fault(fault);
    return std::string(mapped.code()) + " " + mapped.detail();
  };
  struct Case {
    const char* breaks;
    const char* answer;
  };
  // Columns are counted from zero, so channel is 1 and ability is 4. The second case also sets the
  // channel back to 9; otherwise the read would still stop at the channel and never reach the
  // ability.
  const Case cases[] = {
      {"UPDATE sensors SET channel = 'x' WHERE id = 'b'",
       "device_unavailable column 1 (channel) holds TEXT, expected INTEGER"},
      {"UPDATE sensors SET channel = 9, ability = X'00' WHERE id = 'b'",
       "device_unavailable column 4 (ability) holds BLOB, expected REAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breaks);
    exec(c.breaks);
    auto listed = receivers::list_sensor_rows(state_->receivers);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(answer_of(listed.error()), c.answer);
    // The current sensor is read from the same whole list, so another row's failure fails it too.
    auto current_sensor = receivers::get_current_sensor(state_->receivers);
    ASSERT_FALSE(current_sensor.has_value());
    EXPECT_EQ(answer_of(current_sensor.error()), c.answer);
    // The sizeof counts the 18 letters of the code and the closing zero, 19 in all, which skips
    // the code and the blank after it and leaves the bare message.
    EXPECT_EQ(rf::rf_fault_text(current_sensor.error()), std::string(c.answer).substr(sizeof("device_unavailable")));
  }
}

TEST_F(SensorCommandsTest, ClearTakesTheSensorIdOrThePlaceholderWhenAbsentOrNull) {
  // One form has no sensorId key and the other has it with a null; both must reach the command as
  // no id.
  for (const Json& args : {Json{{"sessionToken", token_}}, Json{{"sessionToken", token_}, {"sensorId", nullptr}}}) {
    insert_sensor("default-sensor-1", 3, "DEFAULT-0001", "2024-01-01T00:00:00.000Z");
    // A second sensor shows that the absent id stands for the placeholder and not for every
    // sensor.
    insert_sensor("kept", 4, "1", "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(clear(args).value(), Json(nullptr)) << args.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensors WHERE id = 'default-sensor-1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sensors WHERE id = 'kept'"), 1);
    // Empties the table, so the second form can insert the same ids again.
    exec("DELETE FROM sensors");
  }
  insert_sensor("s-9", 3, "1", "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(clear({{"sessionToken", token_}, {"sensorId", "s-9"}}).value(), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 0);

  insert_sensor("s-9", 3, "1", "2024-01-01T00:00:00.000Z");
  // Repeats the rollback through the dispatcher: the caller gets an error object with a code, and
  // the row is still there.
  exec("CREATE TRIGGER block_clear BEFORE DELETE ON sensors BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");
  auto failed = clear({{"sessionToken", token_}, {"sensorId", "s-9"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().at("code"), "device_unavailable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 1);
}

TEST_F(SensorCommandsTest, ArgumentsAreReadBeforeTheBody) {
  insert_sensor("s-9", 3, "1", "2024-01-01T00:00:00.000Z");
  for (const char* name : {"list_sensors", "get_active_sensor", "clear_current_sensor_pairing"}) {
    auto missing = call(name, Json::object());
    ASSERT_FALSE(missing.has_value()) << name;
    // Errors in reading the arguments come back as a plain text, while failures of a command come
    // as an object with code and message. That is why this reads a string and the session check
    // below reads "code".
    EXPECT_EQ(missing.error().get<std::string>(), std::string("invalid args `sessionToken` for command `") + name +
                                                      "`: command " + name + " missing required key sessionToken");
    auto number = call(name, {{"sessionToken", 7}});
    ASSERT_FALSE(number.has_value()) << name;
    EXPECT_TRUE(number.error().get<std::string>().starts_with("invalid args `sessionToken` for command `")) << name;
    // The token has a valid form but belongs to no session, so it passes the argument reading and
    // is refused by the session check.
    auto stranger = call(name, {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"}});
    ASSERT_FALSE(stranger.has_value()) << name;
    EXPECT_EQ(stranger.error().at("code"), "session_required") << name;
  }
  // The session is valid here, so the wrong type of sensorId is the reason for the refusal, and
  // the sensor must still be stored.
  auto number = clear({{"sessionToken", token_}, {"sensorId", 9}});
  ASSERT_FALSE(number.has_value());
  EXPECT_TRUE(number.error().get<std::string>().starts_with(
      "invalid args `sensorId` for command `clear_current_sensor_pairing`: "))
      << number.error().dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 1);
}

TEST_F(SensorCommandsTest, EachCommandNeedsItsCapability) {
  insert_sensor("s-9", 3, "1", "2024-01-01T00:00:00.000Z");
  // Sees work settings, may not edit live targets; and edits live targets, may not see work settings.
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json::object());
  const std::string blind = sign_in_new_user(token_, "blind", "[B]", Json{{"view_work_settings", false}});

  EXPECT_TRUE(call("list_sensors", {{"sessionToken", viewer}}).has_value());
  EXPECT_TRUE(call("get_active_sensor", {{"sessionToken", viewer}}).has_value());
  auto refused = clear({{"sessionToken", viewer}, {"sensorId", "s-9"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().at("code"), "forbidden");
  // The refusal has to come before the body runs, so the row is still stored and can serve for the
  // successful removal at the end.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 1);

  for (const char* name : {"list_sensors", "get_active_sensor"}) {
    auto forbidden = call(name, {{"sessionToken", blind}});
    ASSERT_FALSE(forbidden.has_value()) << name;
    EXPECT_EQ(forbidden.error().at("code"), "forbidden") << name;
  }
  // Removing a sensor does not need the right to see the work settings, even though this user
  // cannot list the sensor that goes.
  EXPECT_EQ(clear({{"sessionToken", blind}, {"sensorId", "s-9"}}).value(), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sensors"), 0);
}

}  // namespace
}  // namespace kestrane::commands
