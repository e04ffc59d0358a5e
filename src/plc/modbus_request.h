#pragma once

// The one register service behind both Modbus servers: a decoded request is checked for its unit, dispatched by the
// current register layout to the image that serves it, answered with registers, an echo, an exception or nothing,
// and recorded in the diagnostics of the server's context.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plc/modbus_diagnostics.h"

namespace kestrane::plc {

// The function codes that are served; every other one is an illegal function.
inline constexpr std::uint8_t kModbusReadHoldingRegisters = 3;
inline constexpr std::uint8_t kModbusReadInputRegisters = 4;
inline constexpr std::uint8_t kModbusWriteSingleRegister = 6;
inline constexpr std::uint8_t kModbusWriteMultipleRegisters = 16;

// The most registers one function-16 write may carry.
inline constexpr std::size_t kMaxWriteRegisterCount = 123;

// A request as the frame codecs decode it. `start` is the zero-based address (of the one register for function 06);
// `quantity` the count of a read; `value` the register of function 06; `values` those of function 16, whose count
// is their number.
struct ModbusRequest {
  std::uint8_t unit_id = 0;
  std::uint8_t function = 0;
  std::uint16_t start = 0;
  std::uint16_t quantity = 0;
  std::uint16_t value = 0;
  std::vector<std::uint16_t> values;
};

// The exception codes a request is refused with (the Modbus numbering).
enum class ModbusException : std::uint8_t {
  IllegalFunction = 1,
  IllegalDataAddress = 2,
  IllegalDataValue = 3,
  ServerDeviceFailure = 4,
  ServerDeviceBusy = 6,
};

// The registers a read (function 03 or 04) answers, in address order.
struct ModbusRegistersRead {
  std::vector<std::uint16_t> registers;

  bool operator==(const ModbusRegistersRead&) const = default;
};

// The echo of an accepted write: the address and the value (function 06) or the start and the quantity (16).
struct ModbusWriteEcho {
  std::uint16_t address = 0;
  std::uint16_t value = 0;

  bool operator==(const ModbusWriteEcho&) const = default;
};

// The answer to a request of the server's unit; the frame carries the request's function code with it (with the
// exception bit set for an exception).
using ModbusAnswer = std::variant<ModbusRegistersRead, ModbusWriteEcho, ModbusException>;

// Handles one request: no answer for another unit than the context's (recorded as ignored; no lock is taken);
// otherwise the answer of the current layout's image, with every lock released before the exchange is recorded.
// A poisoned lock is a server device failure. Waits for nothing but the locks it takes.
std::optional<ModbusAnswer> handle_modbus_request(const ModbusServiceContext& context, const ModbusRequest& request);

}  // namespace kestrane::plc
