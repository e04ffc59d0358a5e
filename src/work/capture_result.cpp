#include "work/capture_result.h"

#include <array>
#include <cmath>

#include "auth/auth_errors.h"
#include "base/record.h"
#include "core/quoted_text.h"

namespace kestrane::work {

namespace {

using base::CommandErrorKind;

constexpr auto kCaptureResultAnswer = base::answer<CaptureResult>(
    base::out("record_id", &CaptureResult::record_id), base::out("actual_torque", &CaptureResult::actual_torque),
    base::out("qc_status", &CaptureResult::qc_status),
    base::out("pending_outbox_count", &CaptureResult::pending_outbox_count));

// A fixed text of the capture family compared whole, the kind it is answered with and, when not empty, the text
// shown in its place.
struct WholeText {
  std::string_view text;
  CommandErrorKind kind;
  std::string_view replacement;
};

constexpr std::array<WholeText, 29> kWholeTexts{{
    {"請輸入工件編號。", CommandErrorKind::MeasurementInvalid, {}},
    {"請先輸入工件編號。", CommandErrorKind::MeasurementInvalid, {}},
    {"不支援的扭矩單位。", CommandErrorKind::MeasurementInvalid, {}},
    {"峰值扭矩必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"初始扭矩必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"目標扭矩必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"扭矩係數必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"找不到批次作業組合。", CommandErrorKind::MeasurementInvalid, {}},
    {"請指定批次工作步驟。", CommandErrorKind::MeasurementInvalid, {}},
    {"請指定批次來源紀錄。", CommandErrorKind::MeasurementInvalid, {}},
    {"倍力器比率必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"請指定能力檢測來源模式。", CommandErrorKind::MeasurementInvalid, {}},
    {"扭矩精度必須大於或等於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"此批次工作模式不支援 Rehit。", CommandErrorKind::MeasurementInvalid, {}},
    {"全域倍力器總扭矩比必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"全域倍力器總齒輪比必須大於 0。", CommandErrorKind::MeasurementInvalid, {}},
    {"扭矩與角度批次步驟不支援 Rehit。", CommandErrorKind::MeasurementInvalid, {}},
    {"能力檢測擷取需要大於 0 的扭矩。", CommandErrorKind::MeasurementInvalid, {}},
    {"批次 QC 狀態必須為 OK、NOK 或 REHIT。", CommandErrorKind::MeasurementInvalid, {}},
    {"全域倍力器開啟時段數必須為 1 到 3。", CommandErrorKind::MeasurementInvalid, {}},
    {"扭矩與角度批次判定與量測值不一致。", CommandErrorKind::MeasurementInvalid, {}},
    {"動力工具擷取需要大於 0 的峰值扭矩。", CommandErrorKind::MeasurementInvalid, {}},
    {"workpiece_number is required", CommandErrorKind::MeasurementInvalid, "請輸入工件編號。"},
    {"torque-angle chart samples are required", CommandErrorKind::MeasurementInvalid, "扭矩與角度曲線樣本不可空白。"},
    {"torque-angle peak torque must be greater than zero", CommandErrorKind::MeasurementInvalid,
     "峰值扭矩必須大於 0。"},
    {"尚未收到即時扭矩樣本。", CommandErrorKind::MeasurementNotReady, {}},
    {"RF 接收器連線已不存在。", CommandErrorKind::MeasurementNotReady, {}},
    {"批次工作步驟進度更新失敗。", CommandErrorKind::MeasurementConflict, {}},
    {"只能完成目前的批次工作步驟。", CommandErrorKind::MeasurementConflict, {}},
}};

// A beginning of a failure text, tried in this order after the whole texts; each gives `measurement_invalid`.
struct Beginning {
  std::string_view prefix;
  std::string_view replacement;  // empty: the text itself is shown
};

constexpr std::array<Beginning, 5> kBeginnings{{
    {"不支援的批次工作模式：", {}},
    {"不支援的 profile 扭矩條件：", {}},
    {"UnsupportedUnit(", "不支援的扭矩單位。"},
    {"Unsupported torque-angle torque condition:", "不支援的扭矩與角度扭矩條件。"},
    {"Unsupported torque-angle angle condition:", "不支援的扭矩與角度角度條件。"},
}};

base::CommandError answer_with(CommandErrorKind kind, std::string message, std::string_view replacement) {
  if (!replacement.empty()) return base::CommandError(kind, std::string(replacement));
  return base::CommandError(kind, std::move(message));
}

}  // namespace

std::string serialize_capture_result(const CaptureResult& result) {
  return base::write_answer_text(kCaptureResultAnswer, result);
}

base::Json capture_result_value(const CaptureResult& result) {
  base::Json value = base::write_answer(kCaptureResultAnswer, result);
  if (!std::isfinite(result.actual_torque)) value["actual_torque"] = nullptr;
  return value;
}

base::CommandError capture_error_to_command_error(CaptureCommandError failure) {
  if (failure.is_session()) return auth::session_error_to_command_error(failure.session());
  std::string message = failure.take_message();
  for (const WholeText& row : kWholeTexts) {
    if (message == row.text) return answer_with(row.kind, std::move(message), row.replacement);
  }
  for (const Beginning& row : kBeginnings) {
    if (message.starts_with(row.prefix)) {
      return answer_with(CommandErrorKind::MeasurementInvalid, std::move(message), row.replacement);
    }
  }
  return base::CommandError::measurement_unavailable(std::move(message));
}

std::string_view condition_debug_name(core::ConditionKind condition) {
  switch (condition) {
    case core::ConditionKind::PlusMinus:
      return "PlusMinus";
    case core::ConditionKind::GreaterThan:
      return "GreaterThan";
    case core::ConditionKind::LessThan:
      return "LessThan";
    case core::ConditionKind::StrictGreaterThan:
      break;
  }
  return "StrictGreaterThan";
}

std::string capture_rule_error_text(const CaptureRuleError& error) {
  if (const auto* unit = std::get_if<UnsupportedUnit>(&error)) {
    return "UnsupportedUnit(" + core::quoted_text(unit->unit) + ")";
  }
  return "UnsupportedCondition(" + std::string(condition_debug_name(std::get<UnsupportedCondition>(error).condition)) +
         ")";
}

}  // namespace kestrane::work
