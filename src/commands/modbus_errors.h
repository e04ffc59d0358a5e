#pragma once

// The Modbus command family's error and its one mapping to the command error object. The family's commands (the
// active work mode, the Modbus TCP and RTU servers) fail with a session error or a text; the texts below are the
// ones the mapping knows.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "auth/session.h"
#include "base/command_error.h"

namespace kestrane::commands {

inline constexpr std::string_view kModbusTcpAlreadyRunningText =
    "a Modbus TCP server is already running; call stop_modbus_tcp_server first";
inline constexpr std::string_view kModbusRtuAlreadyRunningText =
    "a Modbus RTU server is already running; call stop_modbus_rtu_server first";
// Followed by the refused mode key exactly as sent.
inline constexpr std::string_view kUnsupportedWorkModePrefix = "不支援的工作模式：";
// Followed by the cause.
inline constexpr std::string_view kModbusTcpRuntimeFailedPrefix = "failed to start Modbus TCP server runtime:";
// Followed by the address and the cause.
inline constexpr std::string_view kModbusTcpBindFailedPrefix = "failed to bind Modbus TCP listener on ";
inline constexpr std::string_view kModbusTcpStartCancelledText =
    "Modbus TCP server start was cancelled by a stop request";
// Followed by the cause.
inline constexpr std::string_view kModbusRtuRuntimeFailedPrefix = "failed to start Modbus RTU server runtime:";
// Followed by the port name and the cause.
inline constexpr std::string_view kModbusRtuOpenFailedPrefix = "failed to open Modbus RTU serial port ";
inline constexpr std::string_view kModbusRtuStartCancelledText =
    "Modbus RTU server start was cancelled by a stop request";

// The error of a Modbus family body: the session check's refusal, or a text.
struct ModbusServerError {
  std::variant<auth::SessionError, std::string> error;
  ModbusServerError(auth::SessionError session) : error(std::move(session)) {}  // NOLINT(google-explicit-constructor)
  ModbusServerError(std::string text) : error(std::move(text)) {}               // NOLINT(google-explicit-constructor)
};

// A session error as the session check maps it. A text, byte for byte: the two "already running" texts give
// `modbus_tcp_already_running` and `modbus_rtu_already_running`; a text beginning with the unsupported work mode
// prefix `modbus_invalid` showing the text; a text beginning with one of the TCP (RTU) start failure prefixes, or
// the TCP (RTU) cancelled start text, `modbus_tcp_start_failed` (`modbus_rtu_start_failed`); every other text, a
// poisoned lock or a failed worker among them, `modbus_unavailable`. The start failures and the unavailable kind
// keep the text as their internal detail.
base::CommandError modbus_error_to_command_error(const ModbusServerError& error);

}  // namespace kestrane::commands
