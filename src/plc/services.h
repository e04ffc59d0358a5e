#pragma once

// The running Modbus RTU services whose slots the application state keeps. Each is defined by the Modbus server
// code; the state only holds them (shared, so that a slot can be emptied while the service stops outside the lock).
// The Modbus TCP server's state is its own value (plc/modbus_tcp_server.h).

#include <optional>
#include <string>

namespace kestrane::plc {

class ModbusRtuSlave;
class ModbusRtuRetryWorker;

// What the RTU status reports besides running: whether the auto-retry worker waits for the configured port.
struct ModbusRtuServerStatus {
  bool running = false;
  bool auto_retrying = false;
  std::optional<std::string> waiting_for_port;
};

}  // namespace kestrane::plc
