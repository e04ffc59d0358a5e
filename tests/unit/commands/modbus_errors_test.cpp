// The Modbus family's mapping: every text it knows, the near misses that fall to modbus_unavailable, and the session
// refusals.

#include "commands/modbus_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/command_error.h"

namespace kestrane::commands {
namespace {

TEST(ModbusErrorMapping, TextsByWordingAndNearMisses) {
  struct Case {
    std::string text;
    const char* code;
    std::string detail;  // the carried text: shown for modbus_invalid, internal for the others; none when dropped
  };
  const std::string join_failure = "Background worker join failed: command body failed";
  const Case cases[] = {
      {"a Modbus TCP server is already running; call stop_modbus_tcp_server first", "modbus_tcp_already_running", ""},
      {"a Modbus RTU server is already running; call stop_modbus_rtu_server first", "modbus_rtu_already_running", ""},
      {"a Modbus TCP server is already running; call stop_modbus_tcp_server first.", "modbus_unavailable",
       "a Modbus TCP server is already running; call stop_modbus_tcp_server first."},
      {"不支援的工作模式：Torque_Wrench", "modbus_invalid", "不支援的工作模式：Torque_Wrench"},
      {"不支援的工作模式：", "modbus_invalid", "不支援的工作模式："},
      {" 不支援的工作模式：x", "modbus_unavailable", " 不支援的工作模式：x"},
      {"failed to start Modbus TCP server runtime: no threads", "modbus_tcp_start_failed",
       "failed to start Modbus TCP server runtime: no threads"},
      {"failed to bind Modbus TCP listener on 0.0.0.0:502: permission denied", "modbus_tcp_start_failed",
       "failed to bind Modbus TCP listener on 0.0.0.0:502: permission denied"},
      {"Modbus TCP server start was cancelled by a stop request", "modbus_tcp_start_failed",
       "Modbus TCP server start was cancelled by a stop request"},
      {"Modbus TCP server start was cancelled by a stop request: late", "modbus_unavailable",
       "Modbus TCP server start was cancelled by a stop request: late"},
      {"failed to start Modbus RTU server runtime: no threads", "modbus_rtu_start_failed",
       "failed to start Modbus RTU server runtime: no threads"},
      {"failed to open Modbus RTU serial port /dev/ttyUSB0: busy", "modbus_rtu_start_failed",
       "failed to open Modbus RTU serial port /dev/ttyUSB0: busy"},
      {"Modbus RTU server start was cancelled by a stop request", "modbus_rtu_start_failed",
       "Modbus RTU server start was cancelled by a stop request"},
      {"Failed to open Modbus RTU serial port /dev/ttyUSB0", "modbus_unavailable",
       "Failed to open Modbus RTU serial port /dev/ttyUSB0"},
      {"Active work mode lock was poisoned", "modbus_unavailable", "Active work mode lock was poisoned"},
      {join_failure, "modbus_unavailable", join_failure},
      {"", "modbus_unavailable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const base::CommandError mapped = modbus_error_to_command_error(ModbusServerError(c.text));
    EXPECT_EQ(mapped.code(), c.code);
    EXPECT_EQ(mapped.detail(), c.detail);
  }
  // The invalid kind shows its text; the unavailable kind keeps it to itself.
  EXPECT_EQ(modbus_error_to_command_error(std::string("不支援的工作模式：x")).message(), "不支援的工作模式：x");
  EXPECT_EQ(modbus_error_to_command_error(std::string("Active work mode lock was poisoned")).message(),
            "Modbus 服務暫時無法使用。");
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

}  // namespace
}  // namespace kestrane::commands
