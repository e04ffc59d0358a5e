#pragma once

// Modbus RTU framing on a serial line: a request is the slave address, the PDU and the CRC-16 of both (low byte
// first). Nothing on the line marks where a frame ends, and the slave keeps no clock to find the silent intervals
// between frames; so the decoder takes the frame's length from its function code (and, for the writes of several
// values, from its byte count), checks the CRC, and on a function code it does not know or a CRC that does not
// match drops the first byte and looks again at the next one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plc/mbap_codec.h"
#include "plc/modbus_request.h"

namespace kestrane::plc {

// The CRC-16 of the Modbus serial line: polynomial 0xA001 (reflected), initial value 0xFFFF.
std::uint16_t modbus_rtu_crc(std::span<const std::uint8_t> bytes);

// The length of the request frame that begins `bytes`, CRC included: 8 for the functions 01 to 06, 9 plus the byte
// count for 0F and 10, 4 for 11, 13 plus the write byte count for 17. Zero while too few bytes have come to tell;
// none for any other function code.
std::optional<std::size_t> modbus_rtu_request_length(std::span<const std::uint8_t> bytes);

// More bytes than this dropped while looking for one frame is a decoding error.
inline constexpr std::size_t kModbusRtuMaxDiscards = 256;
inline constexpr std::string_view kModbusRtuTooManyRetriesText = "Too many retries";

struct ModbusRtuTooManyRetries {
  bool operator==(const ModbusRtuTooManyRetries&) const = default;
};

// A decoded request frame: its slave address, and its PDU as a request or as a refusal (a write of several registers
// whose byte count is not twice its quantity).
struct ModbusRtuRequestFrame {
  std::uint8_t address = 0;
  MbapDecoded request;
};

// What one look at the received bytes gives: how many bytes at their front are used up (dropped, and the frame when
// there is one), and the frame, or none while the next frame is not complete yet.
struct ModbusRtuDecodeStep {
  std::size_t consumed = 0;
  std::optional<ModbusRtuRequestFrame> frame;
};

// Finds the requests in the bytes a serial line delivers. The drops are counted from one decoded frame to the next,
// across reads: garbage that comes in pieces is as much an error as garbage that comes at once.
class ModbusRtuRequestDecoder {
 public:
  // Looks at `bytes`, the received bytes not yet used up: the step, or the decoding error once more than
  // kModbusRtuMaxDiscards bytes have been dropped since the last frame.
  std::expected<ModbusRtuDecodeStep, ModbusRtuTooManyRetries> decode(std::span<const std::uint8_t> bytes);

 private:
  std::size_t discards_ = 0;
};

// The response frame: the request's slave address, the PDU of `answer` for `function`, and the CRC.
std::vector<std::uint8_t> encode_modbus_rtu_response(std::uint8_t address, std::uint8_t function,
                                                     const ModbusAnswer& answer);

}  // namespace kestrane::plc
