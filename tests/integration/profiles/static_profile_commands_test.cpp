// The static torque profile's load and save commands through the dispatcher: the save's checks in their order,
// what is stored and answered, the multiplier in force, the argument refusals made before any session check, and
// concurrent saves.

#include <future>
#include <thread>
#include <vector>

#include "profile_commands_fixture.h"

namespace kestrane::profiles::testing {
namespace {

constexpr const char* kStaticSave = "save_static_torque_profile";
constexpr const char* kStaticLoad = "load_static_torque_profile";

// The columns a save writes, quoted, in the order of its INSERT.
constexpr const char* kStoredColumns =
    "quote(name) || ' ' || quote(workstation) || ' ' || quote(workpiece_number) || ' ' || quote(work_mode) || ' ' || "
    "quote(target_torque) || ' ' || quote(torque_unit) || ' ' || quote(condition) || ' ' || "
    "quote(precision_percent) || ' ' || quote(sensor_id) || ' ' || batch_enabled || ' ' || batch_count || ' ' || "
    "multiplier_enabled || ' ' || quote(multiplier_ratio) || ' ' || quote(local_torque_ratio) || ' ' || "
    "setup_completed";

// Supplies one profile that a save accepts; the tests change single members of it, so a refusal
// can be traced to the member changed.
class StaticProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  // Several values are untidy on purpose. Name, workstation and workpiece number are padded with
  // ideographic, no-break and plain blanks and a tab, which the save strips. The unit keeps its
  // blanks. The id and the multiplier_ratio of -3 have no effect on what is stored.
  Json input() const {
    return {{"id", "ignored"},
            {"name", "\u3000Line A "},
            {"workstation", " WS-1\t"},
            {"workpiece_number", "\u00a0P-1\u3000"},
            {"work_mode", "peak"},
            {"target_torque", 50},
            {"torque_unit", " nm "},
            {"condition", " + "},
            {"precision_percent", 5},
            {"sensor_id", "s1"},
            {"batch_enabled", false},
            {"batch_count", 2},
            {"multiplier_enabled", false},
            {"multiplier_ratio", -3},
            {"setup_completed", true}};
  }
};

TEST_F(StaticProfileCommandsTest, SaveStoresTrimmedCanonicalValuesAndAnswersThem) {
  // Read before the save, so the check at the end measures this save alone.
  const std::int64_t before = revision();
  auto saved = save(kStaticSave, input());
  ASSERT_TRUE(saved) << saved.error().dump();
  // The id is generated, so it is replaced by a placeholder before the exact comparison. " + " has
  // become greater_than, and the ratio is the 1.0 in force, not the -3 sent.
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"Line A","workstation":"WS-1","workpiece_number":"P-1","work_mode":"peak",)"
            R"("target_torque":50.0,"torque_unit":" nm ","condition":"greater_than","precision_percent":5.0,)"
            R"("sensor_id":"s1","batch_enabled":false,"batch_count":2,"multiplier_enabled":false,)"
            R"("multiplier_ratio":1.0,"setup_completed":true})");
  // Checks the row itself, so that an answer built from the input cannot hide a wrong insert. NULL
  // near the end is the override's column, and the last 1 marks the profile as set up.
  EXPECT_EQ(newest("measurement_profiles", kStoredColumns),
            "'Line A' 'WS-1' 'P-1' 'peak' 50.0 ' nm ' 'greater_than' 5.0 's1' 0 2 0 1.0 NULL 1");
  // The answered id is the stored one, not the "ignored" of the input.
  EXPECT_EQ(newest("measurement_profiles", "id"), saved->at("id").get<std::string>());
  EXPECT_EQ(revision(), before + 1);

  // The load answers the saved row as stored.
  auto loaded = call(kStaticLoad, {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  // Equal text means equal member order and number form as well, so a client sees no difference
  // between what it saved and what it loads.
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(StaticProfileCommandsTest, SaveScenarios) {
  // Changes are laid over input(). An empty error means the save must succeed, and an empty stored
  // text means only the row count and revision are checked.
  struct Case {
    const char* what;
    Json changes;
    std::string error;   // empty: stored
    std::string stored;  // kStoredColumns of the new row when stored ("" to skip)
  };
  const std::string kWorkMode = "工作模式必須為 peak 或 follow。";
  const std::string kCondition = "扭矩條件必須為 ± 或 +。";
  const std::string kPercent = "公差範圍必須是 1 到 30 的整數。";
  const std::string kOverride = "倍力器扭矩比必須是大於 0 的有限數值";
  // Targets are held against the capacity of s1, 100 N·m: 10 and 100 are accepted, 9.99 is not. In
  // Kgf-m the upper end is 100 / 9.80665 = 10.197162129779282, which must not be refused through
  // rounding. With two bad members, work mode and unit, the work mode is reported. Condition takes
  // "+ -" but no "<", ">" or capitals, and a percentage of 30.0 counts as whole while 5.5 does
  // not.
  const Case cases[] = {
      {"follow", {{"work_mode", "follow"}}, "", ""},
      {"capitalised work mode", {{"work_mode", "Peak"}}, kWorkMode, ""},
      {"blank before the work mode", {{"work_mode", " peak"}}, kWorkMode, ""},
      {"the first failing step wins", {{"work_mode", "manual"}, {"torque_unit", "kg"}}, kWorkMode, ""},
      {"plus minus",
       {{"condition", "+ -"}},
       "",
       "'Line A' 'WS-1' 'P-1' 'peak' 50.0 ' nm ' 'plus_minus' 5.0 's1' 0 2 0 1.0 NULL 1"},
      {"less than", {{"condition", "<"}}, kCondition, ""},
      {"strictly greater", {{"condition", ">"}}, kCondition, ""},
      {"capitals", {{"condition", "PLUS_MINUS"}}, kCondition, ""},
      {"the sign itself", {{"condition", "±"}}, kCondition, ""},
      {"one percent", {{"precision_percent", 1}}, "", ""},
      {"thirty percent", {{"precision_percent", 30.0}}, "", ""},
      {"zero percent", {{"precision_percent", 0}}, kPercent, ""},
      {"31 percent", {{"precision_percent", 31}}, kPercent, ""},
      {"a fraction", {{"precision_percent", 5.5}}, kPercent, ""},
      {"a negative whole number", {{"precision_percent", -5}}, kPercent, ""},
      {"unknown unit", {{"torque_unit", "kg"}}, "不支援的扭矩單位：kg。", ""},
      {"N.m kept as received",
       {{"torque_unit", "N.m"}},
       "",
       "'Line A' 'WS-1' 'P-1' 'peak' 50.0 'N.m' 'greater_than' 5.0 's1' 0 2 0 1.0 NULL 1"},
      {"batch count 0 with batching off", {{"batch_count", 0}, {"batch_enabled", false}}, "批次數量必須是正整數。", ""},
      {"target 0", {{"target_torque", 0}}, kRangeText, ""},
      {"target -5", {{"target_torque", -5}}, kRangeText, ""},
      {"just below 10 percent", {{"target_torque", 9.99}}, kRangeText, ""},
      {"10 percent", {{"target_torque", 10}}, "", ""},
      {"100 percent", {{"target_torque", 100}}, "", ""},
      {"in another unit", {{"target_torque", 10.197162129779282}, {"torque_unit", "Kgf-m"}}, "", ""},
      {"unknown sensor", {{"sensor_id", "nope"}}, "找不到傳感器：nope。", ""},
      {"a sensor id is not trimmed", {{"sensor_id", "s1 "}}, "找不到傳感器：s1 。", ""},
      {"an override stores its torque ratio only",
       {{"multiplier_override", {{"torque_ratio", 2.5}, {"gear_ratio", 3}}}},
       "",
       "'Line A' 'WS-1' 'P-1' 'peak' 50.0 ' nm ' 'greater_than' 5.0 's1' 0 2 0 2.5 2.5 1"},
      {"a bad gear ratio is not looked at",
       {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", -1}}}},
       "",
       ""},
      {"a zero override", {{"multiplier_override", {{"torque_ratio", 0}, {"gear_ratio", 1}}}}, kOverride, ""},
      {"a null override",
       {{"multiplier_override", nullptr}},
       "",
       "'Line A' 'WS-1' 'P-1' 'peak' 50.0 ' nm ' 'greater_than' 5.0 's1' 0 2 0 1.0 NULL 1"},
      {"empty texts", {{"name", ""}, {"workstation", "\u3000"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew for each case, because the accepted cases before it have each added a row.
    const std::int64_t rows = count("SELECT COUNT(*) FROM measurement_profiles");
    const std::int64_t before = revision();
    auto saved = save(kStaticSave, with(input(), c.changes));
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().dump();
      EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_profiles"), rows + 1);
      // One accepted save moves the revision by exactly one, and a refused save below leaves it
      // alone.
      EXPECT_EQ(revision(), before + 1);
      if (!c.stored.empty()) {
        EXPECT_EQ(newest("measurement_profiles", kStoredColumns), c.stored);
      }
    } else {
      ASSERT_FALSE(saved);
      // Compares the whole error, so a wrong code, an extra member or a changed retryable flag
      // fails too.
      EXPECT_EQ(saved.error().dump(),
                Json({{"code", "work_settings_invalid"}, {"message", c.error}, {"retryable", false}}).dump());
      // A refusal has to leave the table as it was, whichever check it came from.
      EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_profiles"), rows);
      EXPECT_EQ(revision(), before);
    }
  }
}

// The static profile stores only the torque ratio. The gear ratio of 3 is dropped, and both save
// and load answer 1.0 in its place.
TEST_F(StaticProfileCommandsTest, TheOverrideIsAnsweredWithGearRatioOne) {
  auto saved = save(kStaticSave, with(input(), {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 3}}}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  // Compared as text because JSON equality treats 2 and 2.0 as equal, which would let an integer
  // through.
  EXPECT_EQ(saved->at("multiplier_ratio").dump(), "2.0");
  EXPECT_EQ(saved->at("multiplier_override").dump(), R"({"torque_ratio":2.0,"gear_ratio":1.0})");
  auto loaded = call(kStaticLoad, {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(StaticProfileCommandsTest, TheGlobalMultiplierIsResolvedAtEachSaveAndLoad) {
  set_global_on(2);
  auto saved = save(kStaticSave, input());
  ASSERT_TRUE(saved) << saved.error().dump();
  // The two segments multiply to 3.0, and that value is both answered and written to the row.
  EXPECT_EQ(saved->at("multiplier_ratio").dump(), "3.0");
  EXPECT_EQ(newest("measurement_profiles", "quote(multiplier_ratio)"), "3.0");

  // The load reports the multiplier in force now, not the stored one.
  exec("UPDATE global_double_force_setting SET status = 'Off'");
  // The row still holds 3.0, so an answer of 1.0 can only come from resolving the setting again at
  // load time.
  EXPECT_EQ(call(kStaticLoad, {{"sessionToken", token_}})->at("multiplier_ratio").dump(), "1.0");

  // An unusable global multiplier is not shown to the operator.
  set_global_on(0);
  const std::int64_t rows = count("SELECT COUNT(*) FROM measurement_profiles");
  // Both commands run before the loop body, the save first. They answer with the same general
  // text, marked retryable, in place of the specific reason that the read reports internally.
  for (auto answer : {save(kStaticSave, input()), call(kStaticLoad, {{"sessionToken", token_}})}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().dump(),
              R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})");
  }
  // The failed save has not left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_profiles"), rows);
}

TEST_F(StaticProfileCommandsTest, LoadFailures) {
  // Inserted directly, because a save refuses a torque ratio of 0 and could not produce this row.
  // As the last row inserted it is the one the load picks.
  exec(
      "INSERT INTO measurement_profiles (id, name, target_torque, torque_unit, created_at_utc, setup_completed, "
      "local_torque_ratio) VALUES ('bad', 'B', 50, 'Nm', 'x', 1, 0)");
  auto zero = call(kStaticLoad, {{"sessionToken", token_}});
  ASSERT_FALSE(zero);
  // The bad ratio is the profile's own, so its text reaches the operator. An empty table is
  // answered as unavailable instead.
  EXPECT_EQ(zero.error().at("code"), "work_settings_invalid");
  EXPECT_EQ(zero.error().at("message"), "倍力器扭矩比必須是大於 0 的有限數值");

  exec("DELETE FROM measurement_profiles");
  auto empty = call(kStaticLoad, {{"sessionToken", token_}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().at("code"), "work_settings_unavailable");
}

// Every case uses a token without a session, so the error tells which check ran first: a message
// about the arguments means the profile was refused before the session was looked at.
TEST_F(StaticProfileCommandsTest, ArgumentsAreRefusedBeforeTheSession) {
  const std::string prefix = "invalid args `profile` for command `save_static_torque_profile`: ";
  // A profile may also be sent as an array, its values taken by position. These are 13 of the 14
  // members; the missing last one is the multiplier override, for which the null added next is
  // accepted.
  const Json array13 = Json::array({"n", "w", "p", "peak", 50, "Nm", "+", 5, "s1", false, 2, false, 1});
  Json array14 = array13;
  array14.push_back(nullptr);
  Json array15 = array14;
  array15.push_back(1);
  // The message is given without the common prefix, which is added when the answer is compared.
  struct Case {
    Json profile;
    std::string message;  // empty: read, so the session decides
  };
  // 9223372036854775808 is one above the largest signed 64-bit value, so it is an integer but out
  // of range. 2.0 is refused for the batch count even though it is whole. With two members
  // missing, the first in member order is named.
  const Case cases[] = {
      {array13, "invalid length 13, expected struct StaticTorqueProfileInput with 14 elements"},
      {array14, ""},
      {array15, "invalid length 15, expected fewer elements in array"},
      {with(input(), {{"batch_count", 2.0}}), "invalid type: floating point `2.0`, expected i64"},
      {with(input(), {{"batch_count", 9223372036854775808ULL}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(input(), {{"batch_count", nullptr}}), "missing field `batch_count`"},
      {[&] {
         // The null is written straight into the profile. One passed through with() ends as a
         // missing field, as the neighbouring cases show, so it could not produce this type error.
         Json profile = input();
         profile["name"] = nullptr;
         return profile;
       }(),
       "invalid type: null, expected a string"},
      // A wrong kind is reported before a missing member.
      {with(input(), {{"condition", nullptr}, {"batch_enabled", "yes"}}),
       "invalid type: string \"yes\", expected a boolean"},
      {with(input(), {{"name", nullptr}, {"condition", nullptr}}), "missing field `name`"},
      {"text", "invalid type: string \"text\", expected struct StaticTorqueProfileInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile.dump());
    // An expired token would be reported by the session check, which never runs for an unreadable profile.
    auto answer = call(kStaticSave, {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"}, {"profile", c.profile}});
    ASSERT_FALSE(answer);
    if (c.message.empty()) {
      // The profile was readable, so the call got as far as the session check and failed there.
      EXPECT_EQ(answer.error().at("code"), "session_required");
    } else {
      // An argument error is a bare JSON string, unlike the object with code and message that
      // later failures answer.
      EXPECT_EQ(answer.error(), Json(prefix + c.message));
    }
  }
  // A valid token does not help when the profile is absent.
  auto missing = call(kStaticSave, {{"sessionToken", token_}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Json(prefix + "command save_static_torque_profile missing required key profile"));
  // With both arguments absent, the session token is the one reported.
  auto both = call(kStaticSave, Json::object());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), Json("invalid args `sessionToken` for command `save_static_torque_profile`: command "
                               "save_static_torque_profile missing required key sessionToken"));
}

TEST_F(StaticProfileCommandsTest, EachCommandNeedsItsCapability) {
  // Sets up a second user through the commands, without capability overrides, so the permission
  // alone decides what the user may do.
  auto saved = call("save_user", {{"sessionToken", token_},
                                  {"input",
                                   {{"id", nullptr},
                                    {"username", "viewer"},
                                    {"display_name", "viewer"},
                                    {"permission", "[C]"},
                                    {"password", "pw-secret"}}},
                                  {"capabilityOverrides", Json::object()}});
  ASSERT_TRUE(saved) << saved.error().dump();
  const std::string viewer = login("viewer", "pw-secret");
  // Loading is allowed for this user, so the session is valid and the refusal below is about
  // saving only.
  EXPECT_TRUE(call(kStaticLoad, {{"sessionToken", viewer}}));
  // The profile sent is one that a save accepts, which leaves the missing capability as the reason
  // for the refusal.
  auto refused = call(kStaticSave, {{"sessionToken", viewer}, {"profile", input()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at("code"), "forbidden");
}

// Saves from several threads share one dispatcher and database; none may fail, overwrite another
// or get lost.
TEST_F(StaticProfileCommandsTest, ConcurrentSavesEachAppendARow) {
  const std::int64_t rows = count("SELECT COUNT(*) FROM measurement_profiles");
  std::vector<std::future<app::CommandResult>> saves;
  for (int i = 0; i < 8; ++i) {
    // The async launch policy gives each save its own thread; without it the calls could be
    // deferred and run one after another. The index is captured by value because the loop goes on
    // changing it.
    saves.push_back(std::async(std::launch::async, [this, i] {
      return save(kStaticSave, with(input(), {{"name", "save " + std::to_string(i)}}));
    }));
  }
  // If one save fails the test returns early, but the destructors of the remaining futures still
  // wait for their threads, so none outlives the fixture.
  for (auto& s : saves) ASSERT_TRUE(s.get());
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_profiles"), rows + 8);
  // Which save comes last is not fixed, so the loaded id is compared with the newest row and not
  // with a particular name.
  EXPECT_EQ(call(kStaticLoad, {{"sessionToken", token_}})->at("id").get<std::string>(),
            newest("measurement_profiles", "id"));
}

}  // namespace
}  // namespace kestrane::profiles::testing
