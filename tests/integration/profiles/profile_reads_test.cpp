// The reads of the profile in force on a real migrated database file: stored rows answered as exact JSON text in
// both forms, the defaults of a profile not set up, the dynamic profile's answer rules, the multiplier in force,
// and the reads' failures.

#include "profiles/profile_records.h"

#include <stdexcept>
#include <string>

#include "commands/work_settings_errors.h"
#include "db_test_support.h"

namespace kestrane::profiles {
namespace {

// A read's failure as the family answers it: whether the operator is shown its text, and the text.
struct Answered {
  bool shown = false;
  std::string text;

  // EXPECT_EQ needs the comparison, and the stream operator makes a mismatch print as readable
  // text.
  bool operator==(const Answered&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Answered& answer) {
    return out << (answer.shown ? "shown: " : "hidden: ") << answer.text;
  }
};

// Sends a read's error through the mapping the commands use, so the tests pin both the text and
// its visibility. Only the kind WorkSettingsInvalid counts as shown; a hidden error still carries
// its detail here, which lets the tests tell hidden failures apart.
Answered answered(const WorkSettingsError& error) {
  const base::CommandError mapped = commands::map_work_settings_error(error);
  return {mapped.kind() == base::CommandErrorKind::WorkSettingsInvalid, mapped.detail()};
}

// Calls the read functions directly on a DatabaseLock, without dispatcher or session. Each test
// gets its own migrated file, so rows and settings changed by one test do not reach another.
class ProfileReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<DatabaseLock>("SQLite connection", base::LockClass::Unordered,
                                               db::testing::migrated(dir_.file()));
    // The seeded profiles refer to this sensor id. Its ability of 100 is the capacity from which
    // the defaults of a profile not set up are derived.
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('default-sensor-1', 3, 'RQLA', '0A1B2C3D', 100.0, 1, '2026-01-01T00:00:00.000Z')");
  }

  // Holds the lock only for its own statement. The reads are handed the same DatabaseLock, so the
  // guard has to be gone before a test calls one. A failed ASSERT here leaves only this helper;
  // the test itself runs on with the failure recorded.
  void exec(const std::string& sql) {
    auto guard = database_->lock();
    ASSERT_TRUE(guard) << guard.error();
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A set-up row of each mode, with the values the exact texts below expect.
  void insert_static(const std::string& id, const std::string& local_torque_ratio = "NULL",
                     const std::string& created = "2026-01-02T00:00:00.000Z") {
    // The ratio is pasted in as SQL text, so "NULL" stores no override and "2.5" stores a number.
    // The stored multiplier_ratio of 2.5 differs from the 1.0 expected with no multiplier in
    // force, so a read that merely passed the column on would be caught.
    exec(
        "INSERT INTO measurement_profiles (id, name, workstation, workpiece_number, work_mode, target_torque, "
        "torque_unit, condition, precision_percent, sensor_id, batch_enabled, batch_count, multiplier_enabled, "
        "multiplier_ratio, created_at_utc, setup_completed, local_torque_ratio) VALUES ('" +
        id + "', 'N', 'W', 'P', 'follow', 20, ' nm ', 'greater_than', 5, 'default-sensor-1', 1, 3, 1, 2.5, '" +
        created + "', 1, " + local_torque_ratio + ")");
  }
  void insert_dynamic(const std::string& tool_type, int setup) {
    // The id is fixed, so a test that inserts twice deletes the first row before. Pulse threshold
    // 100, pulse detection 1, multiplier_enabled 0 and ratio 9.0 are stored because the answers
    // differ from them: 0, false, true for a Nutrunner, and the ratio in force.
    exec(
        "INSERT INTO dynamic_torque_profiles (id, name, workstation, workpiece_number, target_torque, torque_unit, "
        "sensor_id, condition, precision_percent, tool_type, detection_mode, target_work_time_ms, detect_work_time, "
        "time_condition, time_precision_seconds, pulse_threshold, pulse_detection_enabled, "
        "work_time_reminder_enabled, batch_enabled, batch_count, multiplier_enabled, multiplier_ratio, "
        "created_at_utc, setup_completed) VALUES ('d-1', 'D', ' W ', '007', 50.0, 'N.m', 'default-sensor-1', "
        "'plus_minus', 7.5, '" +
        tool_type + "', 'realtime', 1200, 1, 'LessThan', 1.5, 100, 1, 1, 1, 4, 0, 9.0, '2026-01-02T00:00:00.000Z', " +
        std::to_string(setup) + ")");
  }
  void insert_angle(const std::string& local_torque, const std::string& local_gear) {
    // SQLite reads 1e999 as infinity, which gives the reads a stored number that JSON cannot
    // express. Both ratios are pasted in as SQL text, so "NULL" leaves one out.
    exec(
        "INSERT INTO torque_angle_profiles (id, name, workstation, combination_no, workpiece_number, work_mode, "
        "start_torque, target_torque, torque_unit, sensor_id, torque_condition, torque_precision_percent, "
        "target_angle, angle_condition, angle_precision, control_mode, batch_enabled, batch_count, "
        "multiplier_enabled, multiplier_ratio, created_at_utc, setup_completed, local_torque_ratio, "
        "local_gear_ratio) VALUES ('a-1', 'A', '', NULL, '', 'peak', 0, 45.5, 'Nm', 'default-sensor-1', "
        "'plus_minus', 3.5, 45, 'less_than', 1e999, 'Angle', 0, 1, 0, 1.0, '2026-01-02T00:00:00.000Z', 1, " +
        local_torque + ", " + local_gear + ")");
  }
  void insert_test(const std::string& local_torque, const std::string& local_gear) {
    // The columns multiplier (1.5) and multiplier_ratio (2.5) hold different values, so that an
    // answer mixing them up is noticed.
    exec(
        "INSERT INTO torque_test_profiles (id, name, workstation, workpiece_number, start_torque, target_torque, "
        "torque_unit, sensor_id, condition, precision_percent, target_angle, batch_enabled, batch_count, "
        "multiplier_enabled, multiplier_ratio, multiplier, created_at_utc, setup_completed, local_torque_ratio, "
        "local_gear_ratio) VALUES ('t-1', 'T', 'W', 'P', 12, 30, 'Kgf-m', 'default-sensor-1', 'plus_minus', 3.5, "
        "45, 1, 2, 1, 2.5, 1.5, '2026-01-02T00:00:00.000Z', 1, " +
        local_torque + ", " + local_gear + ")");
  }
  void set_global_on(int segment) {
    // With segment 2 the ratio in force is 2 * 1.5 = 3.0; the subtraction ratio of 4 has no part
    // in that result. The statement is an update, so it relies on the migrated database already
    // holding the settings row.
    exec("UPDATE global_double_force_setting SET status = 'On', segment = " + std::to_string(segment) +
         ", torque_ratio1 = 2, torque_ratio2 = 1.5, subtraction_ratio1 = 4");
  }

  // The result form's text; the value form must carry the same members and values, keys in byte order.
  template <class Profile>
  std::string result_text(const std::expected<Profile, WorkSettingsError>& read) {
    // The error is only evaluated when the check fails. The return after it keeps a failed read
    // from being dereferenced, and the empty text then fails the caller's comparison as well.
    EXPECT_TRUE(read) << answered(read.error());
    if (!read) return {};
    const std::string result = profile_result_json(*read).dump();
    // Parsing into nlohmann::json sorts the keys, which brings the result form into the value
    // form's order. Equal dumps then mean equal members, values and number forms.
    EXPECT_EQ(profile_value_json(*read).dump(), nlohmann::json::parse(result).dump());
    return result;
  }

  // Declared before the database so that it is destroyed after it: the connection closes before
  // the directory holding its file goes away.
  db::testing::TempDir dir_;
  std::unique_ptr<DatabaseLock> database_;
};

TEST_F(ProfileReadsTest, StoredRowsAreAnsweredAsStoredButForTheMultiplierInForce) {
  // No override is stored and no global multiplier is on, so the stored ratio of 2.5 is answered
  // as 1.0. The unit keeps its blanks, and the integers 20 and 5 come back as 20.0 and 5.0.
  insert_static("s-1");
  EXPECT_EQ(result_text(read_latest_static_torque_profile(*database_)),
            R"({"id":"s-1","name":"N","workstation":"W","workpiece_number":"P","work_mode":"follow",)"
            R"("target_torque":20.0,"torque_unit":" nm ","condition":"greater_than","precision_percent":5.0,)"
            R"("sensor_id":"default-sensor-1","batch_enabled":true,"batch_count":3,"multiplier_enabled":true,)"
            R"("multiplier_ratio":1.0,"setup_completed":true})");

  // A set-up Nutrunner is answered as Pulse with the multiplier enabled, although the row stores 0
  // for it. The blanks in the workstation and the zeros of "007" survive.
  insert_dynamic("Nutrunner", 1);
  EXPECT_EQ(result_text(read_latest_dynamic_torque_profile(*database_)),
            R"({"id":"d-1","name":"D","workstation":" W ","workpiece_number":"007","target_torque":50.0,)"
            R"("torque_unit":"N.m","sensor_id":"default-sensor-1","condition":"plus_minus","precision_percent":7.5,)"
            R"("tool_type":"Pulse","detection_mode":"realtime","target_work_time_ms":1200,"detect_work_time":true,)"
            R"("time_condition":"LessThan","time_precision_seconds":1.5,"pulse_threshold":0,)"
            R"("pulse_detection_enabled":false,"work_time_reminder_enabled":true,"batch_enabled":true,)"
            R"("batch_count":4,"multiplier_enabled":true,"multiplier_ratio":1.0,"setup_completed":true})");

  // The override's torque ratio becomes the multiplier in force, 2.0 instead of the stored 1.0,
  // even with multiplier_enabled false. The infinite angle precision is dumped as null.
  insert_angle("2", "3.0");
  auto angle = read_latest_torque_angle_profile(*database_);
  EXPECT_EQ(result_text(angle),
            R"({"id":"a-1","name":"A","workstation":"","combination_no":null,"workpiece_number":"","work_mode":"peak",)"
            R"("start_torque":0.0,"target_torque":45.5,"torque_unit":"Nm","sensor_id":"default-sensor-1",)"
            R"("torque_condition":"plus_minus","torque_precision_percent":3.5,"target_angle":45.0,)"
            R"("angle_condition":"less_than","angle_precision":null,"control_mode":"Angle","batch_enabled":false,)"
            R"("batch_count":1,"multiplier_enabled":false,"multiplier_ratio":2.0,)"
            R"("multiplier_override":{"torque_ratio":2.0,"gear_ratio":3.0},"setup_completed":true})");
  ASSERT_TRUE(angle);
  // Spells the value form out once, since the comparison in result_text sorts the other side and
  // does not show the literal text. The nested override is sorted too, with gear_ratio before
  // torque_ratio.
  EXPECT_EQ(profile_value_json(*angle).dump(),
            R"({"angle_condition":"less_than","angle_precision":null,"batch_count":1,"batch_enabled":false,)"
            R"("combination_no":null,"control_mode":"Angle","id":"a-1","multiplier_enabled":false,)"
            R"("multiplier_override":{"gear_ratio":3.0,"torque_ratio":2.0},"multiplier_ratio":2.0,"name":"A",)"
            R"("sensor_id":"default-sensor-1","setup_completed":true,"start_torque":0.0,"target_angle":45.0,)"
            R"("target_torque":45.5,"torque_condition":"plus_minus","torque_precision_percent":3.5,)"
            R"("torque_unit":"Nm","work_mode":"peak","workpiece_number":"","workstation":""})");

  // A gear ratio without a torque ratio is no override: the answer has no multiplier_override
  // member and the ratio stays 1.0.
  insert_test("NULL", "7");
  EXPECT_EQ(result_text(read_latest_torque_test_profile(*database_)),
            R"({"id":"t-1","name":"T","workstation":"W","workpiece_number":"P","start_torque":12.0,)"
            R"("target_torque":30.0,"torque_unit":"Kgf-m","sensor_id":"default-sensor-1","condition":"plus_minus",)"
            R"("precision_percent":3.5,"target_angle":45.0,"batch_enabled":true,"batch_count":2,)"
            R"("multiplier_enabled":true,"multiplier_ratio":1.0,"multiplier":1.5,"setup_completed":true})");
}

// Walks through the precedence: a profile's own override wins over the global multiplier, and only
// a profile without one depends on the global setting being usable.
TEST_F(ProfileReadsTest, MultiplierInForceOverrideAndGlobal) {
  set_global_on(2);
  insert_static("s-1");
  // Two segments multiply to 2 * 1.5 = 3.0, in place of the 2.5 stored in the row's
  // multiplier_ratio.
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->multiplier_ratio, 3.0);
  // The newer row takes over from s-1, and its own 2.5 beats the global 3.0. A static row has a
  // torque ratio only, so the override's gear ratio is filled in as 1.0.
  insert_static("s-2", "2.5");
  auto with_override = read_latest_static_torque_profile(*database_);
  ASSERT_TRUE(with_override) << answered(with_override.error());
  EXPECT_EQ(with_override->multiplier_ratio, 2.5);
  EXPECT_EQ(with_override->multiplier_override, (factors::ProfileMultiplierOverride{2.5, 1.0}));
  insert_dynamic("Impact", 1);
  EXPECT_EQ(read_latest_dynamic_torque_profile(*database_)->multiplier_ratio, 3.0);
  insert_test("NULL", "NULL");
  EXPECT_EQ(read_latest_torque_test_profile(*database_)->multiplier_ratio, 3.0);

  // The global multiplier on with no stage fails every read without an override of its own.
  set_global_on(0);
  // s-2 is still the newest static row, and its override keeps the read working while the global
  // setting is unusable. Inserting s-3, which has none, brings the failure out.
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->multiplier_ratio, 2.5);
  insert_static("s-3");
  EXPECT_EQ(answered(read_latest_static_torque_profile(*database_).error()),
            (Answered{false, "全域倍力器開啟時段數必須為 1 到 3。"}));
  EXPECT_EQ(answered(read_latest_dynamic_torque_profile(*database_).error()),
            (Answered{false, "全域倍力器開啟時段數必須為 1 到 3。"}));
  EXPECT_EQ(answered(read_latest_torque_test_profile(*database_).error()),
            (Answered{false, "全域倍力器開啟時段數必須為 1 到 3。"}));
  // With an override of its own the angle profile reads normally under the same broken global
  // setting.
  insert_angle("2", "3");
  EXPECT_EQ(read_latest_torque_angle_profile(*database_)->multiplier_ratio, 2.0);
}

// The steps build on each other: each update changes the sensor or a seed for the reads that
// follow, so their order matters.
TEST_F(ProfileReadsTest, NotSetUpDefaultsFollowTheSensorsCapacity) {
  // The seeds, not set up, on a sensor of 100 N·m.
  auto static_seed = read_latest_static_torque_profile(*database_);
  ASSERT_TRUE(static_seed) << answered(static_seed.error());
  EXPECT_EQ(static_seed->id, "default-static-torque");
  // A tenth of the sensor's 100, not the stored target, which is the 100.0 seen at the end of this
  // test once the sensor is gone.
  EXPECT_EQ(static_seed->target_torque, 10.0);
  EXPECT_EQ(static_seed->precision_percent, 10.0);
  EXPECT_FALSE(static_seed->setup_completed);

  auto dynamic_seed = read_latest_dynamic_torque_profile(*database_);
  ASSERT_TRUE(dynamic_seed) << answered(dynamic_seed.error());
  EXPECT_EQ(dynamic_seed->target_torque, 10.0);
  EXPECT_EQ(dynamic_seed->tool_type, "Pulse");
  EXPECT_EQ(dynamic_seed->time_condition, "Off");
  EXPECT_EQ(dynamic_seed->pulse_threshold, 0);
  EXPECT_EQ(dynamic_seed->time_precision_seconds, 3.0);

  // The changed angle and precision show that a row not set up answers its defaults, 1.0 and 10.0,
  // whatever it stores. The unit stays, and the default torques are converted to it.
  exec("UPDATE torque_test_profiles SET torque_unit = 'Kgf-m', target_angle = 90, precision_percent = 3");
  auto test_seed = read_latest_torque_test_profile(*database_);
  ASSERT_TRUE(test_seed) << answered(test_seed.error());
  // 20 percent of 100 N·m is 20, and 20 / 9.80665 gives 2.039 Kgf-m; the target is half of that,
  // from 10 percent. The comparison is exact, so changing the order of the arithmetic could fail
  // it in the last digit.
  EXPECT_EQ(test_seed->start_torque, 2.0394324259558565);
  EXPECT_EQ(test_seed->target_torque, 1.0197162129779282);
  EXPECT_EQ(test_seed->target_angle, 1.0);
  EXPECT_EQ(test_seed->precision_percent, 10.0);
  EXPECT_EQ(test_seed->multiplier, 1.0);

  // Halving the capacity makes the default 5 N·m, which is 5 / 1.35582 = 3.6878 Lbf-ft. The angle
  // profile uses 10 percent for the start torque too, unlike the 20 percent of the torque test
  // profile.
  exec("UPDATE sensors SET ability = 50");
  exec("UPDATE torque_angle_profiles SET torque_unit = 'Lbf-ft'");
  auto angle_seed = read_latest_torque_angle_profile(*database_);
  ASSERT_TRUE(angle_seed) << answered(angle_seed.error());
  EXPECT_EQ(angle_seed->start_torque, 3.687810746386328);
  EXPECT_EQ(angle_seed->target_torque, 3.687810746386328);
  EXPECT_EQ(angle_seed->target_angle, 1.0);
  EXPECT_EQ(angle_seed->angle_precision, 10.0);
  EXPECT_EQ(angle_seed->torque_precision_percent, 10.0);
  EXPECT_EQ(angle_seed->name, "預設扭矩與角度");

  // Unit " nm " is Nm for the defaults and answered as stored.
  exec("UPDATE measurement_profiles SET torque_unit = ' nm '");
  // The capacity is still 50 here, so a tenth is 5.0.
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->target_torque, 5.0);
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->torque_unit, " nm ");

  // An unknown unit, a capacity of 0 or a missing sensor keeps the stored targets; the other defaults still apply.
  exec("UPDATE torque_test_profiles SET torque_unit = 'abc', start_torque = 7, target_torque = 8");
  auto unknown_unit = read_latest_torque_test_profile(*database_);
  EXPECT_EQ(unknown_unit->start_torque, 7.0);
  EXPECT_EQ(unknown_unit->target_torque, 8.0);
  EXPECT_EQ(unknown_unit->precision_percent, 10.0);
  exec("UPDATE sensors SET ability = 0");
  // 30.0 is the seed's stored target. It is answered without conversion, even though the row's
  // unit was changed to Lbf-ft above.
  EXPECT_EQ(read_latest_torque_angle_profile(*database_)->target_torque, 30.0);
  exec("DELETE FROM sensors");
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->target_torque, 100.0);
}

// Every row is inserted with multiplier_enabled 0, pulse threshold 100 and pulse detection 1, so a
// differing answer comes from the read.
TEST_F(ProfileReadsTest, DynamicToolTypeRule) {
  struct Case {
    const char* stored;
    int setup;
    const char* answered;
    bool multiplier_enabled;
  };
  // Nutrunner and Hydraulic both become Pulse, but only a set-up Nutrunner switches the multiplier
  // on. The match is case-sensitive: "nutrunner" passes through unchanged and leaves the
  // multiplier off.
  const Case cases[] = {
      {"Nutrunner", 1, "Pulse", true},      {"Hydraulic", 1, "Pulse", false}, {"Nutrunner", 0, "Pulse", false},
      {"nutrunner", 1, "nutrunner", false}, {"Impact", 1, "Impact", false},
  };
  for (const Case& c : cases) {
    // Frees the fixed id for the next insert; on the first pass there is nothing to delete.
    exec("DELETE FROM dynamic_torque_profiles WHERE id = 'd-1'");
    insert_dynamic(c.stored, c.setup);
    auto read = read_latest_dynamic_torque_profile(*database_);
    ASSERT_TRUE(read) << answered(read.error());
    EXPECT_EQ(read->tool_type, c.answered) << c.stored;
    EXPECT_EQ(read->multiplier_enabled, c.multiplier_enabled) << c.stored << " " << c.setup;
    // Holds for each tool type in the table, Impact and the unrecognised spelling included.
    EXPECT_EQ(read->pulse_threshold, 0);
    EXPECT_FALSE(read->pulse_detection_enabled);
  }
}

TEST_F(ProfileReadsTest, TheLastInsertedRowIsInForceWhateverItsTime) {
  // The row with the later time goes in first, so ordering by created_at_utc would pick the wrong
  // one.
  insert_static("later-time", "NULL", "2030-01-01T00:00:00.000Z");
  insert_static("inserted-last", "NULL", "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(read_latest_static_torque_profile(*database_)->id, "inserted-last");
}

TEST_F(ProfileReadsTest, Failures) {
  // A stored 0 is a bad override, not an absent one; only NULL means none. The operator is shown
  // this text, as the value belongs to the profile itself.
  insert_static("s-1", "0");
  EXPECT_EQ(answered(read_latest_static_torque_profile(*database_).error()),
            (Answered{true, "倍力器扭矩比必須是大於 0 的有限數值"}));
  // The torque ratio of 2 is valid, so the failure has to come from the gear ratio.
  insert_test("2", "-1");
  EXPECT_EQ(answered(read_latest_torque_test_profile(*database_).error()),
            (Answered{true, "倍力器齒輪比必須是大於 0 的有限數值"}));
  // The gear ratio is required once a torque ratio is stored.
  insert_angle("2", "NULL");
  EXPECT_FALSE(read_latest_torque_angle_profile(*database_));

  // The seed goes as well, so the table is empty. The read then fails instead of making up a
  // default profile, and the text is kept from the operator.
  exec("DELETE FROM dynamic_torque_profiles");
  EXPECT_EQ(answered(read_latest_dynamic_torque_profile(*database_).error()),
            (Answered{false, "Query returned no rows"}));
  insert_dynamic("Pulse", 1);
  // Text where the read needs a whole number must fail the read, not be answered as 0.
  exec("UPDATE dynamic_torque_profiles SET batch_count = 'many'");
  EXPECT_FALSE(read_latest_dynamic_torque_profile(*database_));

  // The exception unwinds through the guard while the lock is held, which poisons the lock. This
  // comes last because exec takes the same lock and would fail from here on.
  try {
    auto guard = database_->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // The torque test table still holds the row with the bad gear ratio, yet the lock's error is
  // reported: the read fails before it reaches any row.
  EXPECT_EQ(answered(read_latest_torque_test_profile(*database_).error()),
            (Answered{false, "SQLite connection lock was poisoned"}));
}

}  // namespace
}  // namespace kestrane::profiles
