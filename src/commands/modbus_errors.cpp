#include "commands/modbus_errors.h"

#include <cstdint>

#include "auth/auth_errors.h"
#include "base/error_table.h"

namespace kestrane::commands {

namespace {

using base::CommandErrorKind;
using base::TextMatch;

// The family's failures as the mapping tells them apart; they reach it only as texts.
enum class ModbusErrorKind : std::uint8_t {
  Invalid,
  TcpAlreadyRunning,
  RtuAlreadyRunning,
  TcpStartFailed,
  RtuStartFailed,
};

constexpr base::ErrorTable<ModbusErrorKind, 9> kModbusErrors{
    {{
        {ModbusErrorKind::TcpAlreadyRunning, CommandErrorKind::ModbusTcpAlreadyRunning, kModbusTcpAlreadyRunningText},
        {ModbusErrorKind::RtuAlreadyRunning, CommandErrorKind::ModbusRtuAlreadyRunning, kModbusRtuAlreadyRunningText},
        {ModbusErrorKind::Invalid, CommandErrorKind::ModbusInvalid, kUnsupportedWorkModePrefix, TextMatch::Prefix},
        {ModbusErrorKind::TcpStartFailed, CommandErrorKind::ModbusTcpStartFailed, kModbusTcpRuntimeFailedPrefix,
         TextMatch::Prefix},
        {ModbusErrorKind::TcpStartFailed, CommandErrorKind::ModbusTcpStartFailed, kModbusTcpBindFailedPrefix,
         TextMatch::Prefix},
        {ModbusErrorKind::TcpStartFailed, CommandErrorKind::ModbusTcpStartFailed, kModbusTcpStartCancelledText},
        {ModbusErrorKind::RtuStartFailed, CommandErrorKind::ModbusRtuStartFailed, kModbusRtuRuntimeFailedPrefix,
         TextMatch::Prefix},
        {ModbusErrorKind::RtuStartFailed, CommandErrorKind::ModbusRtuStartFailed, kModbusRtuOpenFailedPrefix,
         TextMatch::Prefix},
        {ModbusErrorKind::RtuStartFailed, CommandErrorKind::ModbusRtuStartFailed, kModbusRtuStartCancelledText},
    }},
    CommandErrorKind::ModbusUnavailable};

}  // namespace

base::CommandError modbus_error_to_command_error(const ModbusServerError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  return kModbusErrors.map_text(std::get<std::string>(error.error));
}

}  // namespace kestrane::commands
