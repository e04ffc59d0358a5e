// The line an RTU auto-start that failed writes, by what the status says after it: waiting for a port (named, or
// not known), or not (including no status at all), when the error's own text is the line.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "plc/services.h"

namespace kestrane::app {
namespace {

TEST(ModbusRtuAutoStartLine, WaitingIsSaidAsSuchOtherwiseTheErrorFollowsThePrefix) {
  const std::string open_failed = "failed to open Modbus RTU serial port COM3: No such file or directory";
  struct Case {
    const char* name;
    std::optional<plc::ModbusRtuServerStatus> status;
    std::string error;
    std::string line;
  };
  const Case cases[] = {
      {"waiting for the stored port", plc::ModbusRtuServerStatus{false, true, "COM3"}, open_failed,
       "Modbus RTU server waiting for COM3; auto-retry every 2 seconds."},
      {"waiting, no port known", plc::ModbusRtuServerStatus{false, true, std::nullopt}, open_failed,
       "Modbus RTU server waiting for the configured port; auto-retry every 2 seconds."},
      {"not waiting", plc::ModbusRtuServerStatus{false, false, std::nullopt}, "RTU Slave ID must be between 1 and 247",
       "Modbus RTU server auto-start failed: RTU Slave ID must be between 1 and 247"},
      // A port named in a status that does not say it retries is not a wait.
      {"a port but no retry", plc::ModbusRtuServerStatus{false, false, "COM3"}, open_failed,
       "Modbus RTU server auto-start failed: " + open_failed},
      {"no status", std::nullopt, "Modbus RTU retry lock was poisoned",
       "Modbus RTU server auto-start failed: Modbus RTU retry lock was poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_modbus_rtu_autostart_error(c.status, c.error), c.line);
  }
}

}  // namespace
}  // namespace kestrane::app
