// The Modbus family's mapping: every kind with its text, the near misses that fall to modbus_unavailable, and the
// session refusals.

#include "commands/modbus_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_error.h"

namespace kestrane::commands {
namespace {

// Every kind of the family with its values, and the near misses: a failure known only by its text (a body that
// failed abnormally) is never read as one of the family's texts, however close it comes.
TEST(ModbusErrorMapping, KindsAndNearMisses) {
  using enum ModbusErrorKind;
  struct Case {
    ModbusServerError error;
    const char* code;
    std::string detail;  // the carried text: shown for modbus_invalid, internal for the others; none when dropped
  };
  const std::string tcp_running = "a Modbus TCP server is already running; call stop_modbus_tcp_server first";
  const std::string join_failure = "Background worker join failed: command body failed";
  const Case cases[] = {
      {ModbusServerError(TcpAlreadyRunning), "modbus_tcp_already_running", ""},
      {ModbusServerError(RtuAlreadyRunning), "modbus_rtu_already_running", ""},
      {tcp_running + ".", "modbus_unavailable", tcp_running + "."},
      {tcp_running, "modbus_unavailable", tcp_running},
      {ModbusServerError(UnsupportedWorkMode, "Torque_Wrench"), "modbus_invalid", "不支援的工作模式：Torque_Wrench"},
      {ModbusServerError(UnsupportedWorkMode, ""), "modbus_invalid", "不支援的工作模式："},
      {ModbusServerError(UnsupportedWorkMode, "{}"), "modbus_invalid", "不支援的工作模式：{}"},
      {std::string(" 不支援的工作模式：x"), "modbus_unavailable", " 不支援的工作模式：x"},
      {std::string("不支援的工作模式：x"), "modbus_unavailable", "不支援的工作模式：x"},
      {ModbusServerError(TcpRuntimeFailed, {}, "no threads"), "modbus_tcp_start_failed",
       "failed to start Modbus TCP server runtime: no threads"},
      {ModbusServerError(TcpBindFailed, "0.0.0.0:502", "permission denied"), "modbus_tcp_start_failed",
       "failed to bind Modbus TCP listener on 0.0.0.0:502: permission denied"},
      {ModbusServerError(TcpStartCancelled), "modbus_tcp_start_failed",
       "Modbus TCP server start was cancelled by a stop request"},
      {ModbusServerError(TcpUnitIdOutOfRange), "modbus_unavailable", "TCP Unit ID must be between 0 and 255"},
      {ModbusServerError(TcpBindAddressInvalid, "port \"70000\" is not a decimal number 0 to 65535"),
       "modbus_unavailable", "invalid Modbus TCP bind address: port \"70000\" is not a decimal number 0 to 65535"},
      {ModbusServerError(TcpThreadFailed, {}, "Resource temporarily unavailable"), "modbus_unavailable",
       "failed to start Modbus TCP server thread: Resource temporarily unavailable"},
      {std::string("Modbus TCP server start was cancelled by a stop request: late"), "modbus_unavailable",
       "Modbus TCP server start was cancelled by a stop request: late"},
      {ModbusServerError(RtuRuntimeFailed, {}, "no threads"), "modbus_rtu_start_failed",
       "failed to start Modbus RTU server runtime: no threads"},
      {ModbusServerError(RtuOpenFailed, "/dev/ttyUSB0", "busy"), "modbus_rtu_start_failed",
       "failed to open Modbus RTU serial port /dev/ttyUSB0: busy"},
      {ModbusServerError(RtuStartCancelled), "modbus_rtu_start_failed",
       "Modbus RTU server start was cancelled by a stop request"},
      {std::string("Failed to open Modbus RTU serial port /dev/ttyUSB0"), "modbus_unavailable",
       "Failed to open Modbus RTU serial port /dev/ttyUSB0"},
      {ModbusServerError(LockPoisoned, "Active work mode"), "modbus_unavailable", "Active work mode lock was poisoned"},
      {join_failure, "modbus_unavailable", join_failure},
      {std::string(), "modbus_unavailable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const base::CommandError mapped = modbus_error_to_command_error(c.error);
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.detail(), c.detail);
  }
  // The invalid kind shows its text; the unavailable kind keeps it to itself.
  EXPECT_EQ(modbus_error_to_command_error(ModbusServerError(UnsupportedWorkMode, "x")).message(),
            "不支援的工作模式：x");
  EXPECT_EQ(modbus_error_to_command_error(ModbusServerError(LockPoisoned, "Active work mode")).message(),
            "Modbus 服務暫時無法使用。");
}

// Every failure of the Modbus TCP service becomes the family's kind with its values, so that its text and its answer
// are the table's: the already-running and start failures keep their own kinds, everything else is unavailable.
TEST(ModbusErrorMapping, TheTcpServicesFailuresAreTheFamilysKinds) {
  using S = plc::ModbusTcpServiceErrorKind;
  struct Case {
    plc::ModbusTcpServiceError error;
    const char* code;
    std::string text;
  };
  const Case cases[] = {
      {{S::AlreadyRunning, {}, {}},
       "modbus_tcp_already_running",
       "a Modbus TCP server is already running; call stop_modbus_tcp_server first"},
      {{S::SettingsUnavailable, "Query returned no rows", {}}, "modbus_unavailable", "Query returned no rows"},
      // A load's text is shown as it came, even one that reads like a format.
      {{S::SettingsUnavailable, "near \"{}\": syntax error", {}}, "modbus_unavailable", "near \"{}\": syntax error"},
      {{S::UnitIdOutOfRange, {}, {}}, "modbus_unavailable", "TCP Unit ID must be between 0 and 255"},
      {{S::BindAddressInvalid, "port \"70000\" is not a decimal number 0 to 65535", {}},
       "modbus_unavailable",
       "invalid Modbus TCP bind address: port \"70000\" is not a decimal number 0 to 65535"},
      {{S::RuntimeFailed, {}, "no threads"},
       "modbus_tcp_start_failed",
       "failed to start Modbus TCP server runtime: no threads"},
      {{S::BindFailed, "127.0.0.1:5020", "Address already in use"},
       "modbus_tcp_start_failed",
       "failed to bind Modbus TCP listener on 127.0.0.1:5020: Address already in use"},
      {{S::StartCancelled, {}, {}},
       "modbus_tcp_start_failed",
       "Modbus TCP server start was cancelled by a stop request"},
      {{S::ThreadFailed, {}, "Resource temporarily unavailable"},
       "modbus_unavailable",
       "failed to start Modbus TCP server thread: Resource temporarily unavailable"},
      {{S::LockPoisoned, "Modbus TCP server", {}}, "modbus_unavailable", "Modbus TCP server lock was poisoned"},
      {{S::LockPoisoned, "Modbus TCP diagnostics", {}},
       "modbus_unavailable",
       "Modbus TCP diagnostics lock was poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ModbusFailure failure = modbus_tcp_service_failure(c.error);
    EXPECT_EQ(modbus_error_text(failure), c.text);
    const base::CommandError mapped = modbus_error_to_command_error(ModbusServerError(failure));
    EXPECT_EQ(mapped.code(), c.code);
    // The already-running kind drops its text; the others keep it as their internal detail.
    EXPECT_EQ(mapped.detail(), std::string(c.code) == "modbus_tcp_already_running" ? "" : c.text);
  }
}

TEST(ModbusErrorMapping, SessionRefusalsMapAsTheSessionCheckDoes) {
  struct Case {
    auth::SessionError error;
    const char* code;
  };
  const Case cases[] = {
      {auth::SessionError::required(), "session_required"},
      {auth::SessionError::expired(), "session_expired"},
      {auth::SessionError::forbidden(), "forbidden"},
      {auth::SessionError::lock_failed(), "authentication_unavailable"},
      // A session failure is never read as a family text, whatever it says.
      {auth::SessionError::other("不支援的工作模式：x"), "authentication_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(modbus_error_to_command_error(ModbusServerError(c.error)).code(), c.code);
  }
}

// Every failure of the Modbus RTU service becomes the family's kind with its values: the already-running kind and
// the three start failures (runtime, port, a stop during the open) keep their own answers, everything else,
// waiting for a port included, is unavailable.
TEST(ModbusErrorMapping, TheRtuServicesFailuresAreTheFamilysKinds) {
  using S = plc::ModbusRtuServiceErrorKind;
  struct Case {
    plc::ModbusRtuServiceError error;
    const char* code;
    std::string text;
  };
  const Case cases[] = {
      {{S::AlreadyRunning, {}, {}},
       "modbus_rtu_already_running",
       "a Modbus RTU server is already running; call stop_modbus_rtu_server first"},
      {{S::WaitingForPort, "COM3", {}}, "modbus_unavailable", "Modbus RTU server is waiting for COM3"},
      {{S::WaitingForPort, "the configured port", {}},
       "modbus_unavailable",
       "Modbus RTU server is waiting for the configured port"},
      {{S::SettingsUnavailable, "Query returned no rows", {}}, "modbus_unavailable", "Query returned no rows"},
      {{S::SettingsUnavailable, "near \"{}\": syntax error", {}}, "modbus_unavailable", "near \"{}\": syntax error"},
      {{S::SlaveIdOutOfRange, {}, {}}, "modbus_unavailable", "RTU Slave ID must be between 1 and 247"},
      {{S::RuntimeFailed, {}, "Too many open files"},
       "modbus_rtu_start_failed",
       "failed to start Modbus RTU server runtime: Too many open files"},
      {{S::OpenFailed, "COM3", "No such file or directory"},
       "modbus_rtu_start_failed",
       "failed to open Modbus RTU serial port COM3: No such file or directory"},
      {{S::OpenFailed, "/tmp/frames.bin", "not a serial port"},
       "modbus_rtu_start_failed",
       "failed to open Modbus RTU serial port /tmp/frames.bin: not a serial port"},
      {{S::StartCancelled, {}, {}},
       "modbus_rtu_start_failed",
       "Modbus RTU server start was cancelled by a stop request"},
      {{S::RetryWorkerFailed, {}, "Resource temporarily unavailable"},
       "modbus_unavailable",
       "failed to start Modbus RTU auto-retry worker: Resource temporarily unavailable"},
      {{S::LockPoisoned, "Modbus RTU server", {}}, "modbus_unavailable", "Modbus RTU server lock was poisoned"},
      {{S::LockPoisoned, "Modbus RTU retry", {}}, "modbus_unavailable", "Modbus RTU retry lock was poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ModbusFailure failure = modbus_rtu_service_failure(c.error);
    EXPECT_EQ(modbus_error_text(failure), c.text);
    const base::CommandError mapped = modbus_error_to_command_error(ModbusServerError(failure));
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.detail(), std::string(c.code) == "modbus_rtu_already_running" ? "" : c.text);
    EXPECT_EQ(mapped.retryable(), std::string(c.code) != "modbus_rtu_already_running");
  }
}

}  // namespace
}  // namespace kestrane::commands
