#pragma once

// What the Modbus RTU slave's status reports (plc/modbus_rtu_server.h holds the slave itself). The Modbus TCP
// server's state is its own value (plc/modbus_tcp_server.h).

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::plc {

// `running`: the slave is alive. `auto_retrying`: it is not, and an active auto-retry worker waits to open it again,
// on `waiting_for_port` (absent otherwise).
struct ModbusRtuServerStatus {
  bool running = false;
  bool auto_retrying = false;
  std::optional<std::string> waiting_for_port;

  bool operator==(const ModbusRtuServerStatus&) const = default;
};

// What stands for the port a worker waits on when none is known.
inline constexpr std::string_view kModbusRtuConfiguredPortText = "the configured port";

}  // namespace kestrane::plc
