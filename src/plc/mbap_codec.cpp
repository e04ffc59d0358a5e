/*
 * Translates between Modbus TCP bytes and the request and answer types the handling uses. Inbound,
 * the header is decoded first, and its length gives the size of the PDU to pass to the second
 * decoder, which yields a request, a refusal to be answered with an exception, or undecodable.
 * Outbound, an answer's PDU is appended behind a fresh header that repeats the request's
 * transaction and unit ids. The functions share no state, so the caller carries the request header
 * from decoding to encoding.
 */
#include "plc/mbap_codec.h"

namespace kestrane::plc {
namespace {

constexpr std::uint8_t kExceptionBit = 0x80;

// High byte first: 0x12, 0x34 gives 0x1234. Nothing checks the range here, so callers must first
// make sure that `at + 1` lies inside the span.
std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void put_word(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Function code, then two words: the start and quantity of a read, the address and value of a single write.
constexpr std::size_t kTwoWordPdu = 5;
// Function code, start, quantity and the byte count before a multiple write's values.
constexpr std::size_t kMultipleWriteHead = 6;

}  // namespace

std::expected<MbapHeader, MbapUndecodable> decode_mbap_header(std::span<const std::uint8_t, kMbapHeaderSize> bytes) {
  MbapHeader header{
      .transaction_id = word(bytes, 0), .protocol_id = word(bytes, 2), .length = word(bytes, 4), .unit_id = bytes[6]};
  // The lower bound also keeps `pdu_size()` from wrapping below zero: accepted lengths 2 to 254
  // give PDUs of 1 to 253 bytes.
  if (header.protocol_id != 0 || header.length < kMbapMinLength || header.length > kMbapMaxLength)
    return std::unexpected(MbapUndecodable{});
  return header;
}

std::expected<MbapDecoded, MbapUndecodable> decode_modbus_pdu(std::uint8_t unit_id, std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return std::unexpected(MbapUndecodable{});
  ModbusRequest request{.unit_id = unit_id, .function = pdu[0]};
  switch (request.function) {
    case kModbusReadHoldingRegisters:
    case kModbusReadInputRegisters:
      // Only a short PDU is rejected; bytes after the second word are ignored.
      if (pdu.size() < kTwoWordPdu) return std::unexpected(MbapUndecodable{});
      request.start = word(pdu, 1);
      request.quantity = word(pdu, 3);
      return request;
    case kModbusWriteSingleRegister:
      if (pdu.size() < kTwoWordPdu) return std::unexpected(MbapUndecodable{});
      request.start = word(pdu, 1);
      request.value = word(pdu, 3);
      return request;
    case kModbusWriteMultipleRegisters: {
      if (pdu.size() < kMultipleWriteHead) return std::unexpected(MbapUndecodable{});
      request.start = word(pdu, 1);
      request.quantity = word(pdu, 3);
      const std::size_t byte_count = pdu[5];
      const std::size_t present = pdu.size() - kMultipleWriteHead;
      // Both checks are needed: the first ties the count to the quantity, the second to the bytes
      // received. Quantity 2 needs a count of 4 and a PDU of 10 bytes. Passing also makes the
      // value bytes even in number, so the loop below never reads half a register. Quantity 0 with
      // no values passes and is left to the handling.
      if (byte_count != std::size_t{2} * request.quantity || byte_count != present)
        return MbapRefusal{.function = request.function, .exception = ModbusException::IllegalDataValue};
      request.values.reserve(request.quantity);
      for (std::size_t at = kMultipleWriteHead; at < pdu.size(); at += 2) request.values.push_back(word(pdu, at));
      return request;
    }
    default:
      if (pdu.size() >= kTwoWordPdu) {
        request.start = word(pdu, 1);
        request.quantity = word(pdu, 3);
      }
      return request;
  }
}

void append_modbus_response_pdu(std::vector<std::uint8_t>& out, std::uint8_t function, const ModbusAnswer& answer) {
  if (const auto* read = std::get_if<ModbusRegistersRead>(&answer)) {
    // Sized once and written in place: a read answers up to 125 registers, two bytes each.
    const std::size_t at = out.size();
    // Resizing may move the buffer, so the write pointer is taken only afterwards.
    out.resize(at + 2 + 2 * read->registers.size());
    std::uint8_t* byte = out.data() + at;
    *byte++ = function;
    *byte++ = static_cast<std::uint8_t>(2 * read->registers.size());
    for (const std::uint16_t value : read->registers) {
      *byte++ = static_cast<std::uint8_t>(value >> 8);
      *byte++ = static_cast<std::uint8_t>(value & 0xff);
    }
  } else if (const auto* echo = std::get_if<ModbusWriteEcho>(&answer)) {
    out.push_back(function);
    put_word(out, echo->address);
    put_word(out, echo->value);
  } else {
    // Function 0x03 is answered as 0x83, followed by the one-byte exception code.
    out.push_back(static_cast<std::uint8_t>(function | kExceptionBit));
    out.push_back(static_cast<std::uint8_t>(std::get<ModbusException>(answer)));
  }
}

void encode_mbap_response(const MbapHeader& request_header, std::uint8_t function, const ModbusAnswer& answer,
                          std::vector<std::uint8_t>& frame) {
  frame.clear();
  put_word(frame, request_header.transaction_id);
  put_word(frame, 0);
  // The length goes in once the PDU behind it is written.
  put_word(frame, 0);
  frame.push_back(request_header.unit_id);
  append_modbus_response_pdu(frame, function, answer);
  // The unit id is the header's last byte but counts towards the length, hence the added 1: a
  // write echo makes a 12-byte frame, and 12 - 7 + 1 = 6.
  const auto length = static_cast<std::uint16_t>(frame.size() - kMbapHeaderSize + 1);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length & 0xff);
}

std::vector<std::uint8_t> encode_mbap_response(const MbapHeader& request_header, std::uint8_t function,
                                               const ModbusAnswer& answer) {
  std::vector<std::uint8_t> frame;
  // A read's PDU is its function, byte count and registers; an echo's (five bytes) is the longest of the others.
  std::size_t pdu_size = 5;
  if (const auto* read = std::get_if<ModbusRegistersRead>(&answer)) pdu_size = 2 + 2 * read->registers.size();
  frame.reserve(kMbapHeaderSize + pdu_size);
  encode_mbap_response(request_header, function, answer, frame);
  return frame;
}

}  // namespace kestrane::plc
