#include "plc/modbus_request.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "plc/binary_images.h"
#include "plc/command_block.h"
#include "plc/register_layout.h"

namespace kestrane::plc {
namespace {

// ---- The diagnostic texts. Built per request, each written in one pass into one buffer sized for its longest
// form, with the digits written in place: a request allocates one buffer per text and nothing more for them.

// The room a register takes in a list: the separator and five digits.
constexpr std::size_t kRegisterTextWidth = 7;
// The room of everything in a line but its register list, with the slack a number's conversion may look at.
constexpr std::size_t kLineTextWidth = 160;

// Writes a line's parts one after the other into a buffer its caller sized for the longest line.
class LineWriter {
 public:
  explicit LineWriter(char* buffer) : begin_(buffer), end_(buffer) {}

  LineWriter& text(std::string_view part) {
    std::memcpy(end_, part.data(), part.size());
    end_ += part.size();
    return *this;
  }
  LineWriter& character(char c) {
    *end_++ = c;
    return *this;
  }
  LineWriter& number(std::uint64_t value) {
    end_ = std::to_chars(end_, end_ + 20, value).ptr;
    return *this;
  }
  // "FC04", "FC16", "FC132": a function code in decimal, at least two digits.
  LineWriter& function_code(std::uint8_t function) {
    text("FC");
    if (function < 10) character('0');
    return number(function);
  }
  LineWriter& registers(std::span<const std::uint16_t> values) {
    character('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text(", ");
      end_ = std::to_chars(end_, end_ + 5, values[i]).ptr;
    }
    return character(']');
  }

  std::size_t length() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  char* begin_;
  char* end_;
};

// A line of at most `kLineTextWidth` characters and `registers` register numbers, as `write` writes it.
template <class Write>
std::string line(std::size_t registers, Write&& write) {
  std::string text;
  text.resize_and_overwrite(kLineTextWidth + registers * kRegisterTextWidth, [&](char* buffer, std::size_t) {
    LineWriter writer(buffer);
    write(writer);
    return writer.length();
  });
  return text;
}

std::string_view function_name(std::uint8_t function) {
  switch (function) {
    case kModbusReadHoldingRegisters:
      return "read holding registers";
    case kModbusReadInputRegisters:
      return "read input registers";
    case kModbusWriteSingleRegister:
      return "write single register";
    case kModbusWriteMultipleRegisters:
      return "write multiple registers";
    default:
      return "unsupported function";
  }
}

std::string request_text(const ModbusRequest& request) {
  return line(request.values.size(), [&](LineWriter& out) {
    out.text("unit ").number(request.unit_id).character(' ').function_code(request.function).character(' ');
    out.text(function_name(request.function));
    switch (request.function) {
      case kModbusReadHoldingRegisters:
      case kModbusReadInputRegisters:
        out.text(" start ").number(request.start).text(" quantity ").number(request.quantity);
        break;
      case kModbusWriteSingleRegister:
        out.text(" address ").number(request.start).text(" value ").number(request.value);
        break;
      case kModbusWriteMultipleRegisters:
        out.text(" start ").number(request.start).text(" quantity ").number(request.values.size());
        out.text(" values ").registers(request.values);
        break;
      default:
        // A function that is not served: everything the codec decoded of it.
        out.text(" start ").number(request.start).text(" quantity ").number(request.quantity);
        out.text(" value ").number(request.value);
        if (!request.values.empty()) out.text(" values ").registers(request.values);
        break;
    }
  });
}

std::string_view exception_name(ModbusException exception) {
  switch (exception) {
    case ModbusException::IllegalFunction:
      return "illegal function";
    case ModbusException::IllegalDataAddress:
      return "illegal data address";
    case ModbusException::IllegalDataValue:
      return "illegal data value";
    case ModbusException::ServerDeviceFailure:
      return "server device failure";
    case ModbusException::ServerDeviceBusy:
      return "server device busy";
  }
  return "exception";
}

std::string response_text(const ModbusRequest& request, const ModbusAnswer& answer) {
  if (const auto* read = std::get_if<ModbusRegistersRead>(&answer)) {
    return line(read->registers.size(), [&](LineWriter& out) {
      out.text("Success: ").function_code(request.function).character(' ').number(read->registers.size());
      out.text(" registers ").registers(read->registers);
    });
  }
  if (const auto* echo = std::get_if<ModbusWriteEcho>(&answer)) {
    const bool single = request.function == kModbusWriteSingleRegister;
    return line(0, [&](LineWriter& out) {
      out.text("Success: ").function_code(request.function).text(single ? " echo address " : " echo start ");
      out.number(echo->address).text(single ? " value " : " quantity ").number(echo->value);
    });
  }
  const ModbusException exception = std::get<ModbusException>(answer);
  return line(0, [&](LineWriter& out) {
    out.text("Failure: ").function_code(request.function).text(" exception ");
    out.number(static_cast<std::uint8_t>(exception)).text(" (").text(exception_name(exception)).character(')');
  });
}

std::string unit_mismatch_text(std::uint8_t expected, std::uint8_t actual) {
  return line(0, [&](LineWriter& out) {
    out.text("IgnoredUnitId(expected=").number(expected).text(", actual=").number(actual).character(')');
  });
}

ModbusDiagnosticFunction diagnostic_function(std::uint8_t function) {
  if (function == kModbusReadInputRegisters) return ModbusDiagnosticFunction::Fc04;
  if (function == kModbusReadHoldingRegisters) return ModbusDiagnosticFunction::Fc03;
  return ModbusDiagnosticFunction::Other;
}

// ---- The dispatch. Each layout's function takes its inner lock itself, under the layout lock that its caller
// holds; every guard is gone when it returns.

bool valid_read_quantity(std::uint16_t quantity) {
  return quantity >= 1 && quantity <= kMaxReadRegisterCount;
}

bool valid_write_quantity(std::size_t quantity) {
  return quantity >= 1 && quantity <= kMaxWriteRegisterCount;
}

// The window's refusals and the command blocks' are numbered as the Modbus exceptions they are answered with.
ModbusException exception_of(RegisterWindowError error) {
  return static_cast<ModbusException>(error);
}
ModbusException exception_of(CommandWriteError error) {
  return static_cast<ModbusException>(error);
}

ModbusAnswer window(std::span<const std::uint16_t> image, const ModbusRequest& request) {
  auto registers = read_register_window(image, request.start, request.quantity);
  if (!registers) return exception_of(registers.error());
  return ModbusRegistersRead{std::move(*registers)};
}

ModbusAnswer echo(const std::expected<void, CommandWriteError>& written, std::uint16_t address, std::uint16_t value) {
  if (!written) return exception_of(written.error());
  return ModbusWriteEcho{.address = address, .value = value};
}

// The snapshot of the controller state now, taken under "PLC state" and released before the image is encoded.
std::optional<ControllerSnapshot> current_snapshot(ControllerState& controller) {
  auto state = controller.plc_state.lock();
  if (!state) return std::nullopt;
  return build_controller_snapshot(**state, std::chrono::steady_clock::now());
}

ModbusAnswer dispatch_plc_v2(ControllerState& controller, const ModbusRequest& request) {
  switch (request.function) {
    case kModbusReadInputRegisters: {
      if (!valid_read_quantity(request.quantity)) return ModbusException::IllegalDataValue;
      const std::optional<ControllerSnapshot> snapshot = current_snapshot(controller);
      if (!snapshot.has_value()) return ModbusException::ServerDeviceFailure;
      const PlcV2InputImage image = encode_plc_v2_input_registers(*snapshot);
      return window(image, request);
    }
    case kModbusReadHoldingRegisters: {
      if (!valid_read_quantity(request.quantity)) return ModbusException::IllegalDataValue;
      auto block = controller.command_block.lock();
      if (!block) return ModbusException::ServerDeviceFailure;
      return window((*block)->holding, request);
    }
    case kModbusWriteMultipleRegisters: {
      const std::size_t quantity = request.values.size();
      if (!valid_write_quantity(quantity)) return ModbusException::IllegalDataValue;
      auto block = controller.command_block.lock();
      if (!block) return ModbusException::ServerDeviceFailure;
      return echo(accept_plc_v2_command(**block, request.start, request.values), request.start,
                  static_cast<std::uint16_t>(quantity));
    }
    default:
      // Function 06 as well: the block takes a command only whole, in one function-16 write.
      return ModbusException::IllegalFunction;
  }
}

// "PLC state" is taken before the function is looked at, so a poisoned state refuses every function alike.
ModbusAnswer dispatch_plc_v1(ControllerState& controller, const ModbusRequest& request) {
  auto guard = controller.plc_state.lock();
  if (!guard) return ModbusException::ServerDeviceFailure;
  PlcState& state = **guard;
  switch (request.function) {
    case kModbusReadInputRegisters: {
      if (!valid_read_quantity(request.quantity)) return ModbusException::IllegalDataValue;
      const PlcV1InputImage image = encode_plc_v1_input_registers(state, std::chrono::steady_clock::now());
      return window(image, request);
    }
    case kModbusReadHoldingRegisters:
      if (!valid_read_quantity(request.quantity)) return ModbusException::IllegalDataValue;
      return window(state.v1_command.holding, request);
    case kModbusWriteSingleRegister:
      return echo(write_plc_v1_command_registers(state, request.start, std::span(&request.value, 1)), request.start,
                  request.value);
    case kModbusWriteMultipleRegisters: {
      const std::size_t quantity = request.values.size();
      if (!valid_write_quantity(quantity)) return ModbusException::IllegalDataValue;
      return echo(write_plc_v1_command_registers(state, request.start, request.values), request.start,
                  static_cast<std::uint16_t>(quantity));
    }
    default:
      return ModbusException::IllegalFunction;
  }
}

// The character layouts' banks are plain storage: a PLC may overwrite any register they have.
ModbusAnswer dispatch_character_layout(ModbusRegisterBanks& banks, const ModbusRequest& request) {
  switch (request.function) {
    case kModbusReadInputRegisters: {
      auto input = banks.input.lock();
      if (!input) return ModbusException::ServerDeviceFailure;
      return window(**input, request);
    }
    case kModbusReadHoldingRegisters: {
      auto holding = banks.holding.lock();
      if (!holding) return ModbusException::ServerDeviceFailure;
      return window(**holding, request);
    }
    case kModbusWriteSingleRegister: {
      auto holding = banks.holding.lock();
      if (!holding) return ModbusException::ServerDeviceFailure;
      std::vector<std::uint16_t>& registers = **holding;
      if (request.start >= registers.size()) return ModbusException::IllegalDataAddress;
      registers[request.start] = request.value;
      return ModbusWriteEcho{.address = request.start, .value = request.value};
    }
    case kModbusWriteMultipleRegisters: {
      const std::size_t quantity = request.values.size();
      if (!valid_write_quantity(quantity)) return ModbusException::IllegalDataValue;
      auto holding = banks.holding.lock();
      if (!holding) return ModbusException::ServerDeviceFailure;
      std::vector<std::uint16_t>& registers = **holding;
      if (std::size_t{request.start} + quantity > registers.size()) return ModbusException::IllegalDataAddress;
      std::copy(request.values.begin(), request.values.end(),
                registers.begin() + static_cast<std::ptrdiff_t>(request.start));
      return ModbusWriteEcho{.address = request.start, .value = static_cast<std::uint16_t>(quantity)};
    }
    default:
      return ModbusException::IllegalFunction;
  }
}

// The answer of the current layout's image; the layout lock is held to the end, so a layout change waits for it.
ModbusAnswer dispatch(ControllerState& controller, const ModbusRequest& request) {
  auto layout = controller.banks.layout.lock();
  if (!layout) return ModbusException::ServerDeviceFailure;
  switch (**layout) {
    case ModbusRegisterLayout::PlcBinaryV2:
      return dispatch_plc_v2(controller, request);
    case ModbusRegisterLayout::PlcBinaryV1:
      return dispatch_plc_v1(controller, request);
    case ModbusRegisterLayout::HybridUnified:
    case ModbusRegisterLayout::AsciiSplit:
      return dispatch_character_layout(controller.banks, request);
  }
  return ModbusException::ServerDeviceFailure;
}

}  // namespace

std::optional<ModbusAnswer> handle_modbus_request(const ModbusServiceContext& context, const ModbusRequest& request) {
  std::string request_line = request_text(request);
  if (request.unit_id != context.unit_id) {
    record_modbus_tcp_exchange(*context.diagnostics, std::move(request_line),
                               unit_mismatch_text(context.unit_id, request.unit_id), ModbusDiagnosticFunction::Other,
                               ModbusExchangeOutcome::Ignored);
    return std::nullopt;
  }
  ModbusAnswer answer = dispatch(*context.controller, request);
  std::string response_line = response_text(request, answer);
  const ModbusExchangeOutcome outcome =
      std::holds_alternative<ModbusException>(answer) ? ModbusExchangeOutcome::Failure : ModbusExchangeOutcome::Success;
  record_modbus_tcp_exchange(*context.diagnostics, std::move(request_line), std::move(response_line),
                             diagnostic_function(request.function), outcome);
  return std::optional<ModbusAnswer>(std::move(answer));
}

}  // namespace kestrane::plc
