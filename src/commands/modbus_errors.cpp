/*
 * Turns Modbus failures into the text shown for them and into command errors, all driven by one
 * constant table keyed by failure kind. Failures of the TCP and RTU services are first converted
 * to the family's own kind, keeping their value and cause strings. The resulting failure can then
 * be rendered as text, or wrapped in a `ModbusServerError` and mapped to a command error. Session
 * errors bypass the table and go through the auth mapping. Nothing here holds mutable state, so
 * calls do not depend on one another.
 */
#include "commands/modbus_errors.h"

#include "auth/auth_errors.h"
#include "base/error_table.h"

namespace kestrane::commands {

namespace {

using base::CommandErrorKind;
using M = ModbusErrorKind;

// The family's texts, byte for byte. The start failures and the unavailable kinds never reach the page; they are
// what the log says.
constexpr base::KindTable<ModbusErrorKind, kModbusErrorKindCount> kModbusErrors{{{
    {M::UnsupportedWorkMode, CommandErrorKind::ModbusInvalid, "不支援的工作模式：{}"},
    {M::TcpAlreadyRunning, CommandErrorKind::ModbusTcpAlreadyRunning,
     "a Modbus TCP server is already running; call stop_modbus_tcp_server first"},
    {M::RtuAlreadyRunning, CommandErrorKind::ModbusRtuAlreadyRunning,
     "a Modbus RTU server is already running; call stop_modbus_rtu_server first"},
    {M::TcpRuntimeFailed, CommandErrorKind::ModbusTcpStartFailed, "failed to start Modbus TCP server runtime: {1}"},
    {M::TcpBindFailed, CommandErrorKind::ModbusTcpStartFailed, "failed to bind Modbus TCP listener on {0}: {1}"},
    {M::TcpStartCancelled, CommandErrorKind::ModbusTcpStartFailed,
     "Modbus TCP server start was cancelled by a stop request"},
    {M::TcpUnitIdOutOfRange, CommandErrorKind::ModbusUnavailable, "TCP Unit ID must be between 0 and 255"},
    {M::TcpBindAddressInvalid, CommandErrorKind::ModbusUnavailable, "invalid Modbus TCP bind address: {}"},
    {M::TcpThreadFailed, CommandErrorKind::ModbusUnavailable, "failed to start Modbus TCP server thread: {1}"},
    {M::RtuRuntimeFailed, CommandErrorKind::ModbusRtuStartFailed, "failed to start Modbus RTU server runtime: {1}"},
    {M::RtuOpenFailed, CommandErrorKind::ModbusRtuStartFailed, "failed to open Modbus RTU serial port {0}: {1}"},
    {M::RtuStartCancelled, CommandErrorKind::ModbusRtuStartFailed,
     "Modbus RTU server start was cancelled by a stop request"},
    {M::RtuWaitingForPort, CommandErrorKind::ModbusUnavailable, "Modbus RTU server is waiting for {}"},
    {M::RtuSlaveIdOutOfRange, CommandErrorKind::ModbusUnavailable, "RTU Slave ID must be between 1 and 247"},
    {M::RtuRetryWorkerFailed, CommandErrorKind::ModbusUnavailable, "failed to start Modbus RTU auto-retry worker: {1}"},
    {M::LockPoisoned, CommandErrorKind::ModbusUnavailable, "{} lock was poisoned"},
    {M::Unavailable, CommandErrorKind::ModbusUnavailable, "{}"},
}}};

}  // namespace

std::string modbus_error_text(const ModbusFailure& failure) {
  return kModbusErrors.text(failure.kind, failure.value, failure.cause);
}

// Takes the error by value so that its strings can be moved into the result; only the kind is
// translated.
ModbusFailure modbus_tcp_service_failure(plc::ModbusTcpServiceError error) {
  using S = plc::ModbusTcpServiceErrorKind;
  // Called on the spot, so `error.kind` is read before the strings are moved out below.
  const auto kind = [&] {
    switch (error.kind) {
      case S::AlreadyRunning:
        return M::TcpAlreadyRunning;
      case S::SettingsUnavailable:
        // The text of `Unavailable` is the value alone, so the settings failure's own words are
        // what is shown.
        return M::Unavailable;
      case S::UnitIdOutOfRange:
        return M::TcpUnitIdOutOfRange;
      case S::BindAddressInvalid:
        return M::TcpBindAddressInvalid;
      case S::RuntimeFailed:
        return M::TcpRuntimeFailed;
      case S::BindFailed:
        return M::TcpBindFailed;
      case S::StartCancelled:
        return M::TcpStartCancelled;
      case S::ThreadFailed:
        return M::TcpThreadFailed;
      case S::LockPoisoned:
        return M::LockPoisoned;
    }
    // Reached only by a kind that no case lists. Leaving out a `default` lets compilers that check
    // enum switches warn when a new service kind is not handled here.
    return M::Unavailable;
  }();
  return ModbusFailure{kind, std::move(error.value), std::move(error.cause)};
}

// The RTU counterpart of the conversion above. It has two kinds the TCP service lacks: waiting for
// a port and a failed retry worker.
ModbusFailure modbus_rtu_service_failure(plc::ModbusRtuServiceError error) {
  using S = plc::ModbusRtuServiceErrorKind;
  const auto kind = [&] {
    switch (error.kind) {
      case S::AlreadyRunning:
        return M::RtuAlreadyRunning;
      case S::WaitingForPort:
        // Kept apart from `OpenFailed`: waiting maps to the unavailable command error in the
        // table, a failed open to the RTU start failure.
        return M::RtuWaitingForPort;
      case S::SettingsUnavailable:
        return M::Unavailable;
      case S::SlaveIdOutOfRange:
        return M::RtuSlaveIdOutOfRange;
      case S::RuntimeFailed:
        return M::RtuRuntimeFailed;
      case S::OpenFailed:
        return M::RtuOpenFailed;
      case S::StartCancelled:
        return M::RtuStartCancelled;
      case S::RetryWorkerFailed:
        return M::RtuRetryWorkerFailed;
      case S::LockPoisoned:
        // Both services share this kind; the lock's name in the value is what tells their texts
        // apart.
        return M::LockPoisoned;
    }
    return M::Unavailable;
  }();
  return ModbusFailure{kind, std::move(error.value), std::move(error.cause)};
}

base::CommandError modbus_error_to_command_error(const ModbusServerError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  // The variant has two alternatives, so once the session error is ruled out this is the family's
  // failure.
  const auto& failure = std::get<ModbusFailure>(error.error);
  return kModbusErrors.map(failure.kind, failure.value, failure.cause);
}

}  // namespace kestrane::commands
