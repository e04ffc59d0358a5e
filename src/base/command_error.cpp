/*
 * Turns a command error kind into what the page and the log get to see. One constant table holds,
 * for each kind, a code, a retry flag, a rule for the error's detail text and a fixed message. The
 * constructor, `message()` and the serializer all look up the same row, so they agree on whether a
 * detail is dropped, shown to the user or only logged. The table is indexed by the kind's numeric
 * value, so its rows must stay in the order of the enum.
 */
#include "base/command_error.h"

#include <array>

#include <spdlog/spdlog.h>

namespace kestrane::base {
namespace {

using D = CommandErrorDetail;

// Messages of kinds 5 to 7 have no final full stop; that is how the product has always shown them.
constexpr std::array<CommandErrorInfo, kCommandErrorKindCount> kInfo{{
    {"invalid_credentials", false, D::None, "使用者名稱或密碼錯誤。"},
    {"authentication_unavailable", true, D::Internal, "登入服務暫時無法使用。"},
    {"session_required", false, D::None, "請先登入。"},
    {"session_expired", false, D::None, "登入工作階段已過期，請重新登入。"},
    {"forbidden", false, D::None, "目前使用者權限不足。"},
    {"username_required", false, D::None, "使用者名稱不可空白"},
    {"permission_required", false, D::None, "權限不可空白"},
    {"permission_invalid", false, D::None, "權限必須為 [A]、[B] 或 [C]"},
    {"new_user_password_required", false, D::None, "新使用者必須設定密碼。"},
    {"user_required", false, D::None, "請指定使用者。"},
    {"username_already_exists", false, D::None, "使用者名稱已存在。"},
    {"last_admin_required", false, D::None, "必須至少保留一位管理員，請先建立其他管理員帳號。"},
    {"user_management_unavailable", true, D::Internal, "使用者管理服務暫時無法使用。"},
    {"current_password_required", false, D::None, "請輸入目前密碼。"},
    {"new_password_required", false, D::None, "新密碼不可空白。"},
    {"current_password_incorrect", false, D::None, "目前密碼錯誤。"},
    {"password_changed_concurrently", true, D::None, "密碼已由其他操作更新，請重新登入後再試。"},
    {"password_change_unavailable", true, D::Internal, "密碼變更服務暫時無法使用。"},
    {"work_settings_invalid", false, D::Shown, ""},
    {"work_settings_unavailable", true, D::Internal, "工作設定服務暫時無法使用。"},
    {"system_settings_invalid", false, D::Shown, ""},
    {"system_settings_unavailable", true, D::Internal, "系統設定服務暫時無法使用。"},
    {"modbus_invalid", false, D::Shown, ""},
    {"modbus_tcp_already_running", false, D::None, "Modbus TCP 服務已在執行。"},
    {"modbus_rtu_already_running", false, D::None, "Modbus RTU 服務已在執行。"},
    {"modbus_tcp_start_failed", true, D::Internal, "Modbus TCP 服務無法啟動，請檢查 IP、連接埠與防火牆設定。"},
    {"modbus_rtu_start_failed", true, D::Internal, "Modbus RTU 服務無法啟動，請檢查 COM 通訊埠與序列參數。"},
    {"modbus_unavailable", true, D::Internal, "Modbus 服務暫時無法使用。"},
    {"sync_settings_invalid", false, D::Shown, ""},
    {"sync_unavailable", true, D::Internal, "資料同步服務暫時無法使用。"},
    {"record_invalid", false, D::Shown, ""},
    {"record_not_found", false, D::None, "找不到可刪除的紀錄，或紀錄已刪除。"},
    {"record_unavailable", true, D::Internal, "紀錄服務暫時無法使用。"},
    {"measurement_invalid", false, D::Shown, ""},
    {"measurement_not_ready", true, D::Shown, ""},
    {"measurement_conflict", true, D::Shown, ""},
    {"measurement_unavailable", true, D::Internal, "量測服務暫時無法使用。"},
    {"device_invalid", false, D::Shown, ""},
    {"device_not_found", true, D::Shown, ""},
    {"device_not_connected", true, D::Shown, ""},
    {"device_busy", true, D::Shown, ""},
    {"device_already_retained", false, D::Shown, ""},
    {"device_open_failed", true, D::Internal, "無法開啟序列通訊埠，請確認裝置已連接且未被其他程式占用。"},
    {"device_write_failed", true, D::Internal, "寫入裝置失敗，請確認接收器連線是否穩定。"},
    {"device_timeout", true, D::Internal, "裝置回應逾時，請確認接收器連線是否穩定。"},
    {"indicator_command_failed", true, D::Internal, "指示燈控制失敗，請檢查 COM 通訊埠與控制器連線。"},
    {"device_unavailable", true, D::Internal, "裝置服務暫時無法使用。"},
    {"realtime_channel_closed", true, D::None, "即時資料通道已關閉，請重新開啟工作畫面。"},
    {"realtime_subscriber_forbidden", false, D::None, "即時資料訂閱不屬於目前工作階段。"},
    {"realtime_unavailable", true, D::Internal, "即時資料服務暫時無法使用。"},
}};

}  // namespace

// The kind's number is the row index, counted from 0: value 5 gives the `username_required` row. A
// row inserted or moved without the same change in the enum shifts the code and message of the
// kinds after it. The index is not range-checked, so `kind` must be a declared enumerator. The
// returned reference stays valid for the whole run.
const CommandErrorInfo& command_error_info(CommandErrorKind kind) {
  return kInfo[static_cast<std::size_t>(kind)];
}

// A detail given for a kind marked `None`, such as `session_expired`, is discarded here, so it can
// reach neither the page nor the log.
CommandError::CommandError(CommandErrorKind kind, std::string detail) : kind_(kind) {
  if (command_error_info(kind).detail != CommandErrorDetail::None) detail_ = std::move(detail);
}

// For a `Shown` kind the view points into `detail_`, so it must not outlive this error; an empty
// detail then gives an empty message. An `Internal` kind answers with the table's fixed text,
// which keeps its detail out of the message.
std::string_view CommandError::message() const {
  const CommandErrorInfo& info = command_error_info(kind_);
  return info.detail == CommandErrorDetail::Shown ? std::string_view(detail_) : info.message;
}

nlohmann::ordered_json serialize_command_error(const CommandError& error) {
  // The underlying failure (a database, lock, thread, device or server error; the texts of these kinds never
  // carry a password or a session token) never reaches the page, so it is logged here, where it is dropped:
  // otherwise a failed write would leave nothing but a "temporarily unavailable" on the screen.
  if (command_error_info(error.kind()).detail == CommandErrorDetail::Internal) {
    // The detail is passed as an argument, not as the format string, so braces inside it are
    // logged as they are.
    spdlog::warn("{}: {}", error.code(), error.detail());
  }
  // An ordered object keeps the members in the order they are added here: code, message,
  // retryable.
  nlohmann::ordered_json answer;
  answer["code"] = std::string(error.code());
  // Copied into the answer, which therefore stays valid after `error` is gone.
  answer["message"] = std::string(error.message());
  answer["retryable"] = error.retryable();
  return answer;
}

}  // namespace kestrane::base
