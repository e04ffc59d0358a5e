#pragma once

// Modbus TCP framing: the 7-byte MBAP header (transaction id, protocol id, length, unit id) before each PDU, the
// request PDUs of the served functions turned into the request the handling takes, and answers framed back. A frame
// this codec cannot decode ends the connection it came on; it never reaches the request handling.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "plc/modbus_request.h"

namespace kestrane::plc {

inline constexpr std::size_t kMbapHeaderSize = 7;
// The length field counts the unit id and the PDU: at least a function code, at most the largest Modbus PDU.
inline constexpr std::uint16_t kMbapMinLength = 2;
inline constexpr std::uint16_t kMbapMaxLength = 254;

struct MbapHeader {
  std::uint16_t transaction_id = 0;
  std::uint16_t protocol_id = 0;
  std::uint16_t length = 0;
  std::uint8_t unit_id = 0;

  // The bytes of the PDU that follow the header.
  std::size_t pdu_size() const { return length - 1U; }
  bool operator==(const MbapHeader&) const = default;
};

// A frame that cannot be decoded.
struct MbapUndecodable {
  bool operator==(const MbapUndecodable&) const = default;
};

// The header at the front of `bytes` (of exactly kMbapHeaderSize bytes): undecodable for a protocol id other than 0
// or a length outside 2...254.
std::expected<MbapHeader, MbapUndecodable> decode_mbap_header(std::span<const std::uint8_t, kMbapHeaderSize> bytes);

// A PDU that is refused before it is handled: a write of several registers whose byte count does not match.
struct MbapRefusal {
  std::uint8_t function = 0;
  ModbusException exception = ModbusException::IllegalDataValue;

  bool operator==(const MbapRefusal&) const = default;
};

using MbapDecoded = std::variant<ModbusRequest, MbapRefusal>;

// The request of `pdu` (function code first) for `unit_id`. Functions 03 and 04 carry a start and a quantity, 06 an
// address and a value, 16 a start, a quantity, a byte count and the values; a PDU shorter than that is undecodable,
// and a function-16 byte count other than twice the quantity or other than the bytes present is refused with
// exception 3. Any other function code decodes as itself (its start and quantity read where the PDU has them), for
// the handling to refuse.
std::expected<MbapDecoded, MbapUndecodable> decode_modbus_pdu(std::uint8_t unit_id, std::span<const std::uint8_t> pdu);

// Appends the PDU of `answer` for `function` (with the exception bit set for an exception): the response PDU both
// server framings carry.
void append_modbus_response_pdu(std::vector<std::uint8_t>& out, std::uint8_t function, const ModbusAnswer& answer);

// The frame answering the request of `request_header`: its transaction id and unit id, protocol 0, length = PDU + 1,
// then the PDU of `answer` for `function` (with the exception bit set for an exception).
std::vector<std::uint8_t> encode_mbap_response(const MbapHeader& request_header, std::uint8_t function,
                                               const ModbusAnswer& answer);

// The same frame written into `frame`, whose contents it replaces: a buffer kept from one answer to the next serves
// every later answer without an allocation once it has held the largest.
void encode_mbap_response(const MbapHeader& request_header, std::uint8_t function, const ModbusAnswer& answer,
                          std::vector<std::uint8_t>& frame);

}  // namespace kestrane::plc
