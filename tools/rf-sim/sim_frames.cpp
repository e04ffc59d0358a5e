/*
 * Builds the receiver's frames from field values, finds host frames in a stream of bytes, and
 * converts bytes to and from hexadecimal text. The builders lay out a payload and pass it,
 * directly or through build_frame, to build_frame_with_end_code, which adds the header, end code
 * and checksum. In the other direction, feed uses the length table and the same checksum_of to
 * accept frames or drop bytes. The parser's buffer is the one state kept between calls.
 */
#include "rf-sim/sim_frames.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kestrane::rfsim {
namespace {

constexpr std::size_t kMaxPayload = 32;

// The payload length of each host frame type; -1 for a byte that is no host frame type.
int host_payload_length(std::uint8_t type) {
  switch (type) {
    case kPairType:
      return 5;
    case kHostAckType:
      return 2;
    case kStartWorkType:
      return 6;
    case kStopType:
      return 0;
    case kLinkType:
      return 4;
    default:
      return -1;
  }
}

HostFrameKind host_kind(std::uint8_t type) {
  switch (type) {
    case kPairType:
      return HostFrameKind::Pair;
    case kHostAckType:
      return HostFrameKind::Ack;
    case kStartWorkType:
      return HostFrameKind::StartWork;
    case kStopType:
      return HostFrameKind::Stop;
    case kLinkType:
      return HostFrameKind::Link;
    default:
      return HostFrameKind::Garbage;
  }
}

void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Bits 24 to 31 are dropped: 0x01234567 goes out as 67 45 23.
void put_u24(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 16) & 0xFF));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint8_t checksum_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0U) & 0xFFU);
}

Bytes build_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  return build_frame_with_end_code(type, payload, static_cast<std::uint8_t>(type ^ 0xFFU));
}

Bytes build_frame_with_end_code(std::uint8_t type, std::span<const std::uint8_t> payload, std::uint8_t end_code) {
  // A longer payload is cut without an error. The length byte gives the cut length, so the frame
  // still parses: 40 bytes go out as 32.
  const std::size_t length = std::min(payload.size(), kMaxPayload);
  Bytes frame;
  frame.reserve(length + 4);
  frame.push_back(type);
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
  frame.push_back(end_code);
  // The argument is worked out before the byte is appended, so the sum covers type, length,
  // payload and end code but not itself. For 05 00 FA it is 0xFF.
  frame.push_back(checksum_of(frame));
  return frame;
}

Bytes ack_frame(std::uint8_t command, std::uint8_t error) {
  const std::array<std::uint8_t, 2> payload{command, error};
  return build_frame(kAckType, payload);
}

Bytes tool_info_frame(const SensorIdentity& sensor) {
  Bytes payload(sensor.rql_id.begin(), sensor.rql_id.end());
  payload.push_back(sensor.type);
  payload.insert(payload.end(), 6, 0);
  put_u16(payload, sensor.ability);
  payload.push_back(sensor.rf_channel);
  return build_frame(kToolInfoType, payload);
}

Bytes torque_sample_frame(const SampleFields& fields) {
  Bytes payload;
  // Three 3-byte torques, the 2-byte angle, the battery byte and three more 2-byte fields make 18.
  // With the 4 bytes around them a sample is 22 bytes.
  payload.reserve(18);
  put_u24(payload, fields.hydraulic_raw);
  put_u24(payload, fields.impact_raw);
  put_u24(payload, fields.static_raw);
  // Flipping bit 15 maps the signed range onto rising unsigned values: -32768 becomes 0x0000, -1
  // becomes 0x7FFF and 0 becomes 0x8000.
  put_u16(payload, static_cast<std::uint16_t>(static_cast<std::uint16_t>(fields.angle_tenths) ^ 0x8000U));
  payload.push_back(fields.battery);
  put_u16(payload, fields.instant_raw);
  put_u16(payload, fields.angular_velocity);
  put_u16(payload, fields.pulse);
  return build_frame(kTorqueSampleType, payload);
}

Bytes tool_error_frame(std::uint8_t status, std::span<const std::uint8_t> rest) {
  Bytes payload(21, 0);
  payload[0] = status;
  std::copy_n(rest.begin(), std::min<std::size_t>(rest.size(), 20), payload.begin() + 1);
  return build_frame(kToolErrorType, payload);
}

Bytes signal_frame(std::uint8_t percent, std::uint8_t end_code) {
  const std::array<std::uint8_t, 1> payload{percent};
  return build_frame_with_end_code(kSignalType, payload, end_code);
}

Bytes dongle_info_frame(const IdBytes& firmware) {
  return build_frame(kDongleInfoType, firmware);
}

std::string_view host_frame_name(HostFrameKind kind) {
  switch (kind) {
    case HostFrameKind::Pair:
      return "PAIR";
    case HostFrameKind::Ack:
      return "ACK";
    case HostFrameKind::StartWork:
      return "START_WORK";
    case HostFrameKind::Stop:
      return "STOP";
    case HostFrameKind::Link:
      return "LINK";
    case HostFrameKind::Garbage:
      break;
  }
  return "garbage";
}

void HostFrameParser::feed(std::span<const std::uint8_t> bytes, std::vector<HostChunk>& out) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  Bytes garbage;
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    const std::uint8_t type = buffer_[pos];
    const int length = host_payload_length(type);
    // A wrong length byte rules the frame out at once. Without this test a stray 0x01 would hold
    // the stream back until 9 bytes had come in.
    if (length >= 0 && pos + 1 < buffer_.size() && buffer_[pos + 1] != length) {
      garbage.push_back(buffer_[pos++]);
      continue;
    }
    if (length < 0) {
      garbage.push_back(buffer_[pos++]);
      continue;
    }
    const std::size_t total = static_cast<std::size_t>(length) + 4;
    if (buffer_.size() - pos < total) break;  // the rest has not arrived yet
    const std::span<const std::uint8_t> frame(buffer_.data() + pos, total);
    const bool end_code_ok = frame[total - 2] == static_cast<std::uint8_t>(type ^ 0xFFU);
    const bool checksum_ok = frame[total - 1] == checksum_of(frame.first(total - 1));
    if (!end_code_ok || !checksum_ok) {
      // Just one byte is dropped, since a real frame may begin inside the rejected bytes.
      garbage.push_back(buffer_[pos++]);
      continue;
    }
    // The garbage stood before this frame, so it goes out first; the exchange leaves the run empty
    // for the next one.
    if (!garbage.empty()) out.push_back({HostFrameKind::Garbage, std::exchange(garbage, {})});
    out.push_back({host_kind(type), Bytes(frame.begin(), frame.end())});
    pos += total;
  }
  // A run of garbage is not held over, so one that spans two calls comes out as two chunks.
  if (!garbage.empty()) out.push_back({HostFrameKind::Garbage, std::move(garbage)});
  // Erasing waits until the loop is over because `frame` points into the buffer. What is left is a
  // partial frame, now at the front for the next call.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::expected<Bytes, std::string> parse_hex_bytes(std::string_view text) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == ':') {
      ++i;
      continue;
    }
    const int high = hex_digit(c);
    // Both digits of a pair must stand together, so "A B" and a single trailing digit fail, while
    // empty text gives an empty result.
    const int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      return std::unexpected("not hexadecimal bytes: \"" + std::string(text) + "\"");
    }
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace kestrane::rfsim
