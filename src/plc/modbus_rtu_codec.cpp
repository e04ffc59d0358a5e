/*
 * Cuts Modbus RTU requests out of a running byte stream and builds the response frames. The
 * decoder predicts a frame's length from its first bytes, waits until that many are there,
 * compares the CRC and hands the PDU on; a candidate that fails any check costs one byte. The drop
 * count outlives a call, so the caller must remove the consumed bytes before it calls again, or
 * the same drops count twice.
 */
#include "plc/modbus_rtu_codec.h"

namespace kestrane::plc {
namespace {

constexpr std::size_t kAddressSize = 1;
constexpr std::size_t kCrcSize = 2;
// Address, function, two words and the CRC: the reads and single writes of 01 to 06.
constexpr std::size_t kFixedRequestSize = 8;
// Address, function, start, quantity, byte count and the CRC, before the values of 0F and 10.
constexpr std::size_t kMultipleWriteOverhead = 9;
constexpr std::size_t kMultipleWriteByteCountAt = 6;
// Address, function and the CRC: report server id (11).
constexpr std::size_t kReportServerIdSize = 4;
// Address, function, read start and quantity, write start and quantity, write byte count and the CRC (17).
constexpr std::size_t kReadWriteOverhead = 13;
constexpr std::size_t kReadWriteByteCountAt = 10;

// Needs at least two bytes, or the subtraction wraps; the shortest length the decoder passes is 4.
// A frame ending in 34 12 gives 0x1234.
std::uint16_t frame_crc(std::span<const std::uint8_t> frame) {
  const std::size_t at = frame.size() - kCrcSize;
  return static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
}

}  // namespace

std::uint16_t modbus_rtu_crc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // Read before the shift, which pushes this bit out.
      const bool carry = (crc & 1U) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (carry) crc ^= 0xA001;
    }
  }
  return crc;
}

std::optional<std::size_t> modbus_rtu_request_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAddressSize + 1) return 0;
  switch (bytes[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
      return kFixedRequestSize;
    case 0x0F:
    case 0x10:
      // The byte count sits at index 6, so seven bytes must be there before it is read; a count of
      // 4 makes a frame of 13.
      if (bytes.size() <= kMultipleWriteByteCountAt) return 0;
      return kMultipleWriteOverhead + bytes[kMultipleWriteByteCountAt];
    case 0x11:
      return kReportServerIdSize;
    case 0x17:
      if (bytes.size() <= kReadWriteByteCountAt) return 0;
      return kReadWriteOverhead + bytes[kReadWriteByteCountAt];
    default:
      return std::nullopt;
  }
}

std::expected<ModbusRtuDecodeStep, ModbusRtuTooManyRetries> ModbusRtuRequestDecoder::decode(
    std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  for (;;) {
    const std::span<const std::uint8_t> rest = bytes.subspan(at);
    const std::optional<std::size_t> length = modbus_rtu_request_length(rest);
    // The unfinished frame stays unconsumed, while the bytes dropped before it are given up. This
    // also ends the loop on empty input, whose length is zero.
    if (length && (*length == 0 || rest.size() < *length)) return ModbusRtuDecodeStep{.consumed = at};
    if (length) {
      const std::span<const std::uint8_t> frame = rest.first(*length);
      if (modbus_rtu_crc(frame.first(*length - kCrcSize)) == frame_crc(frame)) {
        // An 8-byte frame leaves a PDU of 5, from the function code on.
        const std::span<const std::uint8_t> pdu = frame.subspan(kAddressSize, *length - kAddressSize - kCrcSize);
        if (auto decoded = decode_modbus_pdu(frame[0], pdu)) {
          discards_ = 0;
          return ModbusRtuDecodeStep{
              .consumed = at + *length,
              .frame = ModbusRtuRequestFrame{.address = frame[0], .request = std::move(*decoded)}};
        }
      }
    }
    // Drop 256 still passes and drop 257 fails. A PDU that does not decode ends here too, despite
    // its matching CRC.
    if (++discards_ > kModbusRtuMaxDiscards) return std::unexpected(ModbusRtuTooManyRetries{});
    ++at;
  }
}

std::vector<std::uint8_t> encode_modbus_rtu_response(std::uint8_t address, std::uint8_t function,
                                                     const ModbusAnswer& answer) {
  std::vector<std::uint8_t> frame;
  if (const auto* read = std::get_if<ModbusRegistersRead>(&answer)) {
    frame.reserve(kAddressSize + 2 + 2 * read->registers.size() + kCrcSize);
  }
  frame.push_back(address);
  append_modbus_response_pdu(frame, function, answer);
  // Taken once the PDU is in, since it covers the address and everything after it.
  const std::uint16_t crc = modbus_rtu_crc(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

}  // namespace kestrane::plc
