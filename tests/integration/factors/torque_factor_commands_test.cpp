// The torque factor settings through the dispatcher on a real database file: the refused inputs and what they
// leave stored, new settings and updates in place, the list order, the factor in force and the PLC settings
// revision.

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "factor_commands_fixture.h"
#include "factors/torque_factor.h"

namespace kestrane::factors::testing {
namespace {

// The texts the settings family answers the save's refusals with.
constexpr std::string_view kTorqueFactorBlankText = "扭矩係數設定欄位不可空白。";
// Both ends are allowed: 0.5 and 5 are stored, 0.49 and 5.01 are refused.
constexpr std::string_view kIgnoreTorqueSecondsText = "忽略扭矩判斷秒數必須介於 0.5 到 5.0 秒。";
constexpr std::string_view kMeasuredTorqueText = "量測扭矩值必須大於或等於 0。";
constexpr std::string_view kDisplayTorqueText = "顯示扭矩必須大於或等於 0。";
constexpr std::string_view kTorqueFactorText = "扭矩係數必須大於或等於 0。";
// Answered when an id is given but no row has it. A blank id is not looked up; it asks for a new
// setting.
constexpr std::string_view kTorqueFactorNotFoundText = "找不到扭矩係數設定。";
// Kept apart from the negative factor's text, as the factor has the right sign here and only its
// product with the largest reading overflows.
constexpr std::string_view kTorqueFactorTooLargeText = "扭矩係數過大：感測器的最大讀值乘上此係數後超出可計算的範圍。";

// A valid setting without an id, so each save of it as it stands adds a new row.
const Json kFactorInput = {
    {"name", "Line A"},           {"tool_type", "pulse"},      {"spec_system", "metric"},      {"bolt_spec", "M3.0"},
    {"bolt_grade", "8.8"},        {"joint_type", "hard"},      {"ignore_torque_seconds", 0.5}, {"prompt_enabled", true},
    {"measured_torque_nm", 12.5}, {"display_torque_nm", 10.0}, {"torque_factor", 1.25}};

// Works on a copy, so kFactorInput is the same for every case. Besides replacing values it can add
// keys the base lacks, such as the id for an update.
Json factor_with(Json input, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) input[it.key()] = *it;
  return input;
}

// Saves go through the dispatcher, while the factor in force is read straight from the lookup, so
// the tests see what a saved row does and not only what is answered.
class TorqueFactorCommandsTest : public FactorCommandsFixture {
 protected:
  // Saves `input` and answers the saved setting's id (empty, with a failure, when refused).
  std::string saved_id(const Json& input) {
    auto saved = save("save_torque_factor_setting", input);
    // The failure text is built only when the save was refused, so error() is not read from a
    // successful result.
    EXPECT_TRUE(saved) << saved.error().dump();
    return saved ? saved->at("id").get<std::string>() : std::string();
  }
  double factor_in_force() {
    auto database = state_->lock_database();
    auto factor = load_active_torque_factor(**database);
    EXPECT_TRUE(factor) << factor.error().message;
    // A factor in force is never negative, so -1.0 cannot be taken for a real answer when the
    // lookup fails.
    return factor.value_or(-1.0);
  }
  // Ordered by rowid, so an update in place does not move a row, and the text changes only when
  // stored values do.
  std::string all_rows() { return rows("SELECT * FROM torque_factor_settings ORDER BY rowid"); }
};

TEST_F(TorqueFactorCommandsTest, FreshDatabaseListsNothingAndTheFactorIsNeutral) {
  auto listed = read("list_torque_factor_settings");
  ASSERT_TRUE(listed) << listed.error().dump();
  // With no rows the answer is an empty array, not null.
  EXPECT_EQ(listed->dump(), "[]");
  // With nothing stored the lookup succeeds with 1.0, which leaves a torque as it was measured.
  EXPECT_EQ(factor_in_force(), 1.0);
}

TEST_F(TorqueFactorCommandsTest, RefusedInputsAnswerTheFirstFailingCheckAndStoreNothing) {
  // One row is stored first, so the comparison at the end would also notice a refused save that
  // changed an existing setting.
  saved_id(kFactorInput);
  struct Case {
    const char* what;
    Json changes;
    std::string_view text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The cases with two faults fix the order of the checks: blank texts, then the delay, the
  // measured torque, the displayed torque and the factor. A delay of 6 with a measured torque of
  // -1 therefore gets the delay's text. Blank covers ideographic and no-break spaces and tabs. An
  // unknown id is refused and does not create a setting under that id.
  const std::vector<Case> cases = {
      {"blank name", {{"name", "   "}}, kTorqueFactorBlankText},
      {"ideographic blanks", {{"bolt_grade", "\u3000\u00a0\t"}}, kTorqueFactorBlankText},
      {"empty joint", {{"joint_type", ""}}, kTorqueFactorBlankText},
      {"blank name before a negative factor", {{"tool_type", " "}, {"torque_factor", -1.0}}, kTorqueFactorBlankText},
      {"delay below", {{"ignore_torque_seconds", 0.49}}, kIgnoreTorqueSecondsText},
      {"delay above", {{"ignore_torque_seconds", 5.01}}, kIgnoreTorqueSecondsText},
      {"delay before measured", {{"ignore_torque_seconds", 6}, {"measured_torque_nm", -1}}, kIgnoreTorqueSecondsText},
      {"measured negative", {{"measured_torque_nm", -0.01}}, kMeasuredTorqueText},
      {"measured before displayed", {{"measured_torque_nm", -1}, {"display_torque_nm", -1}}, kMeasuredTorqueText},
      {"displayed negative", {{"display_torque_nm", -0.01}}, kDisplayTorqueText},
      {"displayed before factor", {{"display_torque_nm", -1}, {"torque_factor", -1}}, kDisplayTorqueText},
      {"factor negative", {{"torque_factor", -0.01}}, kTorqueFactorText},
      {"unknown id", {{"id", "no-such-setting"}}, kTorqueFactorNotFoundText},
  };
  const std::string before = all_rows();
  const std::int64_t revision_before = revision();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = save("save_torque_factor_setting", factor_with(kFactorInput, c.changes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().dump(), invalid(std::string(c.text)));
  }
  // A value no JSON text can carry is refused by the checks as well.
  for (const double bad : {inf, -inf, std::nan("")}) {
    // Calls the check directly, because infinity and NaN have no form in JSON and could not arrive
    // through a command.
    TorqueFactorSettingInput input;
    // The six texts are filled so that the blank check passes and the number under test is the
    // first thing to fail.
    input.name = input.tool_type = input.spec_system = input.bolt_spec = input.bolt_grade = input.joint_type = "x";
    input.ignore_torque_seconds = 1.0;
    input.torque_factor = bad;
    // NaN compares false with everything, so a plain "less than 0" test would let it through.
    // Positive infinity gets this kind too.
    EXPECT_EQ(check_torque_factor_setting_input(input).error(), FactorErrorKind::TorqueFactor);
    // A valid factor again, which leaves the delay as the only bad value for the second half of
    // the pass.
    input.torque_factor = 1.0;
    input.ignore_torque_seconds = bad;
    EXPECT_EQ(check_torque_factor_setting_input(input).error(), FactorErrorKind::IgnoreTorqueSeconds);
  }
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(revision(), revision_before);
}

TEST_F(TorqueFactorCommandsTest, BoundsZerosAndTrimmedTextsAreStored) {
  const std::int64_t revision_before = revision();
  // The lower and upper delay, zeros for the three values that may be 0, and a name with blanks
  // around it. Negative zero passes here because it is not less than 0.
  const std::vector<Json> accepted = {
      {{"ignore_torque_seconds", 0.5}},
      {{"ignore_torque_seconds", 5}},
      {{"measured_torque_nm", 0}, {"display_torque_nm", -0.0}, {"torque_factor", 0}},
      {{"name", "\u3000 Line B \t"}, {"prompt_enabled", false}},
  };
  for (const Json& changes : accepted) {
    SCOPED_TRACE(changes.dump());
    saved_id(factor_with(kFactorInput, changes));
  }
  // None of the four inputs has an id, so each one is an insert and raises the revision once.
  EXPECT_EQ(revision(), revision_before + 4);
  // The highest rowid is the last insert. Its name lost the ideographic space, the blanks and the
  // tab around it, and the false flag is stored as 0.
  EXPECT_EQ(rows("SELECT name, prompt_enabled, ignore_torque_seconds FROM torque_factor_settings ORDER BY rowid "
                 "DESC LIMIT 1"),
            "Line B|0|0.5");
}

// A factor whose product with the largest reading a sensor can send (2^32 - 1 hundredths of N·m) is no finite
// number is refused: it could only ever turn a reading into an infinite torque. About 4.1856e300 is the largest.
TEST_F(TorqueFactorCommandsTest, AFactorThatScalesTheLargestReadingToInfinityIsRefused) {
  struct Case {
    double factor;
    bool stored;
  };
  // The largest double, about 1.79769e308, divided by the largest reading of 42949672.95 N·m is
  // about 4.18558e300. The second and third factors lie just below and just above that limit.
  const std::vector<Case> cases = {
      {1e300, true}, {4.1855e300, true}, {4.1857e300, false}, {1e308, false}, {1.7976931348623157e308, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    // Read again for each case, since the stored factors before it have added rows and raised the
    // revision.
    const std::string before = all_rows();
    const std::int64_t revision_before = revision();
    auto answer = save("save_torque_factor_setting", factor_with(kFactorInput, {{"torque_factor", c.factor}}));
    if (c.stored) {
      ASSERT_TRUE(answer) << answer.error().dump();
      EXPECT_EQ(answer->at("torque_factor").get<double>(), c.factor);
      // Each stored factor is positive and the newest, so it takes over from the one before. The
      // comparison is exact: the value must survive the JSON and the database without losing a
      // digit.
      EXPECT_EQ(factor_in_force(), c.factor);
      // Checks the limit against the program's own constant, so the numbers in the table cannot
      // drift away from it unnoticed.
      EXPECT_TRUE(std::isfinite(c.factor * kLargestSensorTorqueNm));
      continue;
    }
    ASSERT_FALSE(answer);
    // A factor that is too large has a text of its own, while the global multiplier answers the
    // same overflow with its general torque ratio text.
    EXPECT_EQ(answer.error().dump(), invalid(std::string(kTorqueFactorTooLargeText)));
    EXPECT_EQ(all_rows(), before);
    EXPECT_EQ(revision(), revision_before);
  }
  // The bound comes after the sign: a negative factor keeps its own text.
  auto negative = save("save_torque_factor_setting", factor_with(kFactorInput, {{"torque_factor", -1e308}}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().dump(), invalid(std::string(kTorqueFactorText)));
}

TEST_F(TorqueFactorCommandsTest, NewSettingsAndUpdatesInPlace) {
  // The form of a random UUID in lower case: the third group starts with the version 4, and the
  // fourth with 8, 9, a or b.
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> ids;
  // The id absent, null, empty and blank: a new setting each time.
  for (const Json& id : {Json("<absent>"), Json(nullptr), Json(""), Json("  \u3000")}) {
    SCOPED_TRACE(id.dump());
    Json input = kFactorInput;
    // "<absent>" only marks the case without the key and is never sent. The other three values do
    // go into the input.
    if (id != "<absent>") input["id"] = id;
    auto saved = save("save_torque_factor_setting", input);
    ASSERT_TRUE(saved) << saved.error().dump();
    const std::string new_id = saved->at("id").get<std::string>();
    EXPECT_TRUE(std::regex_match(new_id, kUuid)) << new_id;
    // The answer: the members in their declared order, numbers in their shortest form, no time stamps.
    EXPECT_EQ(std::regex_replace(saved->dump(), kUuid, "<id>"),
              R"({"id":"<id>","name":"Line A","tool_type":"pulse","spec_system":"metric","bolt_spec":"M3.0",)"
              R"("bolt_grade":"8.8","joint_type":"hard","ignore_torque_seconds":0.5,"prompt_enabled":true,)"
              R"("measured_torque_nm":12.5,"display_torque_nm":10.0,"torque_factor":1.25})");
    // Kept in order of creation: ids[0] is the oldest and ids[3] the newest, which the list order
    // below relies on.
    ids.push_back(new_id);
  }
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM torque_factor_settings"), 4);

  // The first again, by its id with blanks around it: changed in place, its creation time kept.
  exec(
      "UPDATE torque_factor_settings SET created_at_utc = '2020-01-01T00:00:00.000Z', "
      "updated_at_utc = '2020-01-01T00:00:00.000Z' WHERE id = '" +
      ids[0] + "'");
  const std::int64_t revision_before = revision();
  // The blanks around the id are trimmed before the lookup; otherwise this would be refused as an
  // unknown id.
  auto updated =
      save("save_torque_factor_setting",
           factor_with(kFactorInput, {{"id", " " + ids[0] + "\u3000"}, {"name", "Renamed"}, {"torque_factor", 2}}));
  ASSERT_TRUE(updated) << updated.error().dump();
  EXPECT_EQ(updated->at("id"), ids[0]);
  // The integer 2 in the input is kept as a floating point number and answered as 2.0.
  EXPECT_EQ(updated->at("torque_factor").dump(), "2.0");
  EXPECT_EQ(revision(), revision_before + 1);
  // The times are texts of one fixed form, so comparing them as strings compares them in time.
  // Both were set back to 2020 above, so the 1 shows that the save renewed the second one only.
  EXPECT_EQ(
      rows("SELECT name, created_at_utc, updated_at_utc > created_at_utc FROM torque_factor_settings WHERE id = '" +
           ids[0] + "'"),
      "Renamed|2020-01-01T00:00:00.000Z|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_factor_settings"), 4);

  // The list: every row, the one saved last first.
  auto listed = read("list_torque_factor_settings");
  ASSERT_TRUE(listed) << listed.error().dump();
  ASSERT_EQ(listed->size(), 4U);
  // The whole record is compared, so the list gives a setting exactly as the save answered it.
  EXPECT_EQ((*listed)[0], *updated);
  // Updating ids[0] moved it from last place to first. The others keep their order, newest first,
  // which leaves ids[1] at the end.
  EXPECT_EQ((*listed)[1].at("id"), ids[3]);
  EXPECT_EQ((*listed)[3].at("id"), ids[1]);
}

TEST_F(TorqueFactorCommandsTest, TheFactorInForceFollowsTheSaves) {
  const std::string a = saved_id(factor_with(kFactorInput, {{"name", "A"}, {"torque_factor", 1.05}}));
  EXPECT_EQ(factor_in_force(), 1.05);
  // A factor of 0 may be saved, but the lookup passes over it and takes the newest positive one,
  // here A's 1.05.
  const std::string b = saved_id(factor_with(kFactorInput, {{"name", "B"}, {"torque_factor", 0}}));
  EXPECT_EQ(factor_in_force(), 1.05);  // a newer factor 0 hides nothing
  // The list does not follow that rule: B is its first entry although A's factor is the one in
  // force.
  EXPECT_EQ(read("list_torque_factor_settings")->at(0).at("id"), b);

  // Saving A again unchanged moves it first, and still raises the revision.
  const std::int64_t revision_before = revision();
  saved_id(factor_with(kFactorInput, {{"id", a}, {"name", "A"}, {"torque_factor", 1.05}}));
  EXPECT_EQ(revision(), revision_before + 1);
  EXPECT_EQ(read("list_torque_factor_settings")->at(0).at("id"), a);

  // Two positive factors saved in the same millisecond: the one inserted later is in force and listed first.
  const std::string c = saved_id(factor_with(kFactorInput, {{"name", "C"}, {"torque_factor", 1.5}}));
  const std::string d = saved_id(factor_with(kFactorInput, {{"name", "D"}, {"torque_factor", 0.75}}));
  // Gives both rows the same time, so only the order of insertion can decide. The year 2099 puts
  // them ahead of everything saved during the test.
  exec("UPDATE torque_factor_settings SET updated_at_utc = '2099-01-01T00:00:00.000Z' WHERE id IN ('" + c + "', '" + d +
       "')");
  // D's 0.75 and not C's 1.5, because D was inserted after C.
  EXPECT_EQ(factor_in_force(), 0.75);
  EXPECT_EQ(read("list_torque_factor_settings")->at(0).at("id"), d);

  // A newest factor that is not finite (only SQL can store one) gives the neutral factor; a listed one is null.
  exec("UPDATE torque_factor_settings SET torque_factor = 1e999 WHERE id = '" + d + "'");
  // The literal 1e999 is beyond a double's range and is stored as infinity. The lookup does not go
  // on to C's 1.5; the newest row decides and the answer is 1.0.
  EXPECT_EQ(factor_in_force(), 1.0);
  // JSON has no infinity, so the number is written as null, while the row itself stays in the
  // list.
  EXPECT_EQ(read("list_torque_factor_settings")->at(0).at("torque_factor").dump(), "null");
}

TEST_F(TorqueFactorCommandsTest, TheInputIsReadStrictly) {
  const std::string command = "save_torque_factor_setting";
  // The twelve values stand in the record's declared order, starting with the id. Its null asks
  // for a new setting, and the last three are the measured torque 3, the displayed torque 2 and
  // the factor 1.5.
  Json array = Json::array({nullptr, "Arr", "clutch", "imperial", "M2.0", "10.9", "soft", 1.5, false, 3, 2, 1.5});
  auto created = save(command, array);
  ASSERT_TRUE(created) << created.error().dump();
  EXPECT_EQ(created->at("name"), "Arr");
  EXPECT_EQ(created->at("prompt_enabled"), false);

  Json shorter = array;
  // Removes the last element by its index, which leaves 11 values; the other array grows to 13.
  shorter.erase(shorter.size() - 1);
  Json longer = array;
  longer.push_back(1);
  Json missing = kFactorInput;
  missing.erase("torque_factor");
  // An array that is too short and one that is too long get different messages. Nothing is
  // converted: 1 is no boolean, "1.0" is no number and 5 is no text.
  const std::vector<std::pair<Json, std::string>> refused = {
      {shorter, "invalid length 11, expected struct TorqueFactorSettingInput with 12 elements"},
      {longer, "invalid length 13, expected fewer elements in array"},
      {missing, "missing field `torque_factor`"},
      {factor_with(kFactorInput, {{"prompt_enabled", 1}}), "invalid type: integer `1`, expected a boolean"},
      {factor_with(kFactorInput, {{"torque_factor", "1.0"}}), "invalid type: string \"1.0\", expected f64"},
      {factor_with(kFactorInput, {{"name", 5}}), "invalid type: integer `5`, expected a string"},
      {"text", "invalid type: string \"text\", expected struct TorqueFactorSettingInput"},
  };
  // Counted after the array save above, so its row is already included.
  const std::int64_t rows_before = count("SELECT COUNT(*) FROM torque_factor_settings");
  for (const auto& [input, message] : refused) {
    SCOPED_TRACE(input.dump());
    auto answer = save(command, input);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Json(refusal(command, message)));
  }
  // Keys the record does not know are skipped.
  EXPECT_TRUE(save(command, factor_with(kFactorInput, {{"created_at_utc", "x"}, {"sensor_id", 3}})));
  // One row more, from the save with the unknown keys; the refused inputs added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_factor_settings"), rows_before + 1);
}

TEST_F(TorqueFactorCommandsTest, TheSessionIsCheckedFirst) {
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json::object());
  // The blank name would be refused too, so "forbidden" shows that the permission is checked
  // before the values.
  auto refused = save("save_torque_factor_setting", factor_with(kFactorInput, {{"name", " "}}), viewer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at("code"), "forbidden");
  EXPECT_TRUE(read("list_torque_factor_settings", viewer));
  auto unknown = read("list_torque_factor_settings", "no-such-token");
  ASSERT_FALSE(unknown);
  // A token that belongs to no session gets its own code, even for a read, which differs from a
  // known user who lacks the permission.
  EXPECT_EQ(unknown.error().at("code"), "session_required");
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_factor_settings"), 0);
}

}  // namespace
}  // namespace kestrane::factors::testing
