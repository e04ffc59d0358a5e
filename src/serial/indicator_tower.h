#pragma once

// The QC indicator light tower: a red, a yellow and a green lamp and a buzzer behind a Modbus RTU controller (slave
// address 1) on a serial port of its own, never a receiver's. Every lamp, flash mode and the buzzer is one coil; an
// action is one write-single-coil request (function 05) and nothing is read back. What a coil does is the
// controller's business: the program only writes the coil values of the table below.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "rf/rf_errors.h"
#include "serial/port_list.h"
#include "serial/serial_transport.h"

namespace kestrane::serial {

// One action of the tower. `frame` is the whole request: 01 05, the coil big-endian, FF 00 (on) or 00 00 (off),
// then the CRC-16/MODBUS of those six bytes, low byte first.
struct IndicatorAction {
  std::string_view label;  // the text that selects the action, and the result's description
  std::string_view code;   // the action's name in results
  std::uint16_t coil;
  bool on;
  std::array<std::uint8_t, 8> frame;
};

// The tower's 20 actions, in their fixed order. Only the labels (and the texts of kIndicatorSynonyms) select an
// action; the codes are names in results, never input.
inline constexpr std::array<IndicatorAction, 20> kIndicatorActions{{
    {"紅燈亮", "RED_ON", 0x0001, true, {0x01, 0x05, 0x00, 0x01, 0xFF, 0x00, 0xDD, 0xFA}},
    {"紅燈滅", "RED_OFF", 0x0001, false, {0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x9C, 0x0A}},
    {"黃燈亮", "YELLOW_ON", 0x0002, true, {0x01, 0x05, 0x00, 0x02, 0xFF, 0x00, 0x2D, 0xFA}},
    {"黃燈滅", "YELLOW_OFF", 0x0002, false, {0x01, 0x05, 0x00, 0x02, 0x00, 0x00, 0x6C, 0x0A}},
    {"綠燈亮", "GREEN_ON", 0x0003, true, {0x01, 0x05, 0x00, 0x03, 0xFF, 0x00, 0x7C, 0x3A}},
    {"綠燈滅", "GREEN_OFF", 0x0003, false, {0x01, 0x05, 0x00, 0x03, 0x00, 0x00, 0x3D, 0xCA}},
    {"紅燈閃爍", "RED_FLASH_1HZ", 0x0006, true, {0x01, 0x05, 0x00, 0x06, 0xFF, 0x00, 0x6C, 0x3B}},
    {"黃燈閃爍", "YELLOW_FLASH_1HZ", 0x0007, true, {0x01, 0x05, 0x00, 0x07, 0xFF, 0x00, 0x3D, 0xFB}},
    {"綠燈閃爍", "GREEN_FLASH_1HZ", 0x0008, true, {0x01, 0x05, 0x00, 0x08, 0xFF, 0x00, 0x0D, 0xF8}},
    {"全部關閉", "ALL_OFF", 0x0000, false, {0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xCA}},
    {"蜂鳴器開", "BUZZER_ALARM", 0x0004, true, {0x01, 0x05, 0x00, 0x04, 0xFF, 0x00, 0xCD, 0xFB}},
    {"蜂鳴器關", "BUZZER_SILENCE", 0x0004, false, {0x01, 0x05, 0x00, 0x04, 0x00, 0x00, 0x8C, 0x0B}},
    {"蜂鳴器閃爍", "BUZZER_FLASH_1HZ", 0x0009, true, {0x01, 0x05, 0x00, 0x09, 0xFF, 0x00, 0x5C, 0x38}},
    {"紅燈閃爍 2Hz", "RED_FLASH_2HZ", 0x0016, true, {0x01, 0x05, 0x00, 0x16, 0xFF, 0x00, 0x6D, 0xFE}},
    {"黃燈閃爍 2Hz", "YELLOW_FLASH_2HZ", 0x0017, true, {0x01, 0x05, 0x00, 0x17, 0xFF, 0x00, 0x3C, 0x3E}},
    {"綠燈閃爍 2Hz", "GREEN_FLASH_2HZ", 0x0018, true, {0x01, 0x05, 0x00, 0x18, 0xFF, 0x00, 0x0C, 0x3D}},
    {"蜂鳴器閃爍 2Hz", "BUZZER_FLASH_2HZ", 0x0019, true, {0x01, 0x05, 0x00, 0x19, 0xFF, 0x00, 0x5D, 0xFD}},
    {"紅燈 + 蜂鳴器 2Hz", "RED_BUZZER_FLASH_2HZ", 0x001A, true, {0x01, 0x05, 0x00, 0x1A, 0xFF, 0x00, 0xAD, 0xFD}},
    {"綠燈亮 + 黃燈閃爍 2Hz",
     "GREEN_ON_YELLOW_FLASH_2HZ",
     0x001B,
     true,
     {0x01, 0x05, 0x00, 0x1B, 0xFF, 0x00, 0xFC, 0x3D}},
    {"紅燈亮 + 蜂鳴器閃爍 2Hz",
     "RED_ON_BUZZER_FLASH_2HZ",
     0x001C,
     true,
     {0x01, 0x05, 0x00, 0x1C, 0xFF, 0x00, 0x4D, 0xFC}},
}};

// Further texts accepted as input, each selecting the action whose code it names. The result still describes the
// action by its label.
struct IndicatorSynonym {
  std::string_view text;
  std::string_view code;
};
inline constexpr std::array<IndicatorSynonym, 4> kIndicatorSynonyms{{
    {"紅燈關", "RED_OFF"},
    {"黃燈關", "YELLOW_OFF"},
    {"綠燈關", "GREEN_OFF"},
    {"NOK 指示", "RED_BUZZER_FLASH_2HZ"},
}};

// The action selected by `text`, compared byte for byte (not trimmed, not case-folded) with the labels and the
// synonyms; null for any other text.
const IndicatorAction* find_indicator_action(std::string_view text);

// The action with `code`; null when no action has it.
const IndicatorAction* indicator_action_by_code(std::string_view code);

// The tower's line, whatever the stored settings say: 9600 baud, 8 data bits, even parity, 1 stop bit, no flow
// control, 500 ms timeout.
inline constexpr LineSettings kIndicatorLine{
    .baud = 9600, .parity = Parity::Even, .timeout = std::chrono::milliseconds(500)};

// A sent action.
struct IndicatorCommandResult {
  std::string action;       // the text exactly as the caller gave it (a synonym stays a synonym)
  std::string code;         // the action's code
  std::string description;  // the action's label
  std::string frame_hex;    // the frame as upper-case hexadecimal pairs joined by single blanks
};

// Writes one action to the tower on `port_name`. Blocking; takes no lock of the program and keeps nothing between
// calls. In order:
//  1. the port name is trimmed of white space; an empty name fails with `IndicatorPortRequired`;
//  2. the ports are enumerated through `lister`; unless the enumeration succeeds and lists a port named exactly the
//     trimmed name (case-sensitive), it fails with `IndicatorPortNotFound` (the trimmed name). A failed
//     enumeration (or no lister) fails the same way: a name that was not listed is never opened, since on this
//     system a port name is a path;
//  3. `action` is looked up untrimmed (find_indicator_action); no match fails with `IndicatorActionUnsupported` (the
//  action as given);
//  4. the port is opened with kIndicatorLine, DTR and RTS untouched; a failure gives `IndicatorOpenFailed` (the name
//     and the open's text);
//  5. the 8 frame bytes are written, all of them (`IndicatorWriteFailed` with the write's text), and flushed
//     (`IndicatorFlushFailed` with the flush's text);
//  6. the port is closed on every path once it was opened; a failure to close is not reported.
std::expected<IndicatorCommandResult, rf::RfFault> send_indicator_action(PortLister* lister, std::string_view port_name,
                                                                         std::string_view action);

}  // namespace kestrane::serial
