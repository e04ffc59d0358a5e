// The torque angle and torque test profiles' load and save commands through the dispatcher: each mode's checks in
// their order, the angle condition against the control mode, the override's two ratios stored, and their input
// records' refusals.

#include "profile_commands_fixture.h"

namespace kestrane::profiles::testing {
namespace {

// Sends save and load commands for the torque angle and torque test profiles through the
// dispatcher, comparing replies as JSON text and stored rows as quoted SQL text. Both fixtures
// supply an input that is accepted as it stands, together with the command, table and columns to
// read. The scenario tests change a few members of that input per case and name the refusal or the
// row to expect. The record tests send input of a wrong shape, which is refused before the field
// checks. The last two tests run both modes through the same steps, setting the global multiplier
// before a save or damaging the stored row before a load.
const std::string kTarget = "目標扭矩必須大於 0。";
// Zero itself passes, as the angle input's start torque of 0 shows; -0.5 is refused.
const std::string kStart = "起始扭矩必須大於或等於 0。";
const std::string kTolerance = "扭矩公差範圍必須大於或等於 0。";
// The limits apply to fractions too: 0.999 and 360.5 are refused, while 360 is the test mode's
// regular input.
const std::string kAngle = "目標角度必須在 1 到 360 度之間。";
// Shared by both modes, though the input member is called torque_condition in one and condition in
// the other.
const std::string kCondition = "扭矩條件必須為 ± 或 +。";

// A torque angle input that passes every check; the tests of both the angle and the test mode use it.
Json angle_input() {
  // The values are chosen to show what a save changes. Blanks around the names, some of them the
  // ideographic space U+3000, have to be trimmed, "+" has to come back as greater_than, and the
  // multiplier ratio of 0 must not be what is stored. The negative angle_precision passes because
  // the control mode is Angle.
  return {{"id", "ignored"},
          {"name", " A "},
          {"workstation", "\u3000WS"},
          {"combination_no", " C-1 "},
          {"workpiece_number", " P "},
          {"work_mode", "peak"},
          {"start_torque", 0},
          {"target_torque", 50},
          {"torque_unit", "Nm"},
          {"sensor_id", "s1"},
          {"torque_condition", "+"},
          {"torque_precision_percent", 3.5},
          {"target_angle", 90},
          {"angle_condition", "greater_than"},
          {"angle_precision", -2},
          {"control_mode", "Angle"},
          {"batch_enabled", false},
          {"batch_count", 1},
          {"multiplier_enabled", false},
          {"multiplier_ratio", 0}};
}

class AngleProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  static constexpr const char* kSave = "save_torque_angle_profile";
  static constexpr const char* kTable = "torque_angle_profiles";
  // Joins the columns into one text for comparison. quote() shows NULL as a word, where a plain
  // NULL would turn the whole text into NULL, and it keeps 50.0 apart from 50. The last value,
  // setup_completed, is expected to be 1 after a save.
  static constexpr const char* kColumns =
      "quote(name) || ' ' || quote(workstation) || ' ' || quote(combination_no) || ' ' || quote(workpiece_number) || "
      "' ' || quote(work_mode) || ' ' || quote(start_torque) || ' ' || quote(target_torque) || ' ' || "
      "quote(torque_unit) || ' ' || quote(torque_condition) || ' ' || quote(torque_precision_percent) || ' ' || "
      "quote(target_angle) || ' ' || quote(angle_condition) || ' ' || quote(angle_precision) || ' ' || "
      "quote(control_mode) || ' ' || batch_count || ' ' || quote(multiplier_ratio) || ' ' || "
      "quote(local_torque_ratio) || ' ' || quote(local_gear_ratio) || ' ' || setup_completed";
  static Json input() { return angle_input(); }
};

TEST_F(AngleProfileCommandsTest, SaveAndLoad) {
  // A combination number of nothing but blanks, here U+3000 and a space, is empty after trimming
  // and is answered as null, not as an empty string.
  auto saved = save(kSave, with(input(), {{"combination_no", "\u3000 "}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  // Whole numbers sent as integers come back as reals, 50 as 50.0, while batch_count stays an
  // integer. The ratio of 0 that was sent comes back as 1.0. The comparison is on text, so the
  // order of the members counts as well.
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"A","workstation":"WS","combination_no":null,"workpiece_number":"P",)"
            R"("work_mode":"peak","start_torque":0.0,"target_torque":50.0,"torque_unit":"Nm","sensor_id":"s1",)"
            R"("torque_condition":"greater_than","torque_precision_percent":3.5,"target_angle":90.0,)"
            R"("angle_condition":"greater_than","angle_precision":-2.0,"control_mode":"Angle","batch_enabled":false,)"
            R"("batch_count":1,"multiplier_enabled":false,"multiplier_ratio":1.0,"setup_completed":true})");
  // The load names no profile, just the session, so it has to find the row that was just saved by
  // itself.
  auto loaded = call("load_torque_angle_profile", {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  // The id is compared here too, which ties the loaded profile to this very save.
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(AngleProfileCommandsTest, SaveScenarios) {
  // The refused pairs depend on the spelling as received: under Angle they are plus_minus, "+ -"
  // and "+", under Torque "<", less_than and ">". A spelling that is known in neither mode, such
  // as " <" with its blank, gets the unsupported-condition text instead.
  const std::string kCompatibility = "角度條件與控制模式不相容。";
  // Sensor s1 takes 100 Nm, so the 10 percent limit lies at 10: 9.99 and 5 are out of range. The
  // Torque cases about compatibility set angle_precision to 2, because the input's own -2 is a
  // refused range under Torque and would add a second reason. Cases with two wrong members fix the
  // order of the checks: the work mode comes before the start torque, and the override before the
  // sensor, which is looked up last. " kgf-CM " is accepted as a unit but stored with its blanks
  // and capitals.
  check_save_cases(
      kSave, kTable, input(), kColumns,
      {
          {"stored trimmed, with the override's two ratios",
           {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 3}}}},
           "",
           "'A' 'WS' 'C-1' 'P' 'peak' 0.0 50.0 'Nm' 'greater_than' 3.5 90.0 'greater_than' -2.0 'Angle' 1 2.0 2.0 "
           "3.0 1"},
          {"no combination number", {{"combination_no", nullptr}}, "", ""},
          {"work mode", {{"work_mode", "Follow"}}, "工作模式必須為 peak 或 follow。", ""},
          {"negative start", {{"start_torque", -1}}, kStart, ""},
          {"target 0", {{"target_torque", 0}}, kTarget, ""},
          {"target -5", {{"target_torque", -5}}, kTarget, ""},
          {"below 10 percent", {{"target_torque", 9.99}}, kRangeText, ""},
          {"10 percent", {{"target_torque", 10}}, "", ""},
          {"100 percent", {{"target_torque", 100}}, "", ""},
          {"unit", {{"torque_unit", "kg"}}, "不支援的扭矩單位：kg。", ""},
          {"torque condition", {{"torque_condition", "less_than"}}, kCondition, ""},
          {"negative tolerance", {{"torque_precision_percent", -0.1}}, kTolerance, ""},
          {"angle 0", {{"target_angle", 0}}, kAngle, ""},
          {"angle 361", {{"target_angle", 361}}, kAngle, ""},
          {"angle condition", {{"angle_condition", "strict_greater_than"}}, "不支援的角度條件。", ""},
          {"control mode", {{"control_mode", "angle"}}, "控制模式必須為 Angle 或 Torque。", ""},
          {"negative range under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", "+"}, {"angle_precision", -1}},
           "角度範圍必須大於或等於 0。",
           ""},
          {"plus minus under Angle", {{"angle_condition", "plus_minus"}}, kCompatibility, ""},
          {"less than under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", "<"}, {"angle_precision", 2}},
           kCompatibility,
           ""},
          {"plus under Torque", {{"control_mode", "Torque"}, {"angle_condition", "+"}, {"angle_precision", 2}}, "", ""},
          {"batch count", {{"batch_count", 0}}, "批次數量必須是正整數。", ""},
          {"a zero gear ratio",
           {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 0}}}},
           "倍力器齒輪比必須是大於 0 的有限數值",
           ""},
          {"a unit with blanks and capitals kept as received, the input ratio ignored",
           {{"torque_unit", " kgf-CM "}, {"target_torque", 500}, {"multiplier_ratio", 3.0}},
           "",
           "'A' 'WS' 'C-1' 'P' 'peak' 0.0 500.0 ' kgf-CM ' 'greater_than' 3.5 90.0 'greater_than' -2.0 'Angle' 1 1.0 "
           "NULL NULL 1"},
          {"N.m", {{"torque_unit", "N.m"}}, "", ""},
          {"tolerance 0", {{"torque_precision_percent", 0}}, "", ""},
          {"tolerance 150", {{"torque_precision_percent", 150}}, "", ""},
          {"angle 1", {{"target_angle", 1}}, "", ""},
          {"angle 360", {{"target_angle", 360}}, "", ""},
          {"angle 0.5", {{"target_angle", 0.5}}, kAngle, ""},
          {"a blank before the angle condition", {{"angle_condition", " <"}}, "不支援的角度條件。", ""},
          {"> under Angle", {{"angle_condition", ">"}}, "", ""},
          {"+ - under Angle", {{"angle_condition", "+ -"}}, kCompatibility, ""},
          {"+ under Angle", {{"angle_condition", "+"}}, kCompatibility, ""},
          {"> under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", ">"}, {"angle_precision", 2}},
           kCompatibility,
           ""},
          {"greater_than under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", "greater_than"}, {"angle_precision", 2}},
           "",
           ""},
          {"+ - under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", "+ -"}, {"angle_precision", 2}},
           "",
           ""},
          {"less_than under Torque",
           {{"control_mode", "Torque"}, {"angle_condition", "less_than"}, {"angle_precision", 2}},
           kCompatibility,
           ""},
          {"< under Angle", {{"angle_condition", "<"}}, "", ""},
          {"less_than under Angle", {{"angle_condition", "less_than"}}, "", ""},
          {"the work mode before a negative start",
           {{"work_mode", "Peak"}, {"start_torque", -1}},
           "工作模式必須為 peak 或 follow。",
           ""},
          {"start above the target", {{"start_torque", 80}}, "", ""},
          {"5 Nm on a sensor of 100 Nm", {{"target_torque", 5}}, kRangeText, ""},
          {"unknown sensor after every field check", {{"sensor_id", "nope"}}, "找不到傳感器：nope。", ""},
          {"the override before the sensor",
           {{"multiplier_override", {{"torque_ratio", 0}, {"gear_ratio", 1}}}, {"sensor_id", "nope"}},
           "倍力器扭矩比必須是大於 0 的有限數值",
           ""},
      });
}

TEST_F(AngleProfileCommandsTest, InputRecordRefusals) {
  Json array = Json::array();
  // 19 is one short of the 20 elements expected, yet the refusal names the null in the first
  // place: values are read in turn, and the first wrong one ends the reading before the length
  // matters.
  for (int i = 0; i < 19; ++i) array.push_back(nullptr);
  auto refused = save(kSave, array);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Json(profile_refusal(kSave, "invalid type: null, expected a string")));
  // Here the three values themselves pass, the third being the combination number, which may be
  // null, so the reading gets as far as the missing fourth and the refusal is about the length.
  auto short_array = save(kSave, Json::array({"n", "w", nullptr}));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            Json(profile_refusal(kSave, "invalid length 3, expected struct TorqueAngleProfileInput with 20 elements")));
  // A wrong kind is reported before a missing member.
  auto wrong_then_missing = save(kSave, with(input(), {{"name", nullptr}, {"control_mode", 1}}));
  ASSERT_FALSE(wrong_then_missing);
  // The refusal speaks of the integer in control_mode, not of the name that is missing from the
  // same record.
  EXPECT_EQ(wrong_then_missing.error(), Json(profile_refusal(kSave, "invalid type: integer `1`, expected a string")));
  // Refused while the record is read, as a value of the wrong kind, so the batch count's own check
  // and its message are not reached.
  auto fraction = save(kSave, with(input(), {{"batch_count", 2.5}}));
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(), Json(profile_refusal(kSave, "invalid type: floating point `2.5`, expected i64")));
}

// Holds the test mode's command, table and input; the two-mode tests at the end also run here and
// name the angle mode's command and table by hand.
class TestProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  static constexpr const char* kSave = "save_torque_test_profile";
  static constexpr const char* kTable = "torque_test_profiles";
  // batch_enabled, batch_count and multiplier_enabled are joined as plain integers, so true shows
  // as 1. multiplier_ratio and multiplier are separate columns, and the expected rows list them in
  // that order.
  static constexpr const char* kColumns =
      "quote(name) || ' ' || quote(workstation) || ' ' || quote(workpiece_number) || ' ' || quote(start_torque) || "
      "' ' || quote(target_torque) || ' ' || quote(torque_unit) || ' ' || quote(condition) || ' ' || "
      "quote(precision_percent) || ' ' || quote(target_angle) || ' ' || batch_enabled || ' ' || batch_count || ' ' "
      "|| multiplier_enabled || ' ' || quote(multiplier_ratio) || ' ' || quote(multiplier) || ' ' || "
      "quote(local_torque_ratio) || ' ' || quote(local_gear_ratio) || ' ' || setup_completed";
  // Several values sit on a limit that must still pass: the start equals the target, the tolerance
  // is 0 and the angle is 360. The blanks around plus_minus must be trimmed. The ratio of 5
  // differs from the ratios the tests expect, so storing the received one would show.
  static Json input() {
    return {{"id", "ignored"},          {"name", "T\u3000"},          {"workstation", " W"},
            {"workpiece_number", "P "}, {"start_torque", 50},         {"target_torque", 50},
            {"torque_unit", "nm"},      {"sensor_id", "s1"},          {"condition", " plus_minus "},
            {"precision_percent", 0},   {"target_angle", 360},        {"batch_enabled", true},
            {"batch_count", 3},         {"multiplier_enabled", true}, {"multiplier_ratio", 5},
            {"multiplier", 1.5}};
  }
};

TEST_F(TestProfileCommandsTest, SaveAndLoad) {
  // The torque ratio of 2.5 must win over the 5 that the input carries as multiplier_ratio.
  auto saved = save(kSave, with(input(), {{"multiplier_override", {{"torque_ratio", 2.5}, {"gear_ratio", 0.5}}}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  // multiplier_ratio repeats the override's torque ratio, while the override itself is answered as
  // a member of its own with both ratios. The unit comes back as "nm", spelled as it was sent.
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"T","workstation":"W","workpiece_number":"P","start_torque":50.0,)"
            R"("target_torque":50.0,"torque_unit":"nm","sensor_id":"s1","condition":"plus_minus",)"
            R"("precision_percent":0.0,"target_angle":360.0,"batch_enabled":true,"batch_count":3,)"
            R"("multiplier_enabled":true,"multiplier_ratio":2.5,"multiplier_override":{"torque_ratio":2.5,)"
            R"("gear_ratio":0.5},"multiplier":1.5,"setup_completed":true})");
  auto loaded = call("load_torque_test_profile", {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  // The override is rebuilt from its two stored columns on a load, so equal text shows that both
  // ratios survived the round trip.
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(TestProfileCommandsTest, SaveScenarios) {
  // The condition is trimmed but compared with its case: " + " is stored as greater_than, while
  // PLUS_MINUS is refused. The sensor id is taken as it is, so " s1" is not found and the message
  // repeats its blank. A batch count of 0 is refused even with batching off. Where a case has two
  // wrong members, the start torque is reported before the unit, and the override before the
  // sensor. In the stored rows "1 3 1 1.0 1.5" stands for batching on, a count of 3, the
  // multiplier enabled, ratio 1.0 and multiplier 1.5.
  check_save_cases(
      kSave, kTable, input(), kColumns,
      {
          {"stored", {}, "", "'T' 'W' 'P' 50.0 50.0 'nm' 'plus_minus' 0.0 360.0 1 3 1 1.0 1.5 NULL NULL 1"},
          {"the global multiplier's ratio", {{"multiplier_override", nullptr}}, "", ""},
          {"negative start", {{"start_torque", -0.5}}, kStart, ""},
          {"start above the target", {{"start_torque", 80}}, "", ""},
          {"target 0", {{"target_torque", 0}}, kTarget, ""},
          {"target -5", {{"target_torque", -5}}, kTarget, ""},
          {"below 10 percent", {{"target_torque", 9.99}}, kRangeText, ""},
          {"10 percent", {{"target_torque", 10}}, "", ""},
          {"100 percent", {{"target_torque", 100}}, "", ""},
          {"unit", {{"torque_unit", "N m"}}, "不支援的扭矩單位：N m。", ""},
          {"condition", {{"condition", ">"}}, kCondition, ""},
          {"tolerance", {{"precision_percent", -1}}, kTolerance, ""},
          {"angle", {{"target_angle", 0.999}}, kAngle, ""},
          {"batch count", {{"batch_count", 0}}, "批次數量必須是正整數。", ""},
          {"multiplier 0", {{"multiplier", 0}}, "倍率必須大於 0。", ""},
          {"a zero torque ratio",
           {{"multiplier_override", {{"torque_ratio", 0}, {"gear_ratio", 1}}}},
           "倍力器扭矩比必須是大於 0 的有限數值",
           ""},
          {"an override's two ratios stored",
           {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 3}}}},
           "",
           "'T' 'W' 'P' 50.0 50.0 'nm' 'plus_minus' 0.0 360.0 1 3 1 2.0 1.5 2.0 3.0 1"},
          {"the start before the unit", {{"start_torque", -1}, {"torque_unit", "kg"}}, kStart, ""},
          {"plus_minus in capitals", {{"condition", "PLUS_MINUS"}}, kCondition, ""},
          {"+ with blanks",
           {{"condition", " + "}},
           "",
           "'T' 'W' 'P' 50.0 50.0 'nm' 'greater_than' 0.0 360.0 1 3 1 1.0 1.5 NULL NULL 1"},
          {"angle 1", {{"target_angle", 1}}, "", ""},
          {"angle 360.5", {{"target_angle", 360.5}}, kAngle, ""},
          {"batch count 0 with batching off",
           {{"batch_count", 0}, {"batch_enabled", false}},
           "批次數量必須是正整數。",
           ""},
          {"a negative multiplier", {{"multiplier", -1}}, "倍率必須大於 0。", ""},
          {"unknown sensor", {{"sensor_id", "nope"}}, "找不到傳感器：nope。", ""},
          {"a sensor id is not trimmed", {{"sensor_id", " s1"}}, "找不到傳感器： s1。", ""},
          {"the override before the sensor",
           {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", -1}}}, {"sensor_id", "nope"}},
           "倍力器齒輪比必須是大於 0 的有限數值",
           ""},
      });
}

TEST_F(TestProfileCommandsTest, InputRecordRefusals) {
  // Both members are given as null and the refusal calls them missing; of the two, name is
  // reported although multiplier is listed first in the call, so the record's order decides.
  auto missing = save(kSave, with(input(), {{"multiplier", nullptr}, {"name", nullptr}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Json(profile_refusal(kSave, "missing field `name`")));
  // An override with one ratio is refused while the record is read; the other ratio is neither
  // taken as 1 nor left out.
  auto override_missing = save(kSave, with(input(), {{"multiplier_override", {{"torque_ratio", 2}}}}));
  ASSERT_FALSE(override_missing);
  EXPECT_EQ(override_missing.error(), Json(profile_refusal(kSave, "missing field `gear_ratio`")));
  auto multiplier_missing = save(kSave, with(input(), {{"multiplier", nullptr}}));
  ASSERT_FALSE(multiplier_missing);
  EXPECT_EQ(multiplier_missing.error(), Json(profile_refusal(kSave, "missing field `multiplier`")));

  // The array form: sixteen values, the override fifteenth and the multiplier last.
  Json array = Json::array();
  // Array values are matched by position, so this list has to keep the record's order. The id is
  // not part of it, which is why input()'s first member is absent.
  for (const char* key : {"name", "workstation", "workpiece_number", "start_torque", "target_torque", "torque_unit",
                          "sensor_id", "condition", "precision_percent", "target_angle", "batch_enabled", "batch_count",
                          "multiplier_enabled", "multiplier_ratio"}) {
    array.push_back(input().at(key));
  }
  array.push_back(Json({{"torque_ratio", 2.5}, {"gear_ratio", 0.5}}));
  // An integer is accepted for the multiplier and stored as a real, as the 2.0 below shows.
  array.push_back(2);
  auto saved = save(kSave, array);
  ASSERT_TRUE(saved) << saved.error().dump();
  // Three different numbers, so two values swapped between the last positions would show.
  EXPECT_EQ(newest(kTable, "quote(multiplier) || ' ' || quote(local_torque_ratio) || ' ' || quote(local_gear_ratio)"),
            "2.0 2.5 0.5");
  // The array that was just accepted gets a seventeenth value; even a null counts towards the
  // length and is refused.
  array.push_back(nullptr);
  auto long_array = save(kSave, array);
  ASSERT_FALSE(long_array);
  EXPECT_EQ(long_array.error(), Json(profile_refusal(kSave, "invalid length 17, expected fewer elements in array")));
}

// The angle and test modes without an override store the global multiplier's torque ratio of the save's moment;
// with one, the global setting is not read, so an unusable global setting refuses only the saves without one.
TEST_F(TestProfileCommandsTest, TheGlobalRatioOrTheOverrideIsStoredInBothModes) {
  // The input is kept by value, so the cases of one mode change copies and the next save starts
  // from the same record.
  struct Mode {
    const char* save;
    const char* table;
    Json input;
  };
  const Mode modes[] = {
      {"save_torque_angle_profile", "torque_angle_profiles", angle_input()},
      {kSave, kTable, input()},
  };
  const std::string columns =
      "quote(multiplier_ratio) || ' ' || quote(local_torque_ratio) || ' ' || quote(local_gear_ratio)";
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.save);
    // Both modes are expected to store 3.0 under this setting, so the argument 2 is not itself the
    // ratio that ends up in the row.
    set_global_on(2);
    auto global = save(mode.save, mode.input);
    ASSERT_TRUE(global) << global.error().dump();
    EXPECT_EQ(global->at("multiplier_ratio").dump(), "3.0");
    // Without an override the member is left out of the reply altogether, and the two local
    // columns below stay NULL, so a later load can tell a global ratio from an override.
    EXPECT_FALSE(global->contains("multiplier_override"));
    EXPECT_EQ(newest(mode.table, columns), "3.0 NULL NULL");

    auto own = save(mode.save, with(mode.input, {{"multiplier_override", {{"torque_ratio", 2.5}, {"gear_ratio", 4}}}}));
    ASSERT_TRUE(own) << own.error().dump();
    EXPECT_EQ(own->at("multiplier_ratio").dump(), "2.5");
    // The torque ratio is stored twice, as multiplier_ratio and as the local ratio; the gear ratio
    // appears only in its own column. The global ratio of 3.0 is still set at this point and must
    // leave no trace.
    EXPECT_EQ(newest(mode.table, columns), "2.5 2.5 4.0");

    // Makes the global setting unusable for the rest of this pass; the next mode sets it to 2
    // again before its first save.
    set_global_on(0);
    // Counted after the two saves that succeeded, so the comparison below shows that the refused
    // one added no row.
    const std::int64_t rows = count(std::string("SELECT COUNT(*) FROM ") + mode.table);
    auto refused = save(mode.save, mode.input);
    ASSERT_FALSE(refused);
    // The failure lies in the stored setting and not in the input, so the caller gets the general
    // service message, marked as retryable, and no detail about the ratio.
    EXPECT_EQ(refused.error().dump(),
              R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})");
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + mode.table), rows);
    // The same input with an override goes through while the global setting is still unusable,
    // which shows that the setting is not consulted.
    EXPECT_TRUE(save(mode.save, with(mode.input, {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 1}}}})));
  }
}

// A stored override that fails its check is shown to the operator; a torque ratio without its gear ratio is a
// column read error, which is not.
TEST_F(TestProfileCommandsTest, LoadsOfABrokenStoredOverride) {
  // Load and save are named separately because the damage happens between them, directly in the
  // mode's table.
  struct Mode {
    const char* save;
    const char* load;
    const char* table;
    Json input;
  };
  const Mode modes[] = {
      {"save_torque_angle_profile", "load_torque_angle_profile", "torque_angle_profiles", angle_input()},
      {kSave, "load_torque_test_profile", kTable, input()},
  };
  struct Case {
    // An SQL assignment that is put into the UPDATE below as it stands.
    const char* set;
    std::string answer;
  };
  // A ratio of 0 can be read but fails its check, so its own message is given and marked as not
  // retryable. A NULL gear ratio beside a torque ratio of 2 already fails as a column read, so the
  // general message with retryable true is given.
  const Case cases[] = {
      {"local_torque_ratio = 0",
       R"({"code":"work_settings_invalid","message":"倍力器扭矩比必須是大於 0 的有限數值","retryable":false})"},
      {"local_gear_ratio = 0",
       R"({"code":"work_settings_invalid","message":"倍力器齒輪比必須是大於 0 的有限數值","retryable":false})"},
      {"local_gear_ratio = NULL",
       R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})"},
  };
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.load) + ": " + c.set);
      // A fresh save for each case: the damage of the case before stays in an older row, and the
      // new row starts with both ratios valid, 2 and 3, so exactly one thing is wrong with it.
      auto saved =
          save(mode.save, with(mode.input, {{"multiplier_override", {{"torque_ratio", 2}, {"gear_ratio", 3}}}}));
      ASSERT_TRUE(saved) << saved.error().dump();
      // The highest rowid is the row that was just saved. The UPDATE goes around the save command
      // on purpose, since a save refuses a ratio of 0 and such a row could not be made through it.
      exec(std::string("UPDATE ") + mode.table + " SET " + c.set + " WHERE rowid = (SELECT MAX(rowid) FROM " +
           mode.table + ")");
      auto loaded = call(mode.load, {{"sessionToken", token_}});
      ASSERT_FALSE(loaded);
      // Compares the whole answer, so the code, the message and the retryable flag have to fit
      // together.
      EXPECT_EQ(loaded.error().dump(), c.answer);
    }
  }
}

}  // namespace
}  // namespace kestrane::profiles::testing
