#pragma once

// The Modbus command family's error and its one mapping to the command error object. The family's commands (the
// active work mode, the Modbus TCP and RTU servers) fail with a session error or one of the family's kinds, each
// carrying the values its text shows; every text of the family is written in the mapping's table
// (modbus_errors.cpp) and nowhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "auth/session.h"
#include "base/command_error.h"
#include "plc/modbus_rtu_server.h"
#include "plc/modbus_tcp_server.h"

namespace kestrane::commands {

enum class ModbusErrorKind : std::uint8_t {
  UnsupportedWorkMode,  // value: the refused mode key exactly as sent
  TcpAlreadyRunning,
  RtuAlreadyRunning,
  TcpRuntimeFailed,  // cause: the runtime's own text
  TcpBindFailed,     // value: the address in socket-address form; cause: the system's text
  TcpStartCancelled,
  TcpUnitIdOutOfRange,
  TcpBindAddressInvalid,  // value: the address parser's reason
  TcpThreadFailed,        // cause: the system's text
  RtuRuntimeFailed,       // cause: the runtime's own text
  RtuOpenFailed,          // value: the port name; cause: the serial library's text
  RtuStartCancelled,
  RtuWaitingForPort,  // value: the port the auto-retry worker waits for
  RtuSlaveIdOutOfRange,
  RtuRetryWorkerFailed,  // cause: the system's text
  LockPoisoned,          // value: the lock's name
  Unavailable,           // value: the underlying failure's own text (a worker that failed, another module's failure)
};

inline constexpr std::size_t kModbusErrorKindCount = static_cast<std::size_t>(ModbusErrorKind::Unavailable) + 1;

// A failure of the family's own: its kind and the values its text shows.
struct ModbusFailure {
  ModbusErrorKind kind = ModbusErrorKind::Unavailable;
  std::string value;
  std::string cause;

  bool operator==(const ModbusFailure&) const = default;
};

// The error of a Modbus family body: the session check's refusal, or a kind.
struct ModbusServerError {
  std::variant<auth::SessionError, ModbusFailure> error;

  ModbusServerError(auth::SessionError session) : error(std::move(session)) {}  // NOLINT(google-explicit-constructor)
  explicit ModbusServerError(ModbusErrorKind kind, std::string value = {}, std::string cause = {})
      : error(ModbusFailure{kind, std::move(value), std::move(cause)}) {}
  explicit ModbusServerError(ModbusFailure failure) : error(std::move(failure)) {}
  // A failure known only by its text (a body that failed abnormally): Unavailable carrying it.
  ModbusServerError(
      std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure can be handed over
      : error(ModbusFailure{ModbusErrorKind::Unavailable, std::move(text), {}}) {}
};

// The family's text of a failure, as its table writes it.
std::string modbus_error_text(const ModbusFailure& failure);

// The Modbus TCP service's failure as the family's kind: its start, stop and status answer these, and the start-up
// and shutdown lines show their text.
ModbusFailure modbus_tcp_service_failure(plc::ModbusTcpServiceError error);

// The Modbus RTU service's failure as the family's kind, for its commands and its start-up and shutdown lines.
ModbusFailure modbus_rtu_service_failure(plc::ModbusRtuServiceError error);

// A session error as the session check maps it. A kind through the family's table: the two "already running" kinds
// give `modbus_tcp_already_running` and `modbus_rtu_already_running`; an unsupported work mode `modbus_invalid`
// showing its text; the TCP (RTU) runtime, bind (open) and cancelled start failures `modbus_tcp_start_failed`
// (`modbus_rtu_start_failed`); a poisoned lock or any other failure `modbus_unavailable`. The start failures and the
// unavailable kind keep their text as their internal detail.
base::CommandError modbus_error_to_command_error(const ModbusServerError& error);

}  // namespace kestrane::commands
