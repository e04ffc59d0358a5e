// The torque angle and torque test profiles' load and save commands through the dispatcher: each mode's checks in
// their order, the angle condition against the control mode, the override's two ratios stored, and their input
// records' refusals.

#include "profile_commands_fixture.h"

namespace kestrane::profiles::testing {
namespace {

constexpr const char* kRangeText =
    "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。";
const std::string kTarget = "目標扭矩必須大於 0。";
const std::string kStart = "起始扭矩必須大於或等於 0。";
const std::string kTolerance = "扭矩公差範圍必須大於或等於 0。";
const std::string kAngle = "目標角度必須在 1 到 360 度之間。";
const std::string kCondition = "扭矩條件必須為 ± 或 +。";

class AngleProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  static constexpr const char* kSave = "save_torque_angle_profile";
  static constexpr const char* kTable = "torque_angle_profiles";
  static constexpr const char* kColumns =
      "quote(name) || ' ' || quote(workstation) || ' ' || quote(combination_no) || ' ' || quote(workpiece_number) || "
      "' ' || quote(work_mode) || ' ' || quote(start_torque) || ' ' || quote(target_torque) || ' ' || "
      "quote(torque_unit) || ' ' || quote(torque_condition) || ' ' || quote(torque_precision_percent) || ' ' || "
      "quote(target_angle) || ' ' || quote(angle_condition) || ' ' || quote(angle_precision) || ' ' || "
      "quote(control_mode) || ' ' || batch_count || ' ' || quote(multiplier_ratio) || ' ' || "
      "quote(local_torque_ratio) || ' ' || quote(local_gear_ratio) || ' ' || setup_completed";
  static Json input() {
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
};

TEST_F(AngleProfileCommandsTest, SaveAndLoad) {
  auto saved = save(kSave, with(input(), {{"combination_no", "\u3000 "}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"A","workstation":"WS","combination_no":null,"workpiece_number":"P",)"
            R"("work_mode":"peak","start_torque":0.0,"target_torque":50.0,"torque_unit":"Nm","sensor_id":"s1",)"
            R"("torque_condition":"greater_than","torque_precision_percent":3.5,"target_angle":90.0,)"
            R"("angle_condition":"greater_than","angle_precision":-2.0,"control_mode":"Angle","batch_enabled":false,)"
            R"("batch_count":1,"multiplier_enabled":false,"multiplier_ratio":1.0,"setup_completed":true})");
  auto loaded = call("load_torque_angle_profile", {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(AngleProfileCommandsTest, SaveScenarios) {
  const std::string kCompatibility = "角度條件與控制模式不相容。";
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
      });
}

TEST_F(AngleProfileCommandsTest, InputRecordRefusals) {
  Json array = Json::array();
  for (int i = 0; i < 19; ++i) array.push_back(nullptr);
  auto refused = save(kSave, array);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Json(profile_refusal(kSave, "invalid type: null, expected a string")));
  auto short_array = save(kSave, Json::array({"n", "w", nullptr}));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            Json(profile_refusal(kSave, "invalid length 3, expected struct TorqueAngleProfileInput with 20 elements")));
}

class TestProfileCommandsTest : public ProfileCommandsFixture {
 protected:
  static constexpr const char* kSave = "save_torque_test_profile";
  static constexpr const char* kTable = "torque_test_profiles";
  static constexpr const char* kColumns =
      "quote(name) || ' ' || quote(workstation) || ' ' || quote(workpiece_number) || ' ' || quote(start_torque) || "
      "' ' || quote(target_torque) || ' ' || quote(torque_unit) || ' ' || quote(condition) || ' ' || "
      "quote(precision_percent) || ' ' || quote(target_angle) || ' ' || batch_enabled || ' ' || batch_count || ' ' "
      "|| multiplier_enabled || ' ' || quote(multiplier_ratio) || ' ' || quote(multiplier) || ' ' || "
      "quote(local_torque_ratio) || ' ' || quote(local_gear_ratio) || ' ' || setup_completed";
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
  auto saved = save(kSave, with(input(), {{"multiplier_override", {{"torque_ratio", 2.5}, {"gear_ratio", 0.5}}}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(without_id(*saved),
            R"({"id":"<id>","name":"T","workstation":"W","workpiece_number":"P","start_torque":50.0,)"
            R"("target_torque":50.0,"torque_unit":"nm","sensor_id":"s1","condition":"plus_minus",)"
            R"("precision_percent":0.0,"target_angle":360.0,"batch_enabled":true,"batch_count":3,)"
            R"("multiplier_enabled":true,"multiplier_ratio":2.5,"multiplier_override":{"torque_ratio":2.5,)"
            R"("gear_ratio":0.5},"multiplier":1.5,"setup_completed":true})");
  auto loaded = call("load_torque_test_profile", {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->dump(), saved->dump());
}

TEST_F(TestProfileCommandsTest, SaveScenarios) {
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
      });
}

TEST_F(TestProfileCommandsTest, InputRecordRefusals) {
  auto missing = save(kSave, with(input(), {{"multiplier", nullptr}, {"name", nullptr}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Json(profile_refusal(kSave, "missing field `name`")));
  auto override_missing = save(kSave, with(input(), {{"multiplier_override", {{"torque_ratio", 2}}}}));
  ASSERT_FALSE(override_missing);
  EXPECT_EQ(override_missing.error(), Json(profile_refusal(kSave, "missing field `gear_ratio`")));
}

}  // namespace
}  // namespace kestrane::profiles::testing
