#pragma once

// The RF family's text errors: which command error kind a message text of the RF, serial, indicator, sensor or work
// code is answered with, and which message the answer carries. The session errors of the family's commands are
// mapped by the commands layer, which owns the session check.

#include <cstdint>
#include <string>

#include "base/command_error.h"

namespace kestrane::rf {

// The kinds a text error of the family is answered with; every text no rule knows is `Unavailable`.
enum class RfErrorKind : std::uint8_t {
  WorkSettingsInvalid,
  DeviceInvalid,
  DeviceNotFound,
  DeviceNotConnected,
  DeviceBusy,
  DeviceAlreadyRetained,
  DeviceWriteFailed,
  DeviceTimeout,
  IndicatorCommandFailed,
  Unavailable,
};

// A text error with its kind and detail: the message shown for the kinds that show one (the incoming text, or the
// Traditional Chinese message that replaces a known English text), the incoming text for the others.
struct RfTextError {
  RfErrorKind kind;
  std::string detail;
};

// Classifies a text by its wording; the first rule that matches decides, in this order:
//  1. a known whole text (byte for byte) gives its kind, and its replacement message where it has one;
//  2. "目標扭矩必須在傳感器 ..." is `WorkSettingsInvalid`; "PairingChannelOutOfRange(..." `DeviceInvalid` with
//     "配對頻道必須介於 03 到 62。"; "不支援的指示燈指令：..." `DeviceInvalid`; "找不到指示燈通訊埠 ..."
//     `DeviceNotFound`; "RF 接收器 ...尚未偵測或已被占用。" `DeviceBusy`; "RF 接收器 ...已經保留連線。"
//     `DeviceAlreadyRetained`; "無法開啟指示燈通訊埠 ...", "指示燈指令寫入失敗：..." and "指示燈指令送出失敗：..."
//     `IndicatorCommandFailed`;
//  3. a text containing "failed to write" or "write failed" (case-sensitive) is `DeviceWriteFailed`;
//  4. a text containing "timed out" or "timeout" in any letter case is `DeviceTimeout`;
//  5. anything else, the empty text included, is `Unavailable`.
// Never fails.
RfTextError classify_rf_error_text(std::string text);

// The command error of a text error: its kind's answer carrying the classified detail (the fixed-message kinds keep
// the incoming text as their internal detail and send their own message).
base::CommandError localize_rf_error_text(std::string text);

}  // namespace kestrane::rf
