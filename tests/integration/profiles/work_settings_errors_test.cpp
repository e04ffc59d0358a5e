// The work-settings family's shared pieces: its one error table (every kind with its answer and exact text, the
// sensor check's refusals on a real database, and no text ever taken for a refusal), the session refusals kept
// apart, the target angle check, and the reading of a row's multiplier override on a real SQLite connection.

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commands/work_settings_errors.h"
#include "db_test_support.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"

namespace kestrane::commands {
namespace {

using base::CommandErrorKind;

using K = profiles::WorkSettingsErrorKind;

// Every refusal kind without a value, with its text, in the table's order.
struct TextRow {
  K kind;
  std::string_view text;
};
// A row's position must equal the numeric value of its kind, counted from 0: TargetAngle stands at
// index 39, so its enumerator must be 39. A kind inserted in the middle of the enum needs its row
// at the same place here, or the first test below stops at the first row that is out of step.
constexpr TextRow kTextRows[] = {
    {K::WorkstationRequired, "請輸入工作站。"},
    {K::Multiplier, "倍率必須大於 0。"},
    {K::BatchNameRequired, "請輸入批次名稱。"},
    {K::ToolCodeRequired, "請輸入工具編號。"},
    {K::GroupNotFound, "找不到批次群組。"},
    {K::CategoryNotFound, "找不到批次類別。"},
    {K::BatchNumberRequired, "請輸入批次號碼。"},
    {K::StepMultiplierRatio, "扭矩比必須大於 0。"},
    {K::StepSensorRequired, "請選擇扭矩感測器。"},
    {K::AngleConditionUnsupported, "不支援的角度條件。"},
    {K::TargetTorque, "目標扭矩必須大於 0。"},
    {K::TargetAnglePositive, "目標角度必須大於 0。"},
    {K::Seconds, "秒必須大於或等於 0。"},
    {K::CategoryNameRequired, "請輸入批次類別名稱。"},
    {K::GroupNameRequired, "請輸入批次群組名稱。"},
    {K::GroupCodeRequired, "請輸入批次群組代號。"},
    {K::RecipeGroupNotFound, "找不到批次作業群組。"},
    {K::PrecisionPercent, "精度百分比必須大於 0。"},
    {K::CategoryIdNotFound, "找不到指定的批次類別。"},
    {K::BatchCount, "批次數量必須是正整數。"},
    {K::TorqueCondition, "扭矩條件必須為 ± 或 +。"},
    {K::NonNegativePercent, "公差範圍必須是 0 或以上。"},
    {K::SampleCount, "樣本數必須為 30、50 或 100。"},
    {K::AngleRange, "角度範圍必須大於或等於 0。"},
    {K::StepMultiplierStage, "倍力器參數組必須為 1 到 3。"},
    {K::StepTimeRange, "時間範圍必須大於或等於 0。"},
    {K::StartTorque, "起始扭矩必須大於或等於 0。"},
    {K::AngleCompatibility, "角度條件與控制模式不相容。"},
    {K::BatchNameOrNumber, "請填寫批次名稱或批次號碼。"},
    {K::BatchJobCount, "批次作業數量必須是正整數。"},
    {K::NoBatchSteps, "至少需要一個批次工作步驟。"},
    {K::CpkSampleWindow, "Cpk 取樣視窗必須為 20 或 100。"},
    {K::WorkMode, "工作模式必須為 peak 或 follow。"},
    {K::CapabilityThreshold, "能力指數允收門檻必須大於 0。"},
    {K::PulseThreshold, "脈衝數閥值必須大於或等於 0。"},
    {K::ControlMode, "控制模式必須為 Angle 或 Torque。"},
    {K::DetectionMode, "偵測模式必須為 max 或 realtime。"},
    {K::WholePercent, "公差範圍必須是 1 到 30 的整數。"},
    {K::TargetWorkTime, "目標工作時間必須大於或等於 0。"},
    {K::TargetAngle, "目標角度必須在 1 到 360 度之間。"},
    {K::TorqueTolerance, "扭矩公差範圍必須大於或等於 0。"},
    {K::StepControlModeRequired, "扭矩角度步驟必須指定控制模式。"},
    {K::StepAngleConditionRequired, "扭矩角度步驟必須指定角度條件。"},
    {K::CompletionFixed, "完成工作動作固定為自動下一步。"},
    {K::WorkTimeSeconds, "工作時間秒數必須為有限的非負數。"},
    {K::DynamicToolType, "工具型式必須為 Pulse、Impact 或 Clutch。"},
    {K::OverrideTorqueRatio, "倍力器扭矩比必須是大於 0 的有限數值"},
    {K::OverrideGearRatio, "倍力器齒輪比必須是大於 0 的有限數值"},
    {K::TargetWithinLimits, "目標扭矩必須介於規格下限與上限之間。"},
    {K::TimeCondition, "工作時間條件必須為 Off、LessThan 或 GreaterThan。"},
    {K::ReminderWorkTime, "啟用工作時間提醒時，工作時間必須大於 0.5 秒。"},
    {K::InspectionToolType, "工具型式必須為 Hydraulic、Impact、Clutch、Pulse 或 Wrench。"},
    {K::SpecificationLimits, "能力檢測規格上下限必須為有限數值，且下限必須小於上限。"},
    {K::InspectionMode, "檢測模式必須為 residual_torque、torque_sensor 或 residual_and_torque_sensor。"},
    {K::CompletionAction, "批次完成動作必須為重新開始或停止。"},
    {K::AngleStartTorque, "角度步驟的初始扭矩必須是 0 或以上的有效數值。"},
    {K::CombinationNotFound, "找不到批次作業組合。"},
    {K::PsetIdsExhausted, "批次 ID 001–999 已全部使用。"},
};

// Takes the whole error type, so a caller may hand over a bare kind and let the implicit
// conversion wrap it. A refusal puts its text in the message and is not retryable, because the
// same input would be refused again.
void expect_invalid(const profiles::WorkSettingsError& error, std::string_view text) {
  const base::CommandError mapped = map_work_settings_error(error);
  EXPECT_EQ(mapped.kind(), CommandErrorKind::WorkSettingsInvalid) << text;
  EXPECT_EQ(mapped.message(), text);
  EXPECT_FALSE(mapped.retryable());
}

// The counterpart of expect_invalid. The message is one fixed sentence whatever the cause, and the
// cause itself is found only in the detail; the answer is retryable.
void expect_unavailable(const profiles::WorkSettingsError& error, std::string_view detail) {
  const base::CommandError mapped = map_work_settings_error(error);
  EXPECT_EQ(mapped.kind(), CommandErrorKind::WorkSettingsUnavailable) << detail;
  EXPECT_EQ(mapped.message(), "工作設定服務暫時無法使用。");
  EXPECT_EQ(mapped.detail(), detail);
  EXPECT_TRUE(mapped.retryable());
}

// A failure known only by its text: Unavailable carrying it.
profiles::WorkSettingsError text_alone(std::string_view text) {
  return profiles::WorkSettingsError(std::string(text));
}

// Walks the table once and tries each text in both roles: built from its kind it must be a
// refusal, and arriving as a plain string it must not. This pins that the mapping decides by kind
// and never by comparing texts.
TEST(WorkSettingsErrorMapping, EveryRefusalIsShownWithItsTextAndNoTextIsTakenForOne) {
  // Pins the table's length, so a row added or dropped has to be matched here on purpose. The loop
  // checks only the rows that exist and would not notice one missing at the end.
  ASSERT_EQ(std::size(kTextRows), 58U);
  for (std::size_t i = 0; i < std::size(kTextRows); ++i) {
    const TextRow& row = kTextRows[i];
    // An ASSERT rather than an EXPECT: once one row is displaced, all later rows are too, and
    // their failures would only repeat the first.
    ASSERT_EQ(static_cast<std::size_t>(row.kind), i) << row.text;
    expect_invalid(row.kind, row.text);
    EXPECT_EQ(work_settings_error_text(row.kind), row.text);
    // Neither the text itself nor a near miss of it, reaching the family as a text, is a refusal.
    const std::string text(row.text);
    expect_unavailable(text_alone(text), text);
    expect_unavailable(text_alone(text + " "), text + " ");
    expect_unavailable(text_alone(" " + text), " " + text);
    // Drops one byte, not one character. The texts end in a three-byte UTF-8 character, so what
    // remains is an incomplete sequence, and the detail must still carry it byte for byte.
    expect_unavailable(text_alone(text.substr(0, text.size() - 1)), text.substr(0, text.size() - 1));
  }
}

TEST(WorkSettingsErrorMapping, RefusalsWithAValueAndTheSensorChecksOwnTexts) {
  struct Row {
    K kind;
    std::string value;
    std::string text;
  };
  // These kinds carry a single value that is placed inside a fixed sentence. An empty value is
  // still a refusal and simply leaves nothing between the colon and the full stop.
  const Row rows[] = {
      {K::TorqueUnitUnsupported, "kg", "不支援的扭矩單位：kg。"},
      {K::TorqueUnitUnsupported, "", "不支援的扭矩單位：。"},
      {K::StepCategoryUnsupported, "x", "不支援的批次工作模式：x。"},
      {K::StepCategoryUnsupported, "Static_torque", "不支援的批次工作模式：Static_torque。"},
      // A value with fmt's braces is shown as it is.
      {K::TorqueUnitUnsupported, "{}", "不支援的扭矩單位：{}。"},
  };
  for (const Row& row : rows) expect_invalid(profiles::WorkSettingsError(row.kind, row.value), row.text);
  // The sensor check's refusals, with the values their texts show.
  struct SensorRow {
    K kind;
    // In the order the text shows them. The numbers arrive as finished text such as "10.00", so
    // the mapping places them without formatting, while the 10% and 100% belong to the sentence
    // itself.
    std::vector<std::string> values;
    std::string text;
  };
  const SensorRow sensor_rows[] = {
      {K::SensorNotFound, {""}, "找不到傳感器：。"},
      {K::SensorNotFound, {"sensor-1"}, "找不到傳感器：sensor-1。"},
      {K::TorqueUnitUnsupported, {""}, "不支援的扭矩單位：。"},
      {K::SensorTargetOutOfRange,
       {"RQLA", "0A1B2C3D", "10.00", "100.00"},
       "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
      {K::SensorCapacityInvalid, {"RQLA", "0A1B2C3D"}, "傳感器 RQLA (0A1B2C3D) 的規格無效。"},
      {K::SensorCapacityInvalid, {"", ""}, "傳感器  () 的規格無效。"},
      // A value with fmt's braces is shown as it is.
      {K::SensorNotFound, {"{}"}, "找不到傳感器：{}。"},
  };
  // Uses the constructor that takes a list of values, where the loop above passes one string; both
  // must fill the sentence in the same way.
  for (const SensorRow& row : sensor_rows) expect_invalid(profiles::WorkSettingsError(row.kind, row.values), row.text);
}

TEST(WorkSettingsErrorMapping, EveryFailureOfTheSensorCheckIsShownAsTheRegistryWroteIt) {
  db::testing::TempDir dir;
  db::Connection connection = db::testing::migrated(dir.file());
  // Two sensors that differ where it matters: s-1 has an ability of 100.0, which makes its
  // accepted range 10.00 to 100.00 Nm, and s-0 has an ability of 0.0, from which no range can be
  // formed.
  ASSERT_TRUE(
      connection.exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
                      "('s-1', 1, 'RQLA', '0A1B2C3D', 100.0, 1, '2026-01-01T00:00:00.000Z'), "
                      "('s-0', 2, 'RQLB', '01020304', 0.0, 1, '2026-01-01T00:00:00.000Z')"));
  struct Case {
    const char* sensor;
    double target;
    const char* unit;
    std::string text;
  };
  // Each case is wrong in one respect. The target 50.0 lies inside the range of s-1, so the "kg"
  // case can fail only on its unit, and 5.0 Nm fails only because it is below 10% of 100.0.
  const Case cases[] = {
      {"nobody", 50.0, "Nm", "找不到傳感器：nobody。"},
      {"s-0", 50.0, "Nm", "傳感器 RQLB (01020304) 的規格無效。"},
      {"s-1", 50.0, "kg", "不支援的扭矩單位：kg。"},
      {"s-1", 5.0, "Nm", "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
  };
  for (const Case& c : cases) {
    auto checked = sensors::check_target_torque_for_sensor(connection, c.sensor, c.target, c.unit);
    ASSERT_FALSE(checked) << c.text;
    // The registry's own error is moved into sensor_target_refused, which answers a failed result;
    // its error() is the work-settings error that the mapping takes. After the move, `checked`
    // must not be read again.
    expect_invalid(profiles::sensor_target_refused(std::move(checked.error())).error(), c.text);
  }
  // The control case: the same sensor and unit with a target in range pass, so the refusals above
  // come from the one input each case changed.
  EXPECT_TRUE(sensors::check_target_torque_for_sensor(connection, "s-1", 50.0, "Nm"));
}

TEST(WorkSettingsErrorMapping, FailuresTheOperatorNeverReads) {
  // A mix of near misses, complete refusal texts, technical failures and the empty string. All of
  // them come without a kind, so even "找不到傳感器：sensor-1。", which is exactly what SensorNotFound
  // would show, ends up in the detail.
  for (const std::string text :
       {"傳感器RQLA (0A1B2C3D) 的規格無效。", "傳感器 RQLA (0A1B2C3D) 的規格無效", "目標扭矩必須在傳感器",
        " 找不到傳感器：x", "找不到傳感器", "SQLite connection lock was poisoned",
        "Background worker join failed: boom", "Query returned no rows", "全域倍力器開啟時段數必須為 1 到 3。",
        "全域倍力器總扭矩比必須大於 0。", "全域倍力器總齒輪比必須大於 0。", "", "找不到傳感器：sensor-1。",
        "不支援的批次工作模式：x"}) {
    expect_unavailable(text_alone(text), text);
  }
  // Only the message of a database error reaches the detail. Its numeric code, 1 or 101 here,
  // changes neither the kind of the answer nor its text.
  expect_unavailable(db::Error{1, "no such table: batch_groups"}, "no such table: batch_groups");
  expect_unavailable(db::Error{101, "Query returned no rows"}, "Query returned no rows");
  // Being an enumerator is not enough to be a refusal. These two kinds are missing from kTextRows
  // on purpose of the mapping: they answer Unavailable, with a fixed English text as the detail.
  expect_unavailable(K::UnsupportedWorkMode, "Unsupported work mode");
  expect_unavailable(K::BatchSelectionOutsideBatch, "Batch selection is only available in batch work");
  // The global multiplier's refusals as the profiles take them from the factor module, and its failed read.
  using M = factors::MultiplierErrorKind;
  // multiplier_refused accepts either a multiplier kind or a database error and answers a failed
  // result, hence the error() call. Although the texts read like refusals, they must come out as
  // Unavailable here.
  expect_unavailable(profiles::multiplier_refused(M::GlobalSegment).error(), "全域倍力器開啟時段數必須為 1 到 3。");
  expect_unavailable(profiles::multiplier_refused(M::GlobalTorqueRatio).error(), "全域倍力器總扭矩比必須大於 0。");
  expect_unavailable(profiles::multiplier_refused(M::GlobalGearRatio).error(), "全域倍力器總齒輪比必須大於 0。");
  expect_unavailable(profiles::multiplier_refused(db::Error{101, "Query returned no rows"}).error(),
                     "Query returned no rows");
  // For the Unavailable kind the value is the detail itself, with no sentence around it.
  expect_unavailable(profiles::WorkSettingsError(K::Unavailable, "boom"), "boom");
  // A poisoned lock is the family's one kind carrying the lock's name, shown as the lock's poison text.
  expect_unavailable(profiles::WorkSettingsError(K::LockPoisoned, "SQLite connection"),
                     "SQLite connection lock was poisoned");
  // The lock's own error type must convert to the same failure as the LockPoisoned kind built by
  // hand above, so both expect the same text.
  expect_unavailable(profiles::WorkSettingsError(base::PoisonedLock{"SQLite connection"}),
                     "SQLite connection lock was poisoned");
}

// A brace list of texts is the list of values, whatever its length: two texts are never read as one value built from
// two pointers, and one text or none is the same as the value given alone.
TEST(WorkSettingsErrorMapping, ABraceListOfValuesIsTheFailuresValues) {
  // Each case builds this member from a nested brace list, so the choice of constructor happens in
  // the table below and is part of what is tested.
  struct Case {
    profiles::WorkSettingsError error;
    std::vector<std::string> values;
    std::string text;
  };
  const Case cases[] = {
      {{K::SensorCapacityInvalid, {"A", "1"}}, {"A", "1"}, "傳感器 A (1) 的規格無效。"},
      {{K::SensorTargetOutOfRange, {"x", "1", "10.00", "100.00"}},
       {"x", "1", "10.00", "100.00"},
       "目標扭矩必須在傳感器 x (1) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
      {{K::SensorNotFound, {"x"}}, {"x"}, "找不到傳感器：x。"},
      {{K::SensorNotFound, "x"}, {"x"}, "找不到傳感器：x。"},
      {{K::SensorNotFound, {}}, {}, "找不到傳感器：。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The stored values are compared as well as the text, because an empty list and a list with
    // one empty string would both read "找不到傳感器：。". std::get throws if the error holds another
    // alternative, which also fails the test.
    EXPECT_EQ(std::get<profiles::WorkSettingsFailure>(c.error.error).values, c.values);
    expect_invalid(c.error, c.text);
  }
}

TEST(WorkSettingsErrorMapping, SessionRefusalsKeepTheirOwnKinds) {
  struct Case {
    auth::SessionError session;
    CommandErrorKind kind;
  };
  // A failed lock and any other session failure share AuthenticationUnavailable; the remaining
  // three each have a kind of their own.
  const Case cases[] = {
      {auth::SessionError::required(), CommandErrorKind::SessionRequired},
      {auth::SessionError::expired(), CommandErrorKind::SessionExpired},
      {auth::SessionError::forbidden(), CommandErrorKind::Forbidden},
      {auth::SessionError::lock_failed(), CommandErrorKind::AuthenticationUnavailable},
      // Even a session error carrying a work-settings text stays a session error.
      {auth::SessionError::other("批次數量必須是正整數。"), CommandErrorKind::AuthenticationUnavailable},
  };
  for (const Case& c : cases) {
    // The session error travels inside a WorkSettingsError, yet the mapping must answer with the
    // session's kind instead of either work-settings kind.
    EXPECT_EQ(map_work_settings_error(profiles::WorkSettingsError(c.session)).kind(), c.kind);
  }
}

TEST(TargetAngle, BoundsAreInclusiveAndOnlyFiniteValuesPass) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double angle : {1.0, 360.0, 90.5}) {
    EXPECT_TRUE(profiles::check_target_angle(angle)) << angle;
    EXPECT_TRUE(profiles::is_target_angle(angle)) << angle;
  }
  // 0.999 and 360.001 sit just outside the bounds. NaN needs its own case because every ordered
  // comparison with it is false: a check written as "below 1 or above 360" would let it through.
  for (double angle : {0.999, 360.001, 0.0, -90.0, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
    EXPECT_FALSE(profiles::is_target_angle(angle)) << angle;
    // The refusal is the kind this family's table answers with its text.
    auto checked = profiles::check_target_angle(angle);
    ASSERT_FALSE(checked) << angle;
    // The check answers a bare kind, not a full WorkSettingsError, so it has to be wrapped before
    // it can be mapped below.
    EXPECT_EQ(checked.error(), profiles::WorkSettingsErrorKind::TargetAngle) << angle;
    const base::CommandError answer = map_work_settings_error(profiles::WorkSettingsError(checked.error()));
    EXPECT_EQ(answer.code(), "work_settings_invalid") << angle;
    EXPECT_EQ(answer.message(), "目標角度必須在 1 到 360 度之間。") << angle;
  }
}

TEST(MultiplierOverrideColumns, NullTorqueMeansNoneAndTheGearColumnOnlyWhenAsked) {
  auto connection = db::Connection::open_in_memory();
  ASSERT_TRUE(connection) << connection.error().message;
  struct Case {
    const char* select;
    // Without it the gear column is not read and the gear ratio is 1.0, as the "SELECT 2.5, NULL"
    // case that expects {2.5, 1.0} shows.
    bool with_gear;
    int torque_column;
    std::optional<factors::ProfileMultiplierOverride> read;
    bool fails;
  };
  // A NULL torque ends the reading, so even a text in the gear column does no harm there. Integers
  // are read as doubles, but texts and blobs are not converted: '2.5' fails. Zero and negative
  // ratios come back unchanged, since this step reads and does not judge. The last case asks for
  // column 2 of a two-column row.
  const Case cases[] = {
      {"SELECT NULL, 3.0", true, 0, std::nullopt, false},
      {"SELECT NULL, 'x'", true, 0, std::nullopt, false},
      {"SELECT 2, 4", true, 0, factors::ProfileMultiplierOverride{2.0, 4.0}, false},
      {"SELECT 2.5, 0.5", true, 0, factors::ProfileMultiplierOverride{2.5, 0.5}, false},
      {"SELECT 2.5, NULL", false, 0, factors::ProfileMultiplierOverride{2.5, 1.0}, false},
      {"SELECT 0, -1", true, 0, factors::ProfileMultiplierOverride{0.0, -1.0}, false},
      {"SELECT 2.5, NULL", true, 0, std::nullopt, true},
      {"SELECT 2.5, 'x'", true, 0, std::nullopt, true},
      {"SELECT '2.5', 1", true, 0, std::nullopt, true},
      {"SELECT X'01', 1", true, 0, std::nullopt, true},
      {"SELECT 2.5, 1", true, 2, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    auto statement = connection->prepare(c.select);
    ASSERT_TRUE(statement) << statement.error().message;
    // The reader works on the current row, so the statement must be stepped first. value_or(false)
    // turns both a failed step and a missing row into a stop here.
    ASSERT_TRUE(statement->step().value_or(false));
    // The final argument, 1, is the column where each select puts its gear value; the torque
    // column varies by case.
    auto read = profiles::read_multiplier_override_columns(*statement, c.torque_column, c.with_gear, 1);
    if (c.fails) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      // Compares optionals, so a case expecting nullopt passes only if the read succeeded and
      // found no override, which is different from a failed read.
      EXPECT_EQ(*read, c.read);
    }
  }
}

}  // namespace
}  // namespace kestrane::commands
