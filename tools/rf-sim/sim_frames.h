#pragma once

// The simulated receiver's own frame code: the bytes it writes (Ack, ToolInfo, TorqueSample, ToolError, Signal,
// DongleInfo) and the cutting of the host's byte stream into PAIR, ACK, START_WORK, STOP and LINK frames. It is
// written from the frame tables alone and shares nothing with the product's codec, so a fault in one is not
// mirrored by the other and the tests of the product's serial and RF code compare against an independent reading.
//
// Every frame is: type, payload length, payload, end code (type XOR 0xFF), checksum (sum modulo 256 of all bytes
// before it). Multi-byte numbers are little-endian.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::rfsim {

using Bytes = std::vector<std::uint8_t>;
using IdBytes = std::array<std::uint8_t, 4>;

// Host frame types.
inline constexpr std::uint8_t kPairType = 0x01;
inline constexpr std::uint8_t kHostAckType = 0x02;
inline constexpr std::uint8_t kStartWorkType = 0x04;
inline constexpr std::uint8_t kStopType = 0x05;
inline constexpr std::uint8_t kLinkType = 0x07;

// Receiver frame types.
inline constexpr std::uint8_t kAckType = 0x02;
inline constexpr std::uint8_t kToolInfoType = 0x03;
inline constexpr std::uint8_t kTorqueSampleType = 0x06;
inline constexpr std::uint8_t kToolErrorType = 0x09;
inline constexpr std::uint8_t kSignalType = 0x0C;
inline constexpr std::uint8_t kDongleInfoType = 0x0E;

// The second end code a Signal frame may carry besides its regular 0xF3.
inline constexpr std::uint8_t kSignalAlternateEndCode = 0xF6;

// The sum modulo 256 of `bytes`.
std::uint8_t checksum_of(std::span<const std::uint8_t> bytes);

// A whole frame of `type` around `payload` (at most 32 bytes), with the regular end code.
Bytes build_frame(std::uint8_t type, std::span<const std::uint8_t> payload);
// As `build_frame`, with an end code of the caller's choice (the checksum still covers it).
Bytes build_frame_with_end_code(std::uint8_t type, std::span<const std::uint8_t> payload, std::uint8_t end_code);

// One tool the simulated receiver knows.
struct SensorIdentity {
  IdBytes rql_id{};
  std::uint8_t type = 0;
  std::uint16_t ability = 0;  // rated capacity, newton metres
  std::uint8_t rf_channel = 0;

  bool operator==(const SensorIdentity&) const = default;
};

// The raw fields of one TorqueSample. The three torque channels keep their low 24 bits; `angle_tenths` is written
// with bit 15 inverted, as the receiver does.
struct SampleFields {
  std::uint32_t hydraulic_raw = 0;
  std::uint32_t impact_raw = 0;
  std::uint32_t static_raw = 0;
  std::int16_t angle_tenths = 0;
  std::uint8_t battery = 0;
  std::uint16_t instant_raw = 0;
  std::uint16_t angular_velocity = 0;
  std::uint16_t pulse = 0;
};

Bytes ack_frame(std::uint8_t command, std::uint8_t error);
// ToolInfo payload: ID, type, six bytes of zeros, ability, channel.
Bytes tool_info_frame(const SensorIdentity& sensor);
Bytes torque_sample_frame(const SampleFields& fields);
// ToolError with `status` first; `rest` fills bytes 1 to 20 (cut at 20, zero-padded).
Bytes tool_error_frame(std::uint8_t status, std::span<const std::uint8_t> rest);
Bytes signal_frame(std::uint8_t percent, std::uint8_t end_code);
Bytes dongle_info_frame(const IdBytes& firmware);

enum class HostFrameKind : std::uint8_t { Pair, Ack, StartWork, Stop, Link, Garbage };

// "PAIR", "ACK", "START_WORK", "STOP", "LINK", "garbage".
std::string_view host_frame_name(HostFrameKind kind);

struct HostChunk {
  HostFrameKind kind = HostFrameKind::Garbage;
  Bytes bytes;  // the whole frame, or the run of bytes that could not be read as one
};

// Cuts the host's byte stream into frames. A frame is taken only when its type is a host type, its length is that
// type's length, and its end code and checksum hold; otherwise its first byte is dropped and the search goes on
// from the next one. Consecutive dropped bytes come out as one Garbage chunk, placed where they stood. The bytes of
// an incomplete frame at the end wait for the next `feed`.
class HostFrameParser {
 public:
  void feed(std::span<const std::uint8_t> bytes, std::vector<HostChunk>& out);
  // Forgets a partial frame (the port went away).
  void reset() { buffer_.clear(); }

 private:
  Bytes buffer_;
};

// Hexadecimal text of bytes: upper-case pairs joined by single blanks ("05 00 FA FF").
std::string to_hex(std::span<const std::uint8_t> bytes);

// Reads hexadecimal bytes written as pairs, optionally separated by blanks or colons ("0A1B2C3D", "0A:1B 2C").
// Fails with a text naming the input.
std::expected<Bytes, std::string> parse_hex_bytes(std::string_view text);

}  // namespace kestrane::rfsim
