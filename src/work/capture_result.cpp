/*
 * Answers capture commands: a stored measurement becomes JSON, and a failure becomes a command
 * error for the page or a text for the log. A CaptureCommandError holds one of four things: a
 * session refusal, a database error, a kind with its values, or a plain text. Both failure paths
 * visit that variant and use the one table kCaptureErrors, so the page and the log draw on the
 * same wording. Refusals from the multiplier and sensor modules are first translated into kinds of
 * this table by the two static factories. No state is kept between calls.
 */
#include "work/capture_result.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "auth/auth_errors.h"
#include "base/error_table.h"
#include "base/record.h"

namespace kestrane::work {

namespace {

using base::CommandErrorKind;

// Both the text and the JSON value are written from this one description, so a key renamed or
// moved here changes in both. The order of the entries is the order of the keys.
constexpr auto kCaptureResultAnswer = base::answer<CaptureResult>(
    base::out("record_id", &CaptureResult::record_id), base::out("actual_torque", &CaptureResult::actual_torque),
    base::out("qc_status", &CaptureResult::qc_status),
    base::out("pending_outbox_count", &CaptureResult::pending_outbox_count));

using enum CaptureErrorKind;

// Each row of the table below picks one of these four, so the kind of a failure alone decides its
// class. For example, PeakTorque is answered as invalid input, while LegacyThreshold is answered
// as unavailable.
constexpr CommandErrorKind kInvalid = CommandErrorKind::MeasurementInvalid;
constexpr CommandErrorKind kNotReady = CommandErrorKind::MeasurementNotReady;
constexpr CommandErrorKind kConflict = CommandErrorKind::MeasurementConflict;
constexpr CommandErrorKind kUnavailable = CommandErrorKind::MeasurementUnavailable;

// The family's texts, byte for byte. The unavailable kinds' texts never reach the page; they are what the log says.
constexpr base::KindTable<CaptureErrorKind, kCaptureErrorKindCount> kCaptureErrors{{{
    {WorkpieceRequired, kInvalid, "請輸入工件編號。"},
    {WorkpieceFirst, kInvalid, "請先輸入工件編號。"},
    {TorqueUnitUnsupported, kInvalid, "不支援的扭矩單位。"},
    {PeakTorque, kInvalid, "峰值扭矩必須大於 0。"},
    {StartTorque, kInvalid, "初始扭矩必須大於 0。"},
    {TargetTorque, kInvalid, "目標扭矩必須大於 0。"},
    {TorqueFactor, kInvalid, "扭矩係數必須大於 0。"},
    {CombinationNotFound, kInvalid, "找不到批次作業組合。"},
    {BatchStepRequired, kInvalid, "請指定批次工作步驟。"},
    {BatchSourceRequired, kInvalid, "請指定批次來源紀錄。"},
    {MultiplierRatio, kInvalid, "倍力器比率必須大於 0。"},
    {SourceModeRequired, kInvalid, "請指定能力檢測來源模式。"},
    {Precision, kInvalid, "扭矩精度必須大於或等於 0。"},
    {BatchRehit, kInvalid, "此批次工作模式不支援 Rehit。"},
    {GlobalTorqueRatio, kInvalid, "全域倍力器總扭矩比必須大於 0。"},
    {GlobalGearRatio, kInvalid, "全域倍力器總齒輪比必須大於 0。"},
    {TorqueAngleRehit, kInvalid, "扭矩與角度批次步驟不支援 Rehit。"},
    {InspectionTorque, kInvalid, "能力檢測擷取需要大於 0 的扭矩。"},
    {BatchQcStatus, kInvalid, "批次 QC 狀態必須為 OK、NOK 或 REHIT。"},
    {GlobalSegment, kInvalid, "全域倍力器開啟時段數必須為 1 到 3。"},
    {TorqueAngleVerdict, kInvalid, "扭矩與角度批次判定與量測值不一致。"},
    {DynamicPeak, kInvalid, "動力工具擷取需要大於 0 的峰值扭矩。"},
    {TorqueAngleChart, kInvalid, "扭矩與角度曲線樣本不可空白。"},
    {BatchCategory, kInvalid, "不支援的批次工作模式：{}。"},
    {ProfileCondition, kInvalid, "不支援的 profile 扭矩條件：{}。"},
    {TorqueAngleTorqueCondition, kInvalid, "不支援的扭矩與角度扭矩條件。"},
    {TorqueAngleAngleCondition, kInvalid, "不支援的扭矩與角度角度條件。"},
    {NoLiveSample, kNotReady, "尚未收到即時扭矩樣本。"},
    {ReceiverGone, kNotReady, "RF 接收器連線已不存在。"},
    {BatchProgressUpdate, kConflict, "批次工作步驟進度更新失敗。"},
    {NotCurrentBatchStep, kConflict, "只能完成目前的批次工作步驟。"},
    {BatchPsetRange, kUnavailable, "批次 ID 超出 001–999 範圍。"},
    {BatchStepNumberRange, kUnavailable, "批次步驟編號超出 u16 範圍。"},
    {BatchCompletedRange, kUnavailable, "批次完成數超出 u32 範圍。"},
    {BatchSizeRange, kUnavailable, "批次數量超出 u32 範圍。"},
    {LegacyThreshold, kUnavailable, "扭矩量測擷取尚未達到 Legacy 判斷門檻。"},
    {TorqueSensorRequired, kUnavailable, "請選擇扭矩感測器。"},
    {TorqueTestAngleTorque, kUnavailable, "扭矩量測擷取需要大於 0 的角度扭矩。"},
    {TorqueTestLetGoTorque, kUnavailable, "扭矩量測擷取需要大於 0 的鬆開扭矩。"},
    {TorqueTestLetGoAngle, kUnavailable, "鬆開角度必須大於或等於 0。"},
    {TorqueTestChart, kUnavailable, "扭矩量測擷取需要曲線樣本。"},
    {TorqueAngleControlMode, kUnavailable, "Unsupported torque-angle control mode: {}"},
    {OverrideTorqueRatio, kUnavailable, "倍力器扭矩比必須是大於 0 的有限數值"},
    {OverrideGearRatio, kUnavailable, "倍力器齒輪比必須是大於 0 的有限數值"},
    {TargetAngle, kUnavailable, "目標角度必須在 1 到 360 度之間。"},
    {UnitNotConvertible, kUnavailable, "不支援的扭矩單位：{}。"},
    {SensorNotFound, kUnavailable, "找不到傳感器：{}。"},
    {SensorCapacityInvalid, kUnavailable, "傳感器 {} ({}) 的規格無效。"},
    {SensorTargetOutOfRange, kUnavailable, "目標扭矩必須在傳感器 {} ({}) 規格的 10% 到 100% 範圍內（{} 到 {} Nm）。"},
    {InspectionLimits, kUnavailable, "能力檢測規格上下限必須為有限數值，且下限必須小於上限。"},
    {InspectionUnit, kUnavailable, "UnsupportedUnit({})"},
    {ConfirmationInProgress, kUnavailable, "A static torque confirmation already holds the oldest completed cycle"},
    {NoCompletedCycle, kUnavailable, "No completed automatic cycle is waiting for confirmation"},
    {ReservationChanged, kUnavailable, "The reserved automatic cycle changed before its confirmation completed"},
    {LockPoisoned, kUnavailable, "{} lock was poisoned"},
    {Unavailable, kUnavailable, "{}"},
}}};

// Every text shows at most four values; a value the failure does not carry shows as nothing.
template <class Use>
auto with_values(const CaptureFailure& failure, Use use) {
  // Yields views into failure.values, so the failure must outlive the call to `use`. The bounds
  // check lets a kind with fewer values pass through the same four-argument call: SensorNotFound
  // carries only the sensor id, and positions 1 to 3 become empty.
  const auto value = [&failure](std::size_t i) -> std::string_view {
    return i < failure.values.size() ? std::string_view(failure.values[i]) : std::string_view();
  };
  return use(failure.kind, value(0), value(1), value(2), value(3));
}

// Gives the full command error for the page, class and text together; failure_text below gives the
// wording alone for the log.
base::CommandError failure_answer(const CaptureFailure& failure) {
  return with_values(failure,
                     [](CaptureErrorKind kind, auto... values) { return kCaptureErrors.map(kind, values...); });
}

std::string failure_text(const CaptureFailure& failure) {
  return with_values(failure,
                     [](CaptureErrorKind kind, auto... values) { return kCaptureErrors.text(kind, values...); });
}

// Merges several lambdas into one callable, so std::visit selects the handler by the type the
// variant holds. There is no catch-all handler, so a new alternative in CaptureCommandError does
// not compile until both visits in this file handle it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Database messages and plain texts both enter the Unavailable row, whose text is just "{}", so
// their wording passes through unchanged. Session refusals bypass the table and are mapped by the
// auth module.
base::CommandError map_failure(const CaptureCommandError& failure) {
  return std::visit(Overloaded{
                        [](const auth::SessionError& session) { return auth::session_error_to_command_error(session); },
                        [](const db::Error& database) { return kCaptureErrors.map(Unavailable, database.message); },
                        [](const CaptureFailure& kind) { return failure_answer(kind); },
                        [](const std::string& text) { return kCaptureErrors.map(Unavailable, text); },
                    },
                    failure.value());
}

// The family's kind of each multiplier refusal, in the order of factors::MultiplierErrorKind.
constexpr std::array<CaptureErrorKind, 5> kMultiplierKinds{GlobalSegment, GlobalTorqueRatio, GlobalGearRatio,
                                                           OverrideTorqueRatio, OverrideGearRatio};
// Ties the array's length to the position of OverrideGearRatio: its index 4 plus 1 must equal the
// 5 entries. Only the length is compared, so reordering factors::MultiplierErrorKind requires the
// same reordering of the array.
static_assert(static_cast<std::size_t>(factors::MultiplierErrorKind::OverrideGearRatio) + 1 == kMultiplierKinds.size());

}  // namespace

std::string serialize_capture_result(const CaptureResult& result) {
  return base::write_answer_text(kCaptureResultAnswer, result);
}

base::Json capture_result_value(const CaptureResult& result) {
  base::Json value = base::write_answer(kCaptureResultAnswer, result);
  // JSON has no notation for infinity or NaN, so whatever the writer put under this key is
  // replaced by null.
  if (!std::isfinite(result.actual_torque)) value["actual_torque"] = nullptr;
  return value;
}

CaptureCommandError CaptureCommandError::multiplier(const factors::MultiplierError& error) {
  // A database error converts implicitly and keeps its own alternative, so it is later reported
  // with its own message and not as a multiplier kind.
  if (const auto* database = std::get_if<db::Error>(&error)) return *database;
  // The enumerator's number is the index into kMultiplierKinds: the first refusal gives
  // GlobalSegment, the fifth OverrideGearRatio. at() throws on a number past the end instead of
  // reading beyond the array.
  return CaptureCommandError(
      kMultiplierKinds.at(static_cast<std::size_t>(std::get<factors::MultiplierErrorKind>(error))));
}

CaptureCommandError CaptureCommandError::sensor_target(sensors::TargetCheckFailure failure) {
  // Out of range is the starting value, and its case below only breaks, so a check kind that
  // matches no case is reported as out of range too.
  CaptureErrorKind kind = SensorTargetOutOfRange;
  switch (failure.kind) {
    case sensors::TargetCheckKind::SensorNotFound:
      kind = SensorNotFound;
      break;
    case sensors::TargetCheckKind::CapacityInvalid:
      kind = SensorCapacityInvalid;
      break;
    case sensors::TargetCheckKind::UnitUnsupported:
      // UnitNotConvertible is chosen over TorqueUnitUnsupported because its text shows the unit
      // and its class is unavailable; the other kind would be answered as invalid input.
      kind = UnitNotConvertible;
      break;
    case sensors::TargetCheckKind::TargetOutOfRange:
      break;
  }
  // The values move over in the order the check gave them, which must match the placeholders of
  // the kind's text. For SensorTargetOutOfRange that is model, serial, lower end, upper end.
  return CaptureCommandError(CaptureFailure{kind, std::move(failure.values)});
}

base::CommandError capture_error_to_command_error(const CaptureCommandError& failure) {
  return map_failure(failure);
}

// Shares map_failure with the capture commands, so a change to that mapping affects the inspection
// answers as well.
base::CommandError inspection_capture_error_to_command_error(const CaptureCommandError& failure) {
  return map_failure(failure);
}

// Follows the same four alternatives as map_failure but returns only wording. A session refusal
// gives an empty string, so a caller cannot take an empty description to mean that nothing failed.
std::string capture_error_description(const CaptureCommandError& failure) {
  return std::visit(Overloaded{
                        [](const auth::SessionError&) { return std::string(); },
                        [](const db::Error& database) { return database.message; },
                        [](const CaptureFailure& kind) { return failure_text(kind); },
                        [](const std::string& text) { return text; },
                    },
                    failure.value());
}

// Passes a single value, so it suits kinds whose text has at most one field; texts with several
// are filled through a CaptureFailure.
std::string capture_error_text(CaptureErrorKind kind, std::string_view value) {
  return kCaptureErrors.text(kind, value);
}

}  // namespace kestrane::work
