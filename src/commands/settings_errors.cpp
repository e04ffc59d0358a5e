#include "commands/settings_errors.h"

#include <utility>

#include "base/error_table.h"

namespace kestrane::commands {

namespace {

using base::CommandErrorKind;
using base::TextMatch;

enum class SettingsErrorKind : std::uint8_t { Invalid };

using Row = base::ErrorRow<SettingsErrorKind>;

constexpr Row whole(std::string_view text) {
  return {SettingsErrorKind::Invalid, CommandErrorKind::SystemSettingsInvalid, text, TextMatch::Whole};
}
constexpr Row within(std::string_view text) {
  return {SettingsErrorKind::Invalid, CommandErrorKind::SystemSettingsInvalid, text, TextMatch::Within};
}

// The order is part of the contract: the whole texts first, then the contained ones as listed, the first found
// deciding when a text holds several.
constexpr base::ErrorTable<SettingsErrorKind, 32> kSettingsErrors{
    {{
        // The torque factor save's messages, known only whole.
        whole("扭矩係數設定欄位不可空白。"),
        whole("顯示扭矩必須大於或等於 0。"),
        whole("扭矩係數必須大於或等於 0。"),
        whole("忽略扭矩判斷秒數必須介於 0.5 到 5.0 秒。"),
        whole("量測扭矩值必須大於或等於 0。"),
        whole("找不到扭矩係數設定。"),
        whole("扭矩係數過大：感測器的最大讀值乘上此係數後超出可計算的範圍。"),
        // The torque multiplier saves' messages (no closing full stop).
        within("倍力器階段必須為 1 到 3"),
        within("倍力器開啟時段數必須為 1 到 3，關閉時段數必須為 0"),
        within("倍力器扭矩比必須是大於 0 的有限數值"),
        within("倍力器齒輪比必須是大於 0 的有限數值"),
        // The communication settings.
        within("請輸入通訊設定名稱。"),
        within("TCP 綁定 IP 必須是有效的 IPv4 位址。"),
        within("TCP 連接埠必須介於 1 到 65535。"),
        within("TCP Unit ID 必須介於 0 到 255。"),
        within("TCP 最大連線數必須介於 1 到 32。"),
        within("TCP 請求逾時必須介於 100 到 60000 ms。"),
        within("TCP 閒置中斷時間必須介於 1 到 3600 秒。"),
        within("RTU 介面必須為 Rs232 或 Rs485。"),
        within("請選擇 RTU 連接埠。"),
        within("RTU Slave ID 必須介於 1 到 247。"),
        within("RTU 波特率必須為 9600、19200、38400、57600 或 115200。"),
        within("RTU 資料位元必須為 7 或 8。"),
        within("RTU 同位檢查必須為 None、Even 或 Odd。"),
        within("RTU 停止位元必須為 1 或 2。"),
        within("RTU 回應逾時必須介於 100 到 60000 ms。"),
        within("Modbus 暫存器格式必須為 plc_binary_v2。"),
        // The Open Protocol settings.
        within("Open Protocol 綁定 IP 必須是有效的 IPv4 位址。"),
        within("Open Protocol 連接埠必須介於 1 到 65535。"),
        within("Open Protocol 最大連線數必須介於 1 到 32。"),
        within("Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。"),
        // The indicator port.
        within("請先選擇指示燈 COM 通訊埠。"),
    }},
    CommandErrorKind::SystemSettingsUnavailable};

}  // namespace

base::CommandError map_settings_error(SystemSettingsError error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  std::string text = std::move(std::get<std::string>(error.error));
  const Row* row = kSettingsErrors.find_text(text);
  if (row == nullptr) return base::CommandError::system_settings_unavailable(std::move(text));
  if (row->match == TextMatch::Within) text = std::string(row->text);
  return base::CommandError::system_settings_invalid(std::move(text));
}

}  // namespace kestrane::commands
