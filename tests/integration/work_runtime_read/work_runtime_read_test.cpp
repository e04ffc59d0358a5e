// `read_work_runtime` through the real dispatcher on a migrated database file: every kind of the four profile
// modes, set up or not, the batch selection refused outside batch work, the mode key parsed before the session is
// looked at, the capability checks, the argument refusals, and the body's own texts with a session check the test
// supplies.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../app/dispatcher_fixture.h"
#include "commands/work_settings_errors.h"
#include "work/work_runtime_read.h"

namespace kestrane::work {
namespace {

using base::Json;

// Rows are prepared with SQL and read back through the command, mostly comparing whole answers as
// text. The fixture logs in as admin and adds two sensors; set_up() completes a seeded profile,
// read() sends the call, and text() turns either outcome into one string. Steps within a test
// build on the rows changed before them, so their order matters. Two tests also call the body
// directly with their own capability check, because the dispatcher answers bad keys, misplaced
// batch selections and database failures alike with the fixed text below.
constexpr const char* kUnavailable =
    R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})";

// Ties a profile table to the command that loads it and to the mode keys that read it. Two keys in
// one entry read the same row, so setting up the table once serves both.
struct ProfileMode {
  const char* table;
  const char* load_command;
  std::vector<const char*> keys;
};

// Built on first use and kept for the whole run, so the returned reference stays valid. The
// inspection modes are left out: they need a second capability and have a test of their own.
const std::vector<ProfileMode>& profile_modes() {
  static const std::vector<ProfileMode> kModes{
      {"measurement_profiles", "load_static_torque_profile", {"torque_wrench", "static_torque"}},
      {"dynamic_torque_profiles", "load_dynamic_torque_profile", {"power_tool", "dynamic_torque"}},
      {"torque_angle_profiles", "load_torque_angle_profile", {"torque_angle"}},
      {"torque_test_profiles", "load_torque_test_profile", {"torque_test", "torque_inspection"}},
  };
  return kModes;
}

class WorkRuntimeReadTest : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    // Listed by channel: s2 (channel 3) comes before s1 (channel 5).
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, last_battery_percent, created_at_utc) "
        "VALUES ('s1', 5, 'RQLA', '169552957', 100.0, 1, 80, '2026-01-01T00:00:00.000Z'), "
        "('s2', 3, 'RQLB', '169552958', 50.0, 2, NULL, '2026-01-01T00:00:00.000Z')");
  }

  // Marks the newest row of `table` as set up for `sensor_id`.
  void set_up(const std::string& table, const std::string& sensor_id = "s1", const std::string& extra = "") {
    // `extra` is appended to the SET list as it is, so it must begin with a comma, as in ",
    // local_torque_ratio = 0". Nothing is quoted or escaped here, so pass literals. The highest
    // rowid picks the newest row, which leaves any others as they were.
    exec("UPDATE " + table + " SET setup_completed = 1, sensor_id = '" + sensor_id + "'" + extra +
         " WHERE rowid = (SELECT MAX(rowid) FROM " + table + ")");
  }

  app::CommandResult read(const std::string& mode, const Json& kind, std::optional<Json> combination = std::nullopt,
                          const std::string& token = "") {
    // An empty `token` means the admin's own, so a test for an unknown session has to name a token
    // that is not empty.
    Json args{{"sessionToken", token.empty() ? token_ : token}, {"mode", mode}, {"read", kind}};
    // No combination leaves the key out, while Json(nullptr) sends an explicit null and Json("")
    // an empty text. The command treats the last one as a selection.
    if (combination) args["combinationId"] = *combination;
    return call("read_work_runtime", std::move(args));
  }

  static std::string text(const app::CommandResult& result) {
    // The prefix keeps a refusal from ever matching an expected success text.
    return result ? result->dump() : "error " + result.error().dump();
  }

  std::string token_;
};

// Null is a successful answer here: the seeded rows exist but are not marked as set up. Seven keys
// with four kinds each make 28 reads.
TEST_F(WorkRuntimeReadTest, EveryKindOfAProfileNotSetUpIsNull) {
  for (const ProfileMode& mode : profile_modes()) {
    for (const char* key : mode.keys) {
      for (const char* kind : {"recipe", "sensors", "torque_factor", "torque_multiplier"}) {
        SCOPED_TRACE(std::string(key) + " " + kind);
        EXPECT_EQ(text(read(key, kind)), "null");
      }
    }
  }
}

TEST_F(WorkRuntimeReadTest, ASetUpProfileAnswersEveryKind) {
  // Two sensors are stored, but the profile names s1, so the list holds that one alone.
  const std::string s1 = R"([{"id":"s1","channel":5,"model":"RQLA","serial":"169552957","ability":100.0,"tool_type":1,)"
                         R"("last_battery_percent":80}])";
  const std::string multiplier =
      R"({"effectiveness_ratio1":100.0,"effectiveness_ratio2":100.0,"effectiveness_ratio3":100.0,"segment":0,)"
      R"("status":"Off","subtraction_ratio1":1.0,"subtraction_ratio2":1.0,"subtraction_ratio3":1.0,)"
      R"("torque_ratio1":1.0,"torque_ratio2":1.0,"torque_ratio3":1.0})";
  for (const ProfileMode& mode : profile_modes()) {
    set_up(mode.table);
    // The recipe is the profile as its own load command answers it (key order carries no meaning).
    auto loaded = call(mode.load_command, {{"sessionToken", token_}});
    ASSERT_TRUE(loaded) << loaded.error().dump();
    for (const char* key : mode.keys) {
      SCOPED_TRACE(key);
      auto recipe = read(key, "recipe");
      ASSERT_TRUE(recipe) << recipe.error().dump();
      // Parsing both texts into nlohmann::json, whose objects are sorted by key, lets the
      // comparison ignore key order.
      EXPECT_EQ(nlohmann::json::parse(recipe->dump()), nlohmann::json::parse(loaded->dump()));
      EXPECT_EQ(recipe->at("setup_completed"), true);
      EXPECT_EQ(text(read(key, "sensors")), s1);
      // This test adds no factor setting, and the answer is then the neutral 1.0 rather than null.
      EXPECT_EQ(text(read(key, "torque_factor")), "1.0");
      EXPECT_EQ(text(read(key, "torque_multiplier")), multiplier);
      // The object form of the kind reads the same.
      EXPECT_EQ(text(read(key, Json{{"torque_factor", nullptr}})), "1.0");
    }
  }
}

TEST_F(WorkRuntimeReadTest, StaticRecipeWithItsOwnMultiplierAndTheValuesInForce) {
  // The profile's own ratio of 2.0 must show up twice in the recipe, as
  // multiplier_override.torque_ratio and as multiplier_ratio, even though multiplier_enabled stays
  // false. Whole numbers such as 40 come back as 40.0.
  set_up("measurement_profiles", "s1",
         ", workstation = 'WS-1', workpiece_number = 'P-7', target_torque = 40, precision_percent = 5, "
         "local_torque_ratio = 2.0");
  EXPECT_EQ(text(read("torque_wrench", "recipe")),
            R"({"batch_count":1,"batch_enabled":false,"condition":"plus_minus","id":"default-static-torque",)"
            R"("multiplier_enabled":false,"multiplier_override":{"gear_ratio":1.0,"torque_ratio":2.0},)"
            R"("multiplier_ratio":2.0,"name":"預設扭矩扳手","precision_percent":5.0,"sensor_id":"s1",)"
            R"("setup_completed":true,"target_torque":40.0,"torque_unit":"Nm","work_mode":"peak",)"
            R"("workpiece_number":"P-7","workstation":"WS-1"})");

  // The newest positive factor setting is the one in force; a change is seen by the next call.
  const std::string insert =
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ";
  // A factor of 1.25, in line with 12.5 displayed for 10 measured. It is stored as given and
  // replaces the 1.0 that is answered without a setting.
  exec(insert +
       "('f1', 'a', 'Wrench', 'ISO', 'M8', '8.8', 'hard', 0, 0, 10, 12.5, 1.25, '2026-01-01T00:00:00Z', "
       "'2026-01-01T00:00:00Z')");
  EXPECT_EQ(text(read("torque_wrench", "torque_factor")), "1.25");
  // One month newer than f1 but with factor 0. Choosing by date alone would now answer 0, so the
  // unchanged 1.25 shows that factors that are not positive are passed over.
  exec(insert +
       "('f2', 'b', 'Wrench', 'ISO', 'M8', '8.8', 'hard', 0, 0, 10, 0, 0, '2026-02-01T00:00:00Z', "
       "'2026-02-01T00:00:00Z')");
  EXPECT_EQ(text(read("torque_wrench", "torque_factor")), "1.25");

  // The multiplier setting as stored, on or not, never with its id or update time.
  exec(
      "UPDATE global_double_force_setting SET status = 'On', segment = 2, torque_ratio1 = 2.5, subtraction_ratio2 = 4");
  auto multiplier = read("torque_wrench", "torque_multiplier");
  ASSERT_TRUE(multiplier) << multiplier.error().dump();
  EXPECT_EQ(multiplier->at("status"), "On");
  EXPECT_EQ(multiplier->at("segment"), 2);
  EXPECT_EQ(multiplier->at("torque_ratio1"), 2.5);
  EXPECT_EQ(multiplier->at("subtraction_ratio2"), 4.0);
  // Status, segment and three ratios each for torque, subtraction and effectiveness: 2 + 9 = 11. A
  // column added to the answer changes this count.
  EXPECT_EQ(multiplier->size(), 11U);
  EXPECT_FALSE(multiplier->contains("id"));
  EXPECT_FALSE(multiplier->contains("updated_at_utc"));
}

TEST_F(WorkRuntimeReadTest, SensorsAreThoseOfTheRecipeOnly) {
  set_up("torque_angle_profiles", "s2");
  // The battery level of s2 was stored as NULL and must appear as null, not be left out or turned
  // into 0.
  EXPECT_EQ(text(read("torque_angle", "sensors")),
            R"([{"id":"s2","channel":3,"model":"RQLB","serial":"169552958","ability":50.0,"tool_type":2,)"
            R"("last_battery_percent":null}])");
  exec("DELETE FROM sensors WHERE id = 's2'");
  // A recipe whose sensor is gone gives an empty list and no error, which differs from the null of
  // a profile not set up.
  EXPECT_EQ(text(read("torque_angle", "sensors")), "[]");
  // The recipe is still handed out without its sensor.
  EXPECT_EQ(read("torque_angle", "recipe")->at("sensor_id"), "s2");
}

TEST_F(WorkRuntimeReadTest, FailuresOfTheProfileReadAndTheBatchSelection) {
  // The ratio 0 makes the recipe read fail with a message that reaches the page as
  // work_settings_invalid, not retryable, instead of the fixed unavailable text.
  set_up("measurement_profiles", "s1", ", local_torque_ratio = 0");
  // A stored override that is no positive ratio is a validation text the operator is shown.
  EXPECT_EQ(
      text(read("torque_wrench", "recipe")),
      R"(error {"code":"work_settings_invalid","message":"倍力器扭矩比必須是大於 0 的有限數值","retryable":false})");
  // Clears the bad ratio; otherwise the null combination below would fail on it instead of
  // returning the recipe.
  exec("UPDATE measurement_profiles SET local_torque_ratio = NULL");

  EXPECT_EQ(text(read("torque_wrench", "recipe", Json("combination-1"))), std::string("error ") + kUnavailable);
  // An empty text still counts as a batch selection and is refused outside batch work, whereas the
  // null below counts as none.
  EXPECT_EQ(text(read("torque_wrench", "recipe", Json(""))), std::string("error ") + kUnavailable);
  EXPECT_EQ(text(read("torque_wrench", "batch_choices")), std::string("error ") + kUnavailable);
  EXPECT_EQ(read("torque_wrench", "recipe", Json(nullptr))->at("id"), "default-static-torque");

  // A table without rows is a database failure, not an unset recipe.
  exec("DELETE FROM dynamic_torque_profiles");
  // Compare the first test: a row that is not set up answers null, but with no row at all the read
  // fails.
  EXPECT_EQ(text(read("power_tool", "recipe")), std::string("error ") + kUnavailable);
}

TEST_F(WorkRuntimeReadTest, UnreadableRowsAreUnavailableWithSQLitesMessage) {
  set_up("measurement_profiles", "s1");
  // Grants every capability, so the direct call gets as far as reading the rows.
  const RequireCapability granted = [](auth::Capability) -> std::expected<void, auth::SessionError> { return {}; };
  struct Case {
    const char* what;
    const char* breaks;
    WorkRuntimeReadKind kind;
    // The same kind as the page sends it, for the second read of each case through the dispatcher.
    Json key;
    std::string detail;
  };
  // A text compares above every number, so the text factor is the one in force and then fails the typed read.
  const std::vector<Case> cases{
      {"a text torque factor",
       "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
       "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
       "updated_at_utc) VALUES ('f', 'a', 'Wrench', 'ISO', 'M8', '8.8', 'hard', 0, 0, 10, 12.5, 'abc', "
       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
       WorkRuntimeReadKind::TorqueFactor, "torque_factor", "column 0 (torque_factor) holds TEXT, expected REAL"},
      {"a text channel of another sensor", "UPDATE sensors SET channel = 'x' WHERE id = 's2'",
       WorkRuntimeReadKind::Sensors, "sensors", "column 1 (channel) holds TEXT, expected INTEGER"},
  };
  // The damage adds up: the text factor is still stored when the sensor case runs, and the
  // expected detail shows that the sensors read does not stumble over it. That case breaks s2
  // although the recipe uses s1, so a bad row of an unrelated sensor is enough to fail the whole
  // list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(c.breaks);
    auto failed = read_work_runtime(state_->work, "torque_wrench", c.kind, std::nullopt, granted);
    ASSERT_FALSE(failed.has_value());
    const base::CommandError mapped = commands::map_work_settings_error(failed.error());
    EXPECT_EQ(mapped.code(), "work_settings_unavailable");
    // The detail names the column and the type found. It is checked on the mapped error because
    // the dispatcher's answer, compared next, does not carry it.
    EXPECT_EQ(mapped.detail(), c.detail);
    EXPECT_EQ(text(read("torque_wrench", c.key)), std::string("error ") + kUnavailable);
  }
}

TEST_F(WorkRuntimeReadTest, TheModeKeyIsParsedBeforeTheSession) {
  set_up("measurement_profiles");
  // Moves the test clock far enough for the admin's session to expire, without any real waiting.
  clock_->advance(std::chrono::hours(9));
  // These keys answer unavailable although the session has already expired, so the key must have
  // been parsed first. Case and outer blanks count, and "batch" is no key either.
  for (const char* key : {"Torque_Wrench", "TORQUE_WRENCH", " torque_wrench", "torque_wrench ", "", "batch"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(text(read(key, "recipe")), std::string("error ") + kUnavailable);
  }
  // A valid key gets past the parsing and meets the expired session; an unknown token gives a
  // different code, session_required.
  EXPECT_EQ(read("torque_wrench", "recipe").error().at("code"), "session_expired");
  EXPECT_EQ(read("torque_wrench", "recipe", std::nullopt, "no-such-session").error().at("code"), "session_required");
}

TEST_F(WorkRuntimeReadTest, CapabilitiesOfTheModes) {
  for (const ProfileMode& mode : profile_modes()) set_up(mode.table);
  // Each user lacks one capability: the first may work but not run inspections, the second may not
  // work at all.
  const std::string no_inspection =
      sign_in_new_user(token_, "operator", "[C]", Json{{"run_capability_inspection", false}});
  const std::string no_work = sign_in_new_user(token_, "viewer", "[C]", Json{{"run_work", false}});
  for (const char* key : {"torque_wrench", "static_torque", "power_tool", "dynamic_torque", "torque_angle",
                          "torque_test", "torque_inspection"}) {
    SCOPED_TRACE(key);
    // Profile modes do not ask for the inspection capability, so lacking it must not stop the
    // read.
    EXPECT_TRUE(read(key, "recipe", std::nullopt, no_inspection)) << key;
    EXPECT_EQ(read(key, "recipe", std::nullopt, no_work).error().at("code"), "forbidden");
  }
  // Inspection modes need both capabilities, so each of the two users is refused.
  for (const char* key : {"tool_inspection", "daily_inspection"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(read(key, "recipe", std::nullopt, no_inspection).error().at("code"), "forbidden");
    EXPECT_EQ(read(key, "recipe", std::nullopt, no_work).error().at("code"), "forbidden");
  }
}

TEST_F(WorkRuntimeReadTest, InspectionWorkReadsTheInspectionProfile) {
  for (const char* key : {"tool_inspection", "daily_inspection"}) {
    SCOPED_TRACE(key);
    // The seeded profile is not set up: every kind answers null, and batch choices stay batch work's.
    for (const char* kind : {"recipe", "sensors", "torque_factor", "torque_multiplier"}) {
      EXPECT_EQ(text(read(key, kind)), "null") << kind;
    }
    EXPECT_EQ(text(read(key, "batch_choices")), std::string("error ") + kUnavailable);
  }
  // Comes after the first loop because it completes the row that both keys share; the null answers
  // could not be seen afterwards.
  set_up("tool_inspection_profiles");
  for (const char* key : {"tool_inspection", "daily_inspection"}) {
    SCOPED_TRACE(key);
    auto recipe = read(key, "recipe");
    ASSERT_TRUE(recipe) << text(recipe);
    // Pins the number of recipe fields, so adding or dropping one must be matched here.
    EXPECT_EQ(recipe->size(), 31U);
    EXPECT_EQ(recipe->at("setup_completed"), true);
    EXPECT_EQ(recipe->at("sensor_id"), "s1");
    EXPECT_EQ(text(read(key, "torque_factor")), "1.0");
    auto sensors = read(key, "sensors");
    ASSERT_TRUE(sensors) << text(sensors);
    // Stops the test on an empty list, before at(0) would throw.
    ASSERT_EQ(sensors->size(), 1U);
    EXPECT_EQ(sensors->at(0).at("id"), "s1");
  }
}

TEST_F(WorkRuntimeReadTest, UnreadableArgumentsArePlainTexts) {
  const std::string prefix = "invalid args `read` for command `read_work_runtime`: ";
  const std::string kinds =
      "expected one of `recipe`, `sensors`, `torque_factor`, `torque_multiplier`, `batch_choices`";
  struct Case {
    const char* what;
    Json args;
    std::string error;
  };
  // Each row breaks one argument and keeps the others well formed, so the error can be blamed on
  // the argument it names. A kind may also come as an object with one key and a null value:
  // {"recipe": null} is readable, but {"recipe": 1} fails on its value, and two keys fail as no
  // kind at all.
  const std::vector<Case> cases{
      {"no read",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}},
       prefix + "command read_work_runtime missing required key read"},
      {"unknown kind",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}, {"read", "Recipe"}},
       prefix + "unknown variant `Recipe`, " + kinds},
      {"unknown object kind",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}, {"read", {{"factor", nullptr}}}},
       prefix + "unknown variant `factor`, " + kinds},
      {"kind with a value",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}, {"read", {{"recipe", 1}}}},
       prefix + "invalid type: integer `1`, expected unit variant"},
      {"two kinds",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}, {"read", {{"recipe", nullptr}, {"sensors", nullptr}}}},
       prefix + "invalid type: map, expected enum WorkRuntimeReadKind"},
      {"number kind",
       {{"sessionToken", token_}, {"mode", "torque_wrench"}, {"read", 0}},
       prefix + "invalid type: integer `0`, expected enum WorkRuntimeReadKind"},
      {"number mode",
       {{"sessionToken", token_}, {"mode", 0}, {"read", "recipe"}},
       "invalid args `mode` for command `read_work_runtime`: invalid type: integer `0`, expected a string"},
      {"number combination",
       {{"sessionToken", token_}, {"mode", "batch_job"}, {"read", "recipe"}, {"combinationId", 7}},
       "invalid args `combinationId` for command `read_work_runtime`: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call("read_work_runtime", c.args);
    ASSERT_FALSE(answer);
    // Compared as a JSON string, so a command error object with a code would not match.
    EXPECT_EQ(answer.error(), Json(c.error));
  }
}

// The body's texts, behind the fixed message of the unavailable kind, with a session check that records what it is
// asked for and refuses the capabilities the test names.
TEST_F(WorkRuntimeReadTest, BodyTextsAndTheOrderOfItsChecks) {
  std::vector<auth::Capability> asked;
  std::optional<auth::Capability> refused;
  // Captures by reference, so the loop can clear `asked` and change `refused` for each case while
  // using the same function.
  const RequireCapability require = [&](auth::Capability capability) -> std::expected<void, auth::SessionError> {
    asked.push_back(capability);
    // An empty `refused` equals no capability, so everything is then granted.
    if (refused == capability) return std::unexpected(auth::SessionError::forbidden());
    return {};
  };
  // A refused session is reduced to a fixed word, since the cases care about where the body
  // stopped; other failures show their detail, which the dispatcher would hide.
  const auto text_of = [](const std::expected<Json, profiles::WorkSettingsError>& result) -> std::string {
    if (result) return result->dump();
    if (std::holds_alternative<auth::SessionError>(result.error().error)) return "session error";
    return commands::map_work_settings_error(result.error()).detail();
  };
  const std::optional<std::string> none;
  const std::optional<std::string> some("c-1");
  struct Case {
    const char* mode;
    WorkRuntimeReadKind kind;
    std::optional<std::string> combination;
    std::optional<auth::Capability> refused;
    std::string answer;
    // The capabilities in the order they were asked for, up to and including the one refused.
    std::vector<auth::Capability> asked;
  };
  using C = auth::Capability;
  using K = WorkRuntimeReadKind;
  // The lists of asked capabilities show the order of the checks. An unknown key asks for nothing,
  // so it is refused first. A misplaced batch selection is refused after the capabilities have
  // been granted, as in the tool_inspection case, where both were asked. The last case refuses the
  // inspection capability and still gets null, because batch work asks for RunWork alone.
  const std::vector<Case> cases{
      {"Torque_wrench", K::Recipe, none, std::nullopt, "Unsupported work mode", {}},
      {"torque_wrench", K::Recipe, some, std::nullopt, "Batch selection is only available in batch work", {C::RunWork}},
      {"torque_angle",
       K::BatchChoices,
       none,
       std::nullopt,
       "Batch selection is only available in batch work",
       {C::RunWork}},
      {"torque_test", K::Sensors, none, C::RunWork, "session error", {C::RunWork}},
      {"torque_test", K::Sensors, none, std::nullopt, "null", {C::RunWork}},
      {"daily_inspection",
       K::Recipe,
       none,
       C::RunCapabilityInspection,
       "session error",
       {C::RunWork, C::RunCapabilityInspection}},
      {"tool_inspection",
       K::Recipe,
       some,
       std::nullopt,
       "Batch selection is only available in batch work",
       {C::RunWork, C::RunCapabilityInspection}},
      {"tool_inspection", K::TorqueFactor, none, std::nullopt, "null", {C::RunWork, C::RunCapabilityInspection}},
      // The seeded batch combination is not set up: no choices and no recipe.
      {"batch_job", K::BatchChoices, some, std::nullopt, "[]", {C::RunWork}},
      {"batch_operation", K::Recipe, none, C::RunCapabilityInspection, "null", {C::RunWork}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.answer);
    // Without this, the capabilities asked for in earlier cases would be counted in this one.
    asked.clear();
    refused = c.refused;
    EXPECT_EQ(text_of(read_work_runtime(state_->work, c.mode, c.kind, c.combination, require)), c.answer);
    // Compares order as well as content: for inspection modes RunWork must come before
    // RunCapabilityInspection.
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace kestrane::work
