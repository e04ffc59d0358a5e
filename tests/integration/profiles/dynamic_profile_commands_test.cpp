// The dynamic torque profile's load and save commands through the dispatcher: its own checks in their order, the
// pulse values never kept, the global multiplier stored, and its input record's refusals.

#include "profile_commands_fixture.h"

namespace kestrane::profiles::testing {
namespace {

constexpr const char* kDynamicSave = "save_dynamic_torque_profile";
constexpr const char* kDynamicLoad = "load_dynamic_torque_profile";
constexpr const char* kDynamicTable = "dynamic_torque_profiles";
// The columns stand in the order of the expected row texts, so a change here has to be made in
// those strings too. quote() puts text in single quotes, which makes blanks that were kept
// visible, and prints a real with its decimal point, so 50.0 differs from an integer 50. The
// columns without quote() hold integers and flags, which read as 1 or 0.
constexpr const char* kColumns =
    "quote(name) || ' ' || quote(workstation) || ' ' || quote(workpiece_number) || ' ' || quote(target_torque) || "
    "' ' || quote(torque_unit) || ' ' || quote(sensor_id) || ' ' || quote(condition) || ' ' || "
    "quote(precision_percent) || ' ' || quote(tool_type) || ' ' || quote(detection_mode) || ' ' || "
    "target_work_time_ms || ' ' || detect_work_time || ' ' || quote(time_condition) || ' ' || "
    "quote(time_precision_seconds) || ' ' || pulse_threshold || ' ' || pulse_detection_enabled || ' ' || "
    "work_time_reminder_enabled || ' ' || batch_enabled || ' ' || batch_count || ' ' || multiplier_enabled || ' ' "
    "|| quote(multiplier_ratio) || ' ' || setup_completed";

class DynamicProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  // A valid input the tests start from, changed through with(). The blanks around name,
  // workstation, workpiece number and unit show which texts are trimmed on saving and which are
  // kept, and "+ -" is one spelling of the condition that is stored as plus_minus. The target of
  // 50 lies inside the 10 to 100 range of the fixture's 100 N·m sensor.
  static Json input() {
    return {{"id", "ignored"},
            {"name", " Tool A\u3000"},
            {"workstation", " WS "},
            {"workpiece_number", " P 1 "},
            {"target_torque", 50},
            {"torque_unit", " nm "},
            {"sensor_id", "s1"},
            {"condition", "+ -"},
            {"precision_percent", 7.5},
            {"tool_type", "Impact"},
            {"detection_mode", "realtime"},
            {"target_work_time_ms", 1200},
            {"detect_work_time", true},
            {"time_condition", "LessThan"},
            {"time_precision_seconds", 1.5},
            {"pulse_threshold", 50},
            {"pulse_detection_enabled", true},
            {"work_time_reminder_enabled", true},
            {"batch_enabled", true},
            {"batch_count", 4},
            {"multiplier_enabled", true},
            {"multiplier_ratio", 2.0}};
  }
};

TEST_F(DynamicProfileCommandsTest, SaveStoresWhatTheModeKeepsAndAnswersIt) {
  auto saved = save(kDynamicSave, input());
  ASSERT_TRUE(saved) << saved.error().dump();
  // Compared as text, so member order and number form count as well: the target sent as 50 is
  // answered as 50.0. The name loses its ideographic space along with the plain one, while
  // workpiece number and unit keep their blanks. The sent pulse values 50 and true come back as 0
  // and false, and the sent ratio 2.0 as 1.0, since no global multiplier has been switched on.
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"Tool A","workstation":"WS","workpiece_number":" P 1 ","target_torque":50.0,)"
            R"("torque_unit":" nm ","sensor_id":"s1","condition":"plus_minus","precision_percent":7.5,)"
            R"("tool_type":"Impact","detection_mode":"realtime","target_work_time_ms":1200,"detect_work_time":true,)"
            R"("time_condition":"LessThan","time_precision_seconds":1.5,"pulse_threshold":0,)"
            R"("pulse_detection_enabled":false,"work_time_reminder_enabled":true,"batch_enabled":true,)"
            R"("batch_count":4,"multiplier_enabled":true,"multiplier_ratio":1.0,"setup_completed":true})");
  // The row has to agree with the answer. After 1.5 come pulse threshold 0, pulse detection 0 and
  // the reminder 1.
  EXPECT_EQ(newest(kDynamicTable, kColumns),
            "'Tool A' 'WS' ' P 1 ' 50.0 ' nm ' 's1' 'plus_minus' 7.5 'Impact' 'realtime' 1200 1 'LessThan' 1.5 0 0 1 "
            "1 4 1 1.0 1");
  // The load takes the session token alone. Its answer has to equal the saved one including the
  // generated id, which is why the unmasked texts are compared.
  auto loaded = call(kDynamicLoad, {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(DynamicProfileCommandsTest, SaveScenarios) {
  const std::string kTarget = "目標扭矩必須大於 0。";
  const std::string kTool = "工具型式必須為 Pulse、Impact 或 Clutch。";
  // Each case changes a fresh copy of input(), and the rows of accepted cases stay in the table.
  // Targets 0 and -5 also lie outside the sensor's range, yet get the text about being greater
  // than 0, so that check comes first. The range includes both ends: 9.99 is refused, 10 and 100
  // are stored. Tool types are compared without trimming, unlike the unit, whose blanks are
  // accepted.
  check_save_cases(
      kDynamicSave, kDynamicTable, input(), kColumns,
      {
          {"target 0", {{"target_torque", 0}}, kTarget, ""},
          {"target -5", {{"target_torque", -5}}, kTarget, ""},
          {"below 10 percent", {{"target_torque", 9.99}}, kRangeText, ""},
          {"10 percent", {{"target_torque", 10}}, "", ""},
          {"100 percent", {{"target_torque", 100}}, "", ""},
          {"the unit before the tool type", {{"torque_unit", "kg"}, {"tool_type", "x"}}, "不支援的扭矩單位：kg。", ""},
          {"N.m", {{"torque_unit", "N.m"}}, "", ""},
          {"the sign itself", {{"condition", "±"}}, "扭矩條件必須為 ± 或 +。", ""},
          {"strictly greater", {{"condition", "strict_greater_than"}}, "扭矩條件必須為 ± 或 +。", ""},
          {"negative tolerance", {{"precision_percent", -1}}, "公差範圍必須是 0 或以上。", ""},
          {"a large tolerance", {{"precision_percent", 1000}}, "", ""},
          {"lower-case tool type", {{"tool_type", "pulse"}}, kTool, ""},
          {"blank before the tool type", {{"tool_type", " Pulse"}}, kTool, ""},
          {"an old tool type", {{"tool_type", "Hydraulic"}}, kTool, ""},
          {"clutch", {{"tool_type", "Clutch"}}, "", ""},
          {"detection mode", {{"detection_mode", "Max"}}, "偵測模式必須為 max 或 realtime。", ""},
          {"negative work time", {{"target_work_time_ms", -1}}, "目標工作時間必須大於或等於 0。", ""},
          {"time condition", {{"time_condition", "off"}}, "工作時間條件必須為 Off、LessThan 或 GreaterThan。", ""},
          {"negative seconds", {{"time_precision_seconds", -0.5}}, "秒必須大於或等於 0。", ""},
          {"batch count 0 with batching off",
           {{"batch_count", 0}, {"batch_enabled", false}},
           "批次作業數量必須是正整數。",
           ""},
          {"unknown sensor after every member check", {{"sensor_id", "nope"}}, "找不到傳感器：nope。", ""},
          {"zeros and blanks",
           {{"name", "   "}, {"target_work_time_ms", 0}, {"time_precision_seconds", 0}, {"time_condition", "Off"}},
           "",
           "'' 'WS' ' P 1 ' 50.0 ' nm ' 's1' 'plus_minus' 7.5 'Impact' 'realtime' 0 1 'Off' 0.0 0 0 1 1 4 1 1.0 1"},
      });
}

TEST_F(DynamicProfileCommandsTest, TheGlobalRatioIsStored) {
  // Two stages of 2 and 1.5 give 2 x 1.5 = 3.0, which replaces the 2.0 sent in the input.
  set_global_on(2);
  auto saved = save(kDynamicSave, input());
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(saved->at("multiplier_ratio").dump(), "3.0");
  EXPECT_EQ(newest(kDynamicTable, "quote(multiplier_ratio)"), "3.0");
  // Switched on with no stage in use, the global setting cannot yield a ratio, so the save fails
  // with another code than the work_settings_invalid of a bad member.
  set_global_on(0);
  auto refused = save(kDynamicSave, input());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at("code"), "work_settings_unavailable");
  // The global multiplier is resolved before the sensor check, whatever the target and the sensor.
  const std::int64_t rows = count("SELECT COUNT(*) FROM dynamic_torque_profiles");
  // A target of 5 would be out of range for s1, and the sensor does not exist either. Getting the
  // multiplier's refusal shows that neither of these two was reached.
  auto before_sensor = save(kDynamicSave, with(input(), {{"sensor_id", "nope"}, {"target_torque", 5}}));
  ASSERT_FALSE(before_sensor);
  EXPECT_EQ(before_sensor.error().dump(),
            R"({"code":"work_settings_unavailable","message":"工作設定服務暫時無法使用。","retryable":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM dynamic_torque_profiles"), rows);
}

// The dynamic mode has no override of its own: a `multiplier_override` member is an unknown key, skipped.
TEST_F(DynamicProfileCommandsTest, AnOverrideMemberIsSkipped) {
  set_global_on(2);
  // Both members would be unusable if they were read: a ratio of 0 and a text in place of a
  // number. The save succeeding with the global 3.0 shows that they are not looked at.
  auto saved = save(kDynamicSave, with(input(), {{"multiplier_override", {{"torque_ratio", 0}, {"gear_ratio", "x"}}}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(saved->at("multiplier_ratio").dump(), "3.0");
  EXPECT_FALSE(saved->contains("multiplier_override"));
  EXPECT_EQ(newest(kDynamicTable, "quote(multiplier_ratio)"), "3.0");
}

TEST_F(DynamicProfileCommandsTest, InputRecordRefusals) {
  // The record may also be sent as an array, where position alone tells the members apart. The key
  // list below is therefore the record's own order and must not be sorted; `id` is not part of it.
  Json array = Json::array();
  for (const char* key : {"name",
                          "workstation",
                          "workpiece_number",
                          "target_torque",
                          "torque_unit",
                          "sensor_id",
                          "condition",
                          "precision_percent",
                          "tool_type",
                          "detection_mode",
                          "target_work_time_ms",
                          "detect_work_time",
                          "time_condition",
                          "time_precision_seconds",
                          "pulse_threshold",
                          "pulse_detection_enabled",
                          "work_time_reminder_enabled",
                          "batch_enabled",
                          "batch_count",
                          "multiplier_enabled",
                          "multiplier_ratio"}) {
    array.push_back(input().at(key));
  }
  auto saved = save(kDynamicSave, array);
  ASSERT_TRUE(saved) << saved.error().dump();
  // A shifted position would put a value under the wrong member, so the name arriving trimmed and
  // the save passing its checks show that the order fits.
  EXPECT_EQ(saved->at("name"), "Tool A");

  // Drops index 20, the multiplier ratio, leaving 20 of the 21 elements. The refusal names the
  // length and not the member.
  array.erase(array.size() - 1);
  auto short_array = save(kDynamicSave, array);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            Json(profile_refusal(kDynamicSave,
                                 "invalid length 20, expected struct DynamicTorqueProfileInput with 21 elements")));
  // A fraction is refused for an integer member, not cut down to 1.
  auto fraction = save(kDynamicSave, with(input(), {{"target_work_time_ms", 1.5}}));
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(), Json(profile_refusal(kDynamicSave, "invalid type: floating point `1.5`, expected i64")));
  // with() takes null as a removal, so the member is absent here, not null. It is required
  // although the stored ratio comes from the global setting.
  auto unused = save(kDynamicSave, with(input(), {{"multiplier_ratio", nullptr}}));
  ASSERT_FALSE(unused);
  EXPECT_EQ(unused.error(), Json(profile_refusal(kDynamicSave, "missing field `multiplier_ratio`")));
}

}  // namespace
}  // namespace kestrane::profiles::testing
