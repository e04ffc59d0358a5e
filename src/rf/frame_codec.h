#pragma once

// The frame codec of the RF receiver link. Every frame, in both directions, is
//   [type][len][payload: len bytes][end code = type XOR 0xFF][checksum = sum of all earlier bytes, modulo 256]
// with `len` from 0 to 32, multi-byte numbers little-endian and identity fields (host ID, sensor ID, firmware) kept
// as four raw bytes in frame order. The host sends PAIR, ACK, START_WORK, STOP and LINK; the receiver sends Ack,
// ToolInfo, TorqueSample, ToolError, Signal and DongleInfo.
//
// Everything here is a pure function of its arguments (the parser also changes the buffer it is given) and may run
// on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rf/rf_errors.h"
#include "rf/torque_sample.h"

namespace kestrane::rf {

// Four identity bytes (host ID, sensor ID, receiver firmware) in the order in which they stand in a frame.
using IdBytes = std::array<std::uint8_t, 4>;

// Frame type bytes. The host's commands are also the command bytes that an Ack names.
inline constexpr std::uint8_t kPairCommand = 0x01;
inline constexpr std::uint8_t kAckCommand = 0x02;
inline constexpr std::uint8_t kStartWorkCommand = 0x04;
inline constexpr std::uint8_t kStopCommand = 0x05;
inline constexpr std::uint8_t kLinkCommand = 0x07;

inline constexpr std::uint8_t kAckFrameType = 0x02;
inline constexpr std::uint8_t kToolInfoFrameType = 0x03;
inline constexpr std::uint8_t kTorqueSampleFrameType = 0x06;
inline constexpr std::uint8_t kToolErrorFrameType = 0x09;
inline constexpr std::uint8_t kSignalFrameType = 0x0C;
inline constexpr std::uint8_t kDongleInfoFrameType = 0x0E;

// The largest payload a frame may carry, and so the largest frame (payload plus type, length, end code, checksum).
inline constexpr std::size_t kMaxPayloadLength = 32;
inline constexpr std::size_t kMaxFrameLength = kMaxPayloadLength + 4;

// START_WORK mode bytes (4 is not used).
inline constexpr std::uint8_t kStaticTorqueMode = 1;
inline constexpr std::uint8_t kDynamicTorqueMode = 2;
inline constexpr std::uint8_t kTorqueAngleMode = 3;
inline constexpr std::uint8_t kTorqueTestMode = 5;

// The receiver's answer to a host frame: the command byte acknowledged and its error byte (0 accepted).
struct Ack {
  std::uint8_t command = 0;
  std::uint8_t error = 0;
  bool operator==(const Ack&) const = default;
};

// A tool's identification. `payload` is the whole 14-byte payload (bytes 5 to 10 are not interpreted); `model` is
// `receiver_model_name(type)`; `ability` is the tool's rated capacity in newton metres; `rf_channel` the channel the
// tool answers on.
struct ToolInfo {
  std::array<std::uint8_t, 14> payload{};
  std::string model;
  IdBytes rql_id{};
  std::uint16_t ability = 0;
  std::uint8_t type = 0;
  std::uint8_t rf_channel = 0;
  bool operator==(const ToolInfo&) const = default;
};

// A tool status report: the whole 21-byte payload, whose byte 0 is the status byte (see `decode_tool_status_bits`;
// a frame whose status byte has bit 7 set is reported as an error instead).
struct ToolError {
  std::array<std::uint8_t, 21> payload{};
  std::uint8_t status() const { return payload[0]; }
  bool operator==(const ToolError&) const = default;
};

// Radio signal strength in percent.
struct Signal {
  std::uint8_t percent = 0;
  bool operator==(const Signal&) const = default;
};

// The receiver's firmware identification.
struct DongleInfo {
  IdBytes firmware{};
  bool operator==(const DongleInfo&) const = default;
};

// One decoded receiver frame.
using ReceiverFrame = std::variant<Ack, ToolInfo, TorqueSample, ToolError, Signal, DongleInfo>;

// The codec's errors. `PacketTooShort` and `InvalidLength` are part of the error vocabulary that other parts of the
// program name, but nothing in this codec produces them.
struct PacketTooShort {
  bool operator==(const PacketTooShort&) const = default;
};
struct InvalidLength {
  std::size_t expected_total = 0;
  std::size_t actual_total = 0;
  bool operator==(const InvalidLength&) const = default;
};
// The end code is not the type with every bit inverted.
struct InvalidEndCode {
  std::uint8_t expected = 0;
  std::uint8_t actual = 0;
  bool operator==(const InvalidEndCode&) const = default;
};
// `expected` is the computed sum, `actual` the received byte.
struct InvalidChecksum {
  std::uint8_t expected = 0;
  std::uint8_t actual = 0;
  bool operator==(const InvalidChecksum&) const = default;
};
// A receiver frame type whose length is not the length of that type.
struct UnsupportedCommand {
  std::uint8_t type = 0;
  bool operator==(const UnsupportedCommand&) const = default;
};
// A TorqueSample frame whose length is not 18.
struct UnsupportedStaticTorqueLength {
  std::uint8_t length = 0;
  bool operator==(const UnsupportedStaticTorqueLength&) const = default;
};
// A tool status byte with bit 7 set; `bits` is that bit (always 128).
struct UnknownToolErrorBits {
  std::uint8_t bits = 0;
  bool operator==(const UnknownToolErrorBits&) const = default;
};
// A PAIR channel outside 3 to 62.
struct PairingChannelOutOfRange {
  std::uint8_t channel = 0;
  bool operator==(const PairingChannelOutOfRange&) const = default;
};

using RfProtocolError = std::variant<PacketTooShort, InvalidLength, InvalidEndCode, InvalidChecksum, UnsupportedCommand,
                                     UnsupportedStaticTorqueLength, UnknownToolErrorBits, PairingChannelOutOfRange>;

// The diagnostic text of an error: the variant name, then " { name: value, ... }" for named fields or "(value)"
// for one value, numbers in decimal ("InvalidChecksum { expected: 18, actual: 17 }", "UnsupportedCommand(2)").
std::string describe_protocol_error(const RfProtocolError& error);

// The RF family's failure for an error met while building a frame to send: `PairingChannelOutOfRange` (caused by
// the error's description) for a refused channel, any other error `Unavailable` carrying its description.
RfFailure protocol_failure(const RfProtocolError& error);

// One result of the stream parser, in the order of the bytes it came from.
using ParsedItem = std::variant<ReceiverFrame, RfProtocolError>;

// Appends `bytes` to `buffer` (the receiver's accumulation buffer, kept by the caller between reads) and cuts every
// complete frame off its front, appending one item per frame to `out` (which is not cleared). A byte that cannot
// start a receiver frame (an unknown type, or a length above 32) is dropped silently; a frame with a valid type and
// length that fails a check is reported once as an error item and dropped whole. Checks, in order: TorqueSample
// length, end code (a Signal also accepts 0xF6), checksum, the type's length, the ToolError status byte. Afterwards
// `buffer` holds at most the first 35 bytes of one incomplete frame, or a single byte. Allocates nothing per byte:
// the consumed bytes are erased once per call, and only the items (and `buffer`'s growth) allocate.
void parse_receiver_frames_into(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes,
                                std::vector<ParsedItem>& out);

// As `parse_receiver_frames_into`, returning the items of this call.
std::vector<ParsedItem> parse_receiver_frames(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes);

// PAIR (9 bytes): host ID and RF channel; fails with `PairingChannelOutOfRange` for a channel outside 3 to 62.
std::expected<std::vector<std::uint8_t>, RfProtocolError> encode_pair_frame(const IdBytes& host_id,
                                                                            std::uint8_t channel);
// ACK (6 bytes): always 02 02 01 00 FD 02.
std::vector<std::uint8_t> encode_ack_frame();
// START_WORK (10 bytes): sensor ID, RF channel and mode byte; no value is range-checked.
std::vector<std::uint8_t> encode_start_work_frame(const IdBytes& sensor_id, std::uint8_t channel, std::uint8_t mode);
// STOP (4 bytes): always 05 00 FA FF.
std::vector<std::uint8_t> encode_stop_frame();
// LINK (8 bytes): the identity chosen by the sender (a host ID, or the keepalive identity 01 02 03 04).
std::vector<std::uint8_t> encode_link_frame(const IdBytes& identity);

// The fault codes (0 to 6, ascending) of the set bits 0x01 to 0x40 of a tool status byte; `UnknownToolErrorBits`
// when bit 0x80 is set. A status of 0 gives an empty list.
std::expected<std::vector<std::uint8_t>, RfProtocolError> decode_tool_status_bits(std::uint8_t status);

// The name of fault code 0 to 6 ("low_battery", "torque_overload", "zero_drift", "strain_gauge_damage",
// "gyroscope_damage", "accelerometer_damage", "calibration_due_5000"); an empty view for any other code.
std::string_view tool_fault_code_name(std::uint8_t code);

// The model text of a ToolInfo's type byte ("RQLA", "RVN/QVX", ..., "Unknown").
std::string_view receiver_model_name(std::uint8_t type);

// The host ID typed by an operator ("01:02:03:04", "1 2 3 4"): trimmed, split at every white-space character and
// every ':', exactly four tokens of an optional '+' and hexadecimal digits worth 0 to FF, first token first. Any
// other text gives `HostIdInvalid`, caused by "Host ID must contain four hexadecimal bytes." (what the diagnostics
// say of it).
std::expected<IdBytes, RfFailure> parse_host_id(std::string_view text);

// A sensor ID as a big-endian unsigned 32-bit number (byte 0 most significant).
constexpr std::uint32_t rql_id_value(const IdBytes& id) {
  return (static_cast<std::uint32_t>(id[0]) << 24) | (static_cast<std::uint32_t>(id[1]) << 16) |
         (static_cast<std::uint32_t>(id[2]) << 8) | static_cast<std::uint32_t>(id[3]);
}
// A sensor ID as eight upper-case hexadecimal digits, byte 0 first ("0A1B2C3D").
std::string format_rql_id(const IdBytes& id);
// A sensor ID read as a big-endian unsigned 32-bit number, in decimal ("169552957" for 0A 1B 2C 3D).
std::string format_rql_id_decimal(const IdBytes& id);
// Bytes as upper-case hexadecimal pairs joined by single blanks ("05 00 FA FF").
std::string format_frame_hex(std::span<const std::uint8_t> bytes);

}  // namespace kestrane::rf
