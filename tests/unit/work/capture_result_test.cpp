// The capture answer's JSON text and value, the capture family's command error mapping and the rule errors' debug
// texts.

#include "work/capture_result.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::work {
namespace {

TEST(CaptureResultText, KeysInOrderAndTheTorqueInItsShortestFormKeepingOneDecimal) {
  struct Case {
    double torque;
    std::int64_t pending;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {20.0, 0, R"({"record_id":"r\"1","actual_torque":20.0,"qc_status":"OK","pending_outbox_count":0})"},
      {12.34, 3, R"({"record_id":"r\"1","actual_torque":12.34,"qc_status":"OK","pending_outbox_count":3})"},
      {0.1 + 0.2, -2,
       R"({"record_id":"r\"1","actual_torque":0.30000000000000004,"qc_status":"OK","pending_outbox_count":-2})"},
      {nan, 1, R"({"record_id":"r\"1","actual_torque":null,"qc_status":"OK","pending_outbox_count":1})"},
      {-std::numeric_limits<double>::infinity(), 1,
       R"({"record_id":"r\"1","actual_torque":null,"qc_status":"OK","pending_outbox_count":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const CaptureResult result{"r\"1", c.torque, "OK", c.pending};
    EXPECT_EQ(serialize_capture_result(result), c.expected);
    // The value the command answers holds the same members; the door writes its numbers the same way.
    const base::Json value = capture_result_value(result);
    EXPECT_EQ(base::Json::parse(c.expected), value);
  }
}

struct MappingCase {
  std::string message;
  base::CommandErrorKind kind;
  std::string shown;  // the detail the error carries
};

TEST(CaptureErrorMapping, WholeTextsBeginningsAndTheFallback) {
  using K = base::CommandErrorKind;
  const std::string profile_condition = "不支援的 profile 扭矩條件：";
  const std::vector<MappingCase> cases = {
      {"請輸入工件編號。", K::MeasurementInvalid, "請輸入工件編號。"},
      {"workpiece_number is required", K::MeasurementInvalid, "請輸入工件編號。"},
      {"WORKPIECE_NUMBER IS REQUIRED", K::MeasurementUnavailable, "WORKPIECE_NUMBER IS REQUIRED"},
      {"請輸入工件編號。 ", K::MeasurementUnavailable, "請輸入工件編號。 "},
      {"torque-angle chart samples are required", K::MeasurementInvalid, "扭矩與角度曲線樣本不可空白。"},
      {"torque-angle peak torque must be greater than zero", K::MeasurementInvalid, "峰值扭矩必須大於 0。"},
      {"全域倍力器開啟時段數必須為 1 到 3。", K::MeasurementInvalid, "全域倍力器開啟時段數必須為 1 到 3。"},
      {"動力工具擷取需要大於 0 的峰值扭矩。", K::MeasurementInvalid, "動力工具擷取需要大於 0 的峰值扭矩。"},
      {"尚未收到即時扭矩樣本。", K::MeasurementNotReady, "尚未收到即時扭矩樣本。"},
      {"RF 接收器連線已不存在。", K::MeasurementNotReady, "RF 接收器連線已不存在。"},
      {"只能完成目前的批次工作步驟。", K::MeasurementConflict, "只能完成目前的批次工作步驟。"},
      {"批次工作步驟進度更新失敗。", K::MeasurementConflict, "批次工作步驟進度更新失敗。"},
      {"UnsupportedUnit(\"lbf\")", K::MeasurementInvalid, "不支援的扭矩單位。"},
      {"UnsupportedUnit(", K::MeasurementInvalid, "不支援的扭矩單位。"},
      {"UnsupportedUnit", K::MeasurementUnavailable, "UnsupportedUnit"},
      {profile_condition + "about。", K::MeasurementInvalid, profile_condition + "about。"},
      {profile_condition, K::MeasurementInvalid, profile_condition},
      {"不支援的批次工作模式：x", K::MeasurementInvalid, "不支援的批次工作模式：x"},
      {"Unsupported torque-angle torque condition: x", K::MeasurementInvalid, "不支援的扭矩與角度扭矩條件。"},
      {"Unsupported torque-angle angle condition: >=", K::MeasurementInvalid, "不支援的扭矩與角度角度條件。"},
      {" Unsupported torque-angle angle condition: >=", K::MeasurementUnavailable,
       " Unsupported torque-angle angle condition: >="},
      {"Unsupported torque-angle control mode: Both", K::MeasurementUnavailable,
       "Unsupported torque-angle control mode: Both"},
      {"扭矩量測擷取需要大於 0 的角度扭矩。", K::MeasurementUnavailable, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {"鬆開角度必須大於或等於 0。", K::MeasurementUnavailable, "鬆開角度必須大於或等於 0。"},
      {"UnsupportedCondition(StrictGreaterThan)", K::MeasurementUnavailable, "UnsupportedCondition(StrictGreaterThan)"},
      {"倍力器扭矩比必須是大於 0 的有限數值", K::MeasurementUnavailable, "倍力器扭矩比必須是大於 0 的有限數值"},
      {"SQLite connection lock was poisoned", K::MeasurementUnavailable, "SQLite connection lock was poisoned"},
      {"Background worker join failed: x", K::MeasurementUnavailable, "Background worker join failed: x"},
      {"", K::MeasurementUnavailable, ""},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.message);
    const base::CommandError error = capture_error_to_command_error(c.message);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.detail(), c.shown);
  }
}

TEST(CaptureErrorMapping, UnavailableShowsItsFixedRetryableMessage) {
  const base::Json answer =
      base::serialize_command_error(capture_error_to_command_error(std::string("扭矩量測擷取需要大於 0 的角度扭矩。")));
  EXPECT_EQ(answer.dump(), R"({"code":"measurement_unavailable","message":"量測服務暫時無法使用。","retryable":true})");
  const base::Json invalid =
      base::serialize_command_error(capture_error_to_command_error(std::string("UnsupportedUnit(")));
  EXPECT_EQ(invalid.at("message"), "不支援的扭矩單位。");
  EXPECT_EQ(invalid.at("retryable"), false);
}

TEST(CaptureErrorMapping, ASessionRefusalNeverReachesTheTextTable) {
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::forbidden()).kind(), base::CommandErrorKind::Forbidden);
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::required()).kind(),
            base::CommandErrorKind::SessionRequired);
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::other("請輸入工件編號。")).kind(),
            base::CommandErrorKind::AuthenticationUnavailable);
}

TEST(CaptureRuleErrorText, DebugTextsOfUnitsAndConditions) {
  EXPECT_EQ(capture_rule_error_text(UnsupportedUnit{"lbf"}), "UnsupportedUnit(\"lbf\")");
  EXPECT_EQ(capture_rule_error_text(UnsupportedUnit{"a\"b\\c\td\n\x01"}),
            "UnsupportedUnit(\"a\\\"b\\\\c\\td\\n\\u{1}\")");
  EXPECT_EQ(capture_rule_error_text(UnsupportedCondition{core::ConditionKind::StrictGreaterThan}),
            "UnsupportedCondition(StrictGreaterThan)");
  EXPECT_EQ(condition_debug_name(core::ConditionKind::PlusMinus), "PlusMinus");
  EXPECT_EQ(condition_debug_name(core::ConditionKind::GreaterThan), "GreaterThan");
  EXPECT_EQ(condition_debug_name(core::ConditionKind::LessThan), "LessThan");
}

}  // namespace
}  // namespace kestrane::work
