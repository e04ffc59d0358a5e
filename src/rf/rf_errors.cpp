#include "rf/rf_errors.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/error_table.h"

namespace kestrane::rf {

namespace {

using base::CommandErrorKind;

constexpr base::ErrorTable<RfErrorKind, 9> kRfErrors{
    {{
        {RfErrorKind::WorkSettingsInvalid, CommandErrorKind::WorkSettingsInvalid},
        {RfErrorKind::DeviceInvalid, CommandErrorKind::DeviceInvalid},
        {RfErrorKind::DeviceNotFound, CommandErrorKind::DeviceNotFound},
        {RfErrorKind::DeviceNotConnected, CommandErrorKind::DeviceNotConnected},
        {RfErrorKind::DeviceBusy, CommandErrorKind::DeviceBusy},
        {RfErrorKind::DeviceAlreadyRetained, CommandErrorKind::DeviceAlreadyRetained},
        {RfErrorKind::DeviceWriteFailed, CommandErrorKind::DeviceWriteFailed},
        {RfErrorKind::DeviceTimeout, CommandErrorKind::DeviceTimeout},
        {RfErrorKind::IndicatorCommandFailed, CommandErrorKind::IndicatorCommandFailed},
    }},
    CommandErrorKind::DeviceUnavailable};

// A text the family knows whole. `message` replaces the text in the answer; empty keeps the text itself.
struct ExactText {
  std::string_view text;
  RfErrorKind kind;
  std::string_view message = {};
};

constexpr std::string_view kInvalidSerialMessage = "目前感測器序號無效，請重新配對後再開始工作。";

constexpr std::array<ExactText, 18> kExactTexts{{
    {"Query returned no rows", RfErrorKind::DeviceNotFound, "找不到目前工作設定使用的感測器。"},
    {"請先連線 RF 接收器。", RfErrorKind::DeviceNotConnected},
    {"傳感器 ID 不可為空。", RfErrorKind::DeviceInvalid},
    {"RF 接收器連線已不存在。", RfErrorKind::DeviceNotConnected},
    {"Current sensor channel is invalid.", RfErrorKind::DeviceInvalid, "目前感測器頻道無效。"},
    {"請先選擇指示燈 COM 通訊埠。", RfErrorKind::DeviceInvalid},
    {"Host ID must contain four hexadecimal bytes.", RfErrorKind::DeviceInvalid,
     "主機 ID 必須包含四個十六進位位元組。"},
    {"Current sensor serial is not a valid RQL ID.", RfErrorKind::DeviceInvalid, kInvalidSerialMessage},
    {"目標角度必須在 1 到 360 度之間。", RfErrorKind::WorkSettingsInvalid},
    {"請先連線 RF 接收器，再送出 LINK。", RfErrorKind::DeviceNotConnected},
    {"作用中的 RF 接收器連線已不存在。", RfErrorKind::DeviceNotConnected},
    {"請先連線 RF 接收器，再送出配對。", RfErrorKind::DeviceNotConnected},
    {"請先連線 RF 接收器，再開始工作。", RfErrorKind::DeviceNotConnected},
    {"請先連線 RF 接收器，再停止工作。", RfErrorKind::DeviceNotConnected},
    {"No serial ports are available for RF dongle auto-detect.", RfErrorKind::DeviceNotFound,
     "找不到可用的 RF 接收器 COM 通訊埠。"},
    {"RF dongle was not found on any RF candidate serial port.", RfErrorKind::DeviceNotFound,
     "找不到 RF 接收器，請確認已連接並保持通電。"},
    {"RF connection is disconnected; re-detect the RF dongle before starting work.", RfErrorKind::DeviceNotConnected,
     "RF 接收器已中斷，請重新偵測後再開始工作。"},
    {"Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work.",
     RfErrorKind::DeviceInvalid, kInvalidSerialMessage},
}};

// A text known by how it begins (and, with a suffix, how it ends): what lies between is a value such as a port
// name or a channel. `message` as for the whole texts.
struct FramedText {
  std::string_view prefix;
  std::string_view suffix;
  RfErrorKind kind;
  std::string_view message = {};
};

constexpr std::array<FramedText, 9> kFramedTexts{{
    {"目標扭矩必須在傳感器 ", "", RfErrorKind::WorkSettingsInvalid},
    {"PairingChannelOutOfRange(", "", RfErrorKind::DeviceInvalid, "配對頻道必須介於 03 到 62。"},
    {"不支援的指示燈指令：", "", RfErrorKind::DeviceInvalid},
    {"找不到指示燈通訊埠 ", "", RfErrorKind::DeviceNotFound},
    {"RF 接收器 ", "尚未偵測或已被占用。", RfErrorKind::DeviceBusy},
    {"RF 接收器 ", "已經保留連線。", RfErrorKind::DeviceAlreadyRetained},
    {"無法開啟指示燈通訊埠 ", "", RfErrorKind::IndicatorCommandFailed},
    {"指示燈指令寫入失敗：", "", RfErrorKind::IndicatorCommandFailed},
    {"指示燈指令送出失敗：", "", RfErrorKind::IndicatorCommandFailed},
}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the text, lower-cased, contains "timed out" or "timeout". Only ASCII letters are lower-cased: of the
// characters outside ASCII, only KELVIN SIGN lower-cases to an ASCII letter ('k', in neither word) and CAPITAL I
// WITH DOT ABOVE to 'i' followed by a combining dot, which keeps the 'i' from being followed by 'm' or 'e'; so the
// full Unicode lower-casing finds exactly the same texts.
bool speaks_of_timeout(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return contains(lower, "timed out") || contains(lower, "timeout");
}

RfTextError known(RfErrorKind kind, std::string_view message, std::string text) {
  if (message.empty()) return {kind, std::move(text)};
  return {kind, std::string(message)};
}

}  // namespace

RfTextError classify_rf_error_text(std::string text) {
  for (const ExactText& exact : kExactTexts) {
    if (text == exact.text) return known(exact.kind, exact.message, std::move(text));
  }
  for (const FramedText& framed : kFramedTexts) {
    if (text.starts_with(framed.prefix) && text.ends_with(framed.suffix)) {
      return known(framed.kind, framed.message, std::move(text));
    }
  }
  if (contains(text, "failed to write") || contains(text, "write failed")) {
    return {RfErrorKind::DeviceWriteFailed, std::move(text)};
  }
  if (speaks_of_timeout(text)) return {RfErrorKind::DeviceTimeout, std::move(text)};
  return {RfErrorKind::Unavailable, std::move(text)};
}

base::CommandError localize_rf_error_text(std::string text) {
  RfTextError classified = classify_rf_error_text(std::move(text));
  return kRfErrors.map(classified.kind, std::move(classified.detail));
}

}  // namespace kestrane::rf
