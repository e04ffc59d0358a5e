/*
 * Turns a `WorkSettingsError` into the command error sent to the page. The table gives each kind
 * its category and a text in which `{}` marks the places for values. `map_work_settings_error`
 * looks at which alternative the error holds: session errors go to the auth mapping, while
 * database errors and work-settings failures go through the table. `work_settings_error_text`
 * reads the same table for callers that need just the wording.
 */
#include "commands/work_settings_errors.h"

#include <cstddef>
#include <string>
#include <utility>

#include "auth/auth_errors.h"
#include "base/error_table.h"

namespace kestrane::commands {

// A namespace of its own: the unity build puts the other families' tables, with kinds of the same names, beside it.
namespace work_settings_table {

using base::CommandErrorKind;
using enum profiles::WorkSettingsErrorKind;

// The category is chosen per row and does not follow from the wording. `StepMultiplierStage` and
// `GlobalMultiplierSegment` both demand 1 to 3, yet the first is invalid and shown to the
// operator, while the second is unavailable and hidden. Moving a row from one constant to the
// other therefore changes what the page displays. The table is sized by
// `kWorkSettingsErrorKindCount`, so a new kind needs a row as well.
constexpr CommandErrorKind kInvalid = CommandErrorKind::WorkSettingsInvalid;
constexpr CommandErrorKind kUnavailable = CommandErrorKind::WorkSettingsUnavailable;

// The family's texts, byte for byte. The unavailable kinds' texts never reach the page; they are what the log says.
constexpr base::KindTable<profiles::WorkSettingsErrorKind, profiles::kWorkSettingsErrorKindCount> kWorkSettingsErrors{{{
    {WorkstationRequired, kInvalid, "請輸入工作站。"},
    {Multiplier, kInvalid, "倍率必須大於 0。"},
    {BatchNameRequired, kInvalid, "請輸入批次名稱。"},
    {ToolCodeRequired, kInvalid, "請輸入工具編號。"},
    {GroupNotFound, kInvalid, "找不到批次群組。"},
    {CategoryNotFound, kInvalid, "找不到批次類別。"},
    {BatchNumberRequired, kInvalid, "請輸入批次號碼。"},
    {StepMultiplierRatio, kInvalid, "扭矩比必須大於 0。"},
    {StepSensorRequired, kInvalid, "請選擇扭矩感測器。"},
    {AngleConditionUnsupported, kInvalid, "不支援的角度條件。"},
    {TargetTorque, kInvalid, "目標扭矩必須大於 0。"},
    {TargetAnglePositive, kInvalid, "目標角度必須大於 0。"},
    {Seconds, kInvalid, "秒必須大於或等於 0。"},
    {CategoryNameRequired, kInvalid, "請輸入批次類別名稱。"},
    {GroupNameRequired, kInvalid, "請輸入批次群組名稱。"},
    {GroupCodeRequired, kInvalid, "請輸入批次群組代號。"},
    {RecipeGroupNotFound, kInvalid, "找不到批次作業群組。"},
    {PrecisionPercent, kInvalid, "精度百分比必須大於 0。"},
    {CategoryIdNotFound, kInvalid, "找不到指定的批次類別。"},
    {BatchCount, kInvalid, "批次數量必須是正整數。"},
    {TorqueCondition, kInvalid, "扭矩條件必須為 ± 或 +。"},
    {NonNegativePercent, kInvalid, "公差範圍必須是 0 或以上。"},
    {SampleCount, kInvalid, "樣本數必須為 30、50 或 100。"},
    {AngleRange, kInvalid, "角度範圍必須大於或等於 0。"},
    {StepMultiplierStage, kInvalid, "倍力器參數組必須為 1 到 3。"},
    {StepTimeRange, kInvalid, "時間範圍必須大於或等於 0。"},
    {StartTorque, kInvalid, "起始扭矩必須大於或等於 0。"},
    {AngleCompatibility, kInvalid, "角度條件與控制模式不相容。"},
    {BatchNameOrNumber, kInvalid, "請填寫批次名稱或批次號碼。"},
    {BatchJobCount, kInvalid, "批次作業數量必須是正整數。"},
    {NoBatchSteps, kInvalid, "至少需要一個批次工作步驟。"},
    {CpkSampleWindow, kInvalid, "Cpk 取樣視窗必須為 20 或 100。"},
    {WorkMode, kInvalid, "工作模式必須為 peak 或 follow。"},
    {CapabilityThreshold, kInvalid, "能力指數允收門檻必須大於 0。"},
    {PulseThreshold, kInvalid, "脈衝數閥值必須大於或等於 0。"},
    {ControlMode, kInvalid, "控制模式必須為 Angle 或 Torque。"},
    {DetectionMode, kInvalid, "偵測模式必須為 max 或 realtime。"},
    {WholePercent, kInvalid, "公差範圍必須是 1 到 30 的整數。"},
    {TargetWorkTime, kInvalid, "目標工作時間必須大於或等於 0。"},
    {TargetAngle, kInvalid, "目標角度必須在 1 到 360 度之間。"},
    {TorqueTolerance, kInvalid, "扭矩公差範圍必須大於或等於 0。"},
    {StepControlModeRequired, kInvalid, "扭矩角度步驟必須指定控制模式。"},
    {StepAngleConditionRequired, kInvalid, "扭矩角度步驟必須指定角度條件。"},
    {CompletionFixed, kInvalid, "完成工作動作固定為自動下一步。"},
    {WorkTimeSeconds, kInvalid, "工作時間秒數必須為有限的非負數。"},
    {DynamicToolType, kInvalid, "工具型式必須為 Pulse、Impact 或 Clutch。"},
    // The override's refusals as the factor module states them (no closing full stop).
    {OverrideTorqueRatio, kInvalid, "倍力器扭矩比必須是大於 0 的有限數值"},
    {OverrideGearRatio, kInvalid, "倍力器齒輪比必須是大於 0 的有限數值"},
    {TargetWithinLimits, kInvalid, "目標扭矩必須介於規格下限與上限之間。"},
    {TimeCondition, kInvalid, "工作時間條件必須為 Off、LessThan 或 GreaterThan。"},
    {ReminderWorkTime, kInvalid, "啟用工作時間提醒時，工作時間必須大於 0.5 秒。"},
    {InspectionToolType, kInvalid, "工具型式必須為 Hydraulic、Impact、Clutch、Pulse 或 Wrench。"},
    {SpecificationLimits, kInvalid, "能力檢測規格上下限必須為有限數值，且下限必須小於上限。"},
    {InspectionMode, kInvalid, "檢測模式必須為 residual_torque、torque_sensor 或 residual_and_torque_sensor。"},
    {CompletionAction, kInvalid, "批次完成動作必須為重新開始或停止。"},
    {AngleStartTorque, kInvalid, "角度步驟的初始扭矩必須是 0 或以上的有效數值。"},
    {CombinationNotFound, kInvalid, "找不到批次作業組合。"},
    {PsetIdsExhausted, kInvalid, "批次 ID 001–999 已全部使用。"},
    {TorqueUnitUnsupported, kInvalid, "不支援的扭矩單位：{}。"},
    {StepCategoryUnsupported, kInvalid, "不支援的批次工作模式：{}。"},
    {SensorNotFound, kInvalid, "找不到傳感器：{}。"},
    {SensorCapacityInvalid, kInvalid, "傳感器 {} ({}) 的規格無效。"},
    {SensorTargetOutOfRange, kInvalid, "目標扭矩必須在傳感器 {} ({}) 規格的 10% 到 100% 範圍內（{} 到 {} Nm）。"},
    {UnsupportedWorkMode, kUnavailable, "Unsupported work mode"},
    {BatchSelectionOutsideBatch, kUnavailable, "Batch selection is only available in batch work"},
    {GlobalMultiplierSegment, kUnavailable, "全域倍力器開啟時段數必須為 1 到 3。"},
    {GlobalMultiplierTorqueRatio, kUnavailable, "全域倍力器總扭矩比必須大於 0。"},
    {GlobalMultiplierGearRatio, kUnavailable, "全域倍力器總齒輪比必須大於 0。"},
    {LockPoisoned, kUnavailable, "{} lock was poisoned"},
    {Unavailable, kUnavailable, "{}"},
}}};

}  // namespace work_settings_table

using work_settings_table::kWorkSettingsErrors;

// Takes a single value, which fits rows with one placeholder such as `TorqueUnitUnsupported`.
// `SensorCapacityInvalid` has two and `SensorTargetOutOfRange` four; the mapping below is the
// function that passes that many.
std::string work_settings_error_text(profiles::WorkSettingsErrorKind kind, const std::string& value) {
  return kWorkSettingsErrors.text(kind, value);
}

base::CommandError map_work_settings_error(profiles::WorkSettingsError error) {
  // Session errors leave before the table is used, because their kinds and texts belong to the
  // auth module.
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  // The row of `Unavailable` is just `{}`, so the database message becomes the whole text. A
  // message "disk I/O error" gives exactly that text with the category `WorkSettingsUnavailable`.
  if (const auto* database = std::get_if<db::Error>(&error.error)) {
    return kWorkSettingsErrors.map(profiles::WorkSettingsErrorKind::Unavailable, database->message);
  }
  // With the two alternatives above ruled out, the failure is what remains. `std::get` throws if
  // the variant holds something else, so a new alternative needs its own branch before this line.
  // The reference points into the parameter `error`, which lives until the function returns.
  const profiles::WorkSettingsFailure& failure = std::get<profiles::WorkSettingsFailure>(error.error);
  // Every text shows at most four values; a value the failure does not carry shows as nothing.
  const auto value = [&failure](std::size_t i) -> std::string {
    // The bounds test lets the call below ask for four values whatever the kind. A failure with
    // two values yields them for 0 and 1, and empty strings for 2 and 3.
    return i < failure.values.size() ? failure.values[i] : std::string();
  };
  // Values fill the placeholders in order, so whoever creates a failure must list them as the
  // row's text expects. `LockPoisoned` with the one value "SQLite connection" reads "SQLite
  // connection lock was poisoned". If a text ever needs a fifth value, this call has to grow too.
  return kWorkSettingsErrors.map(failure.kind, value(0), value(1), value(2), value(3));
}

}  // namespace kestrane::commands
