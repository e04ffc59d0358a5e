/*
 * Turns the receiver's byte stream into decoded frames or protocol errors, builds the host's
 * frames, and converts ids, bytes and errors to and from text. Incoming bytes gather in the
 * caller's buffer, where the parser cuts them into frames by type and length alone; `judge_frame`
 * then checks each complete frame, and `decode_payload` reads fields at fixed offsets, relying on
 * those checks. Outgoing payloads go through `build_frame`, which adds everything around them.
 */
#include "rf/frame_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/hex_text.h"
#include "core/white_space.h"

namespace kestrane::rf {
namespace {

// Payload length of each receiver frame type; kNotReceiverType for a byte that is no receiver frame type.
constexpr std::uint8_t kNotReceiverType = 0xFF;
// Indexed by the raw type byte, so a lookup needs no bounds check. The marker 0xFF cannot be
// mistaken for a payload length, as the longest one listed is 21.
constexpr std::array<std::uint8_t, 256> kReceiverPayloadLength = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotReceiverType);
  table[kAckFrameType] = 2;
  table[kToolInfoFrameType] = 14;
  table[kTorqueSampleFrameType] = 18;
  table[kToolErrorFrameType] = 21;
  table[kSignalFrameType] = 1;
  table[kDongleInfoFrameType] = 4;
  return table;
}();

// A Signal frame is also accepted with this end code in place of 0xF3.
constexpr std::uint8_t kSignalAlternateEndCode = 0xF6;

constexpr std::uint8_t kPairMinimumChannel = 3;
constexpr std::uint8_t kPairMaximumChannel = 62;

constexpr std::string_view kHostIdError = "Host ID must contain four hexadecimal bytes.";

// Sums in a wider type and keeps the low eight bits: 02 02 01 00 FD adds up to 0x102 and gives 02.
std::uint8_t byte_sum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

// Assembled byte by byte, so neither the alignment of `p` nor the byte order of the machine
// matters. The caller guarantees that both bytes exist.
std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read_u24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}

// Builds a host frame: type, length, payload, end code, checksum.
std::vector<std::uint8_t> build_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + 4);
  frame.push_back(type);
  // The cast would wrap above 255 bytes; the encoders below pass at most six.
  frame.push_back(static_cast<std::uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<std::uint8_t>(type ^ 0xFF));
  // The sum is taken before `push_back` appends, so it covers the end code but not the checksum
  // itself.
  frame.push_back(byte_sum(frame));
  return frame;
}

// Needs a receiver frame type and exactly that type's payload length behind `p`, because no offset
// is checked here. DongleInfo is handled by the default case, so a new frame type without its own
// case would be decoded as firmware bytes.
ReceiverFrame decode_payload(std::uint8_t type, const std::uint8_t* p) {
  switch (type) {
    case kAckFrameType:
      return Ack{.command = p[0], .error = p[1]};
    case kToolInfoFrameType: {
      ToolInfo info;
      std::copy_n(p, info.payload.size(), info.payload.begin());
      std::copy_n(p, info.rql_id.size(), info.rql_id.begin());
      info.type = p[4];
      info.model = receiver_model_name(info.type);
      info.ability = read_u16(p + 11);
      info.rf_channel = p[13];
      return info;
    }
    case kTorqueSampleFrameType:
      // The initialisers must follow the member order of TorqueSample, so the offsets jump about;
      // together they cover all 18 payload bytes. For the angle, raw 0x8064 is 32868 and gives
      // 100, and the full raw range fits the signed 16-bit result.
      return TorqueSample{
          .static_raw = read_u24(p + 6),
          .hydraulic_raw = read_u24(p),
          .impact_raw = read_u24(p + 3),
          // The angle travels with its sign bit inverted: raw 0x8000 is 0, so the value is raw minus 32768.
          .angle_tenths = static_cast<std::int16_t>(static_cast<std::int32_t>(read_u16(p + 9)) - 32768),
          .instant_raw = read_u16(p + 12),
          .angular_velocity = read_u16(p + 14),
          .pulse = read_u16(p + 16),
          .battery = p[11],
      };
    case kToolErrorFrameType: {
      ToolError error;
      std::copy_n(p, error.payload.size(), error.payload.begin());
      return error;
    }
    case kSignalFrameType:
      return Signal{.percent = p[0]};
    default: {
      DongleInfo info;
      std::copy_n(p, info.firmware.size(), info.firmware.begin());
      return info;
    }
  }
}

// Judges one complete frame with a receiver type and a length of at most 32 (`frame` holds exactly its bytes).
ParsedItem judge_frame(std::span<const std::uint8_t> frame) {
  const std::uint8_t type = frame[0];
  const std::uint8_t length = frame[1];
  // Tested ahead of the end code and checksum, so a TorqueSample of the wrong length is reported
  // by its length even when those bytes are wrong too. Other types have their length compared only
  // after the checksum.
  if (type == kTorqueSampleFrameType && length != kReceiverPayloadLength[type]) {
    return RfProtocolError(UnsupportedStaticTorqueLength{.length = length});
  }
  // Type and length take two bytes, so the end code stands at `length + 2`: for an Ack with length
  // 2 that is index 4, with the checksum at index 5.
  const std::uint8_t end_code = frame[length + 2];
  const auto expected_end_code = static_cast<std::uint8_t>(type ^ 0xFF);
  if (end_code != expected_end_code && !(type == kSignalFrameType && end_code == kSignalAlternateEndCode)) {
    return RfProtocolError(InvalidEndCode{.expected = expected_end_code, .actual = end_code});
  }
  // Covers the end code as received, so a Signal ending in 0xF6 needs a checksum computed with
  // 0xF6, not 0xF3.
  const std::uint8_t sum = byte_sum(frame.first(length + 3));
  if (sum != frame[length + 3]) {
    return RfProtocolError(InvalidChecksum{.expected = sum, .actual = frame[length + 3]});
  }
  // Must come before any payload access: in a ToolError of length 0, `payload[0]` would be the end
  // code.
  if (length != kReceiverPayloadLength[type]) return RfProtocolError(UnsupportedCommand{.type = type});
  const std::uint8_t* payload = frame.data() + 2;
  if (type == kToolErrorFrameType) {
    // Only the verdict counts here; the codes are dropped, and the decoded ToolError keeps the raw
    // status byte.
    auto codes = decode_tool_status_bits(payload[0]);
    if (!codes) return codes.error();
  }
  return decode_payload(type, payload);
}

// The value of one host ID token (an optional '+', then hexadecimal digits worth at most 0xFF), or nothing.
std::optional<std::uint8_t> parse_host_id_token(std::string_view token) {
  // Removes a single sign, so "+0A" is 10, while "+" alone fails the empty test and "++1" fails at
  // its second sign.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  // Cannot overflow however long the token is, since the early return below keeps it at no more
  // than 0xFF * 16 + 15 = 4095. "000F" gives 15; "100" is refused at its third digit.
  unsigned value = 0;
  for (char c : token) {
    const int digit = core::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFF) return std::nullopt;  // leading zeros never push the value up, so any excess is final
  }
  return static_cast<std::uint8_t>(value);
}

// Merges lambdas into one overload set for `std::visit`. A variant alternative that no lambda
// accepts is a compile error, so a new protocol error cannot be left without a text.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// Doubled braces print as single ones, and fmt writes `uint8_t` values as numbers rather than
// characters.
std::string describe_protocol_error(const RfProtocolError& error) {
  return std::visit(
      Overloaded{
          [](const PacketTooShort&) { return std::string("PacketTooShort"); },
          [](const InvalidLength& e) {
            return fmt::format("InvalidLength {{ expected_total: {}, actual_total: {} }}", e.expected_total,
                               e.actual_total);
          },
          [](const InvalidEndCode& e) {
            return fmt::format("InvalidEndCode {{ expected: {}, actual: {} }}", e.expected, e.actual);
          },
          [](const InvalidChecksum& e) {
            return fmt::format("InvalidChecksum {{ expected: {}, actual: {} }}", e.expected, e.actual);
          },
          [](const UnsupportedCommand& e) { return fmt::format("UnsupportedCommand({})", e.type); },
          [](const UnsupportedStaticTorqueLength& e) {
            return fmt::format("UnsupportedStaticTorqueLength({})", e.length);
          },
          [](const UnknownToolErrorBits& e) { return fmt::format("UnknownToolErrorBits {{ bits: {} }}", e.bits); },
          [](const PairingChannelOutOfRange& e) { return fmt::format("PairingChannelOutOfRange({})", e.channel); },
      },
      error);
}

RfFailure protocol_failure(const RfProtocolError& error) {
  // This is the only error the encoders below return; it keeps a kind of its own so that callers
  // can tell a refused channel from `Unavailable`.
  if (std::holds_alternative<PairingChannelOutOfRange>(error)) {
    RfFailure refused = rf_failure(RfErrorKind::PairingChannelOutOfRange);
    refused.cause = describe_protocol_error(error);
    return refused;
  }
  return rf_failure(RfErrorKind::Unavailable, describe_protocol_error(error));
}

void parse_receiver_frames_into(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes,
                                std::vector<ParsedItem>& out) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  // Taken after the insert, which may reallocate. The buffer then stays unchanged until the erase
  // at the end, so the pointer holds for the whole loop.
  const std::uint8_t* data = buffer.data();
  const std::size_t size = buffer.size();
  std::size_t start = 0;
  // Type and length are both needed to judge a start, so a lone last byte waits for the next call.
  while (size - start >= 2) {
    const std::uint8_t type = data[start];
    const std::uint8_t length = data[start + 1];
    // Only one byte is skipped because the supposed length may itself be the type of the real
    // frame: in 00 0C 01 the 00 goes and 0C 01 opens a Signal.
    if (kReceiverPayloadLength[type] == kNotReceiverType || length > kMaxPayloadLength) {
      ++start;  // cannot start a frame: resynchronise on the next byte
      continue;
    }
    // An Ack of length 2 needs 6 bytes; with 5 present the loop stops and `start` stays on its
    // type byte, so the next call judges it afresh.
    const std::size_t total = std::size_t{length} + 4;
    if (size - start < total) break;  // the rest of this frame has not arrived yet
    out.push_back(judge_frame(std::span<const std::uint8_t>(data + start, total)));
    // Moves past the whole frame even when it was judged an error, so its payload is not searched
    // for another start.
    start += total;
  }
  if (start > 0) buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
}

std::vector<ParsedItem> parse_receiver_frames(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes) {
  std::vector<ParsedItem> items;
  parse_receiver_frames_into(buffer, bytes, items);
  return items;
}

std::expected<std::vector<std::uint8_t>, RfProtocolError> encode_pair_frame(const IdBytes& host_id,
                                                                            std::uint8_t channel) {
  // Both limits are themselves accepted: 3 and 62 pass, 2 and 63 are refused before a frame is
  // built.
  if (channel < kPairMinimumChannel || channel > kPairMaximumChannel) {
    return std::unexpected(RfProtocolError(PairingChannelOutOfRange{.channel = channel}));
  }
  const std::array<std::uint8_t, 5> payload = {host_id[0], host_id[1], host_id[2], host_id[3], channel};
  return build_frame(kPairCommand, payload);
}

std::vector<std::uint8_t> encode_ack_frame() {
  const std::array<std::uint8_t, 2> payload = {0x01, 0x00};
  return build_frame(kAckCommand, payload);
}

std::vector<std::uint8_t> encode_start_work_frame(const IdBytes& sensor_id, std::uint8_t channel, std::uint8_t mode) {
  const std::array<std::uint8_t, 6> payload = {sensor_id[0], sensor_id[1], sensor_id[2], sensor_id[3], channel, mode};
  return build_frame(kStartWorkCommand, payload);
}

std::vector<std::uint8_t> encode_stop_frame() {
  return build_frame(kStopCommand, {});
}

std::vector<std::uint8_t> encode_link_frame(const IdBytes& identity) {
  return build_frame(kLinkCommand, identity);
}

std::expected<std::vector<std::uint8_t>, RfProtocolError> decode_tool_status_bits(std::uint8_t status) {
  // Decided first, so a status mixing bit 7 with known bits yields no codes: 0x81 gives the error,
  // not code 0.
  if ((status & 0x80) != 0) {
    return std::unexpected(RfProtocolError(UnknownToolErrorBits{.bits = static_cast<std::uint8_t>(status & 0x80)}));
  }
  std::vector<std::uint8_t> codes;
  // The code is the bit's position, so 0x05 gives codes 0 and 2.
  for (std::uint8_t bit = 0; bit < 7; ++bit) {
    if ((status & (1u << bit)) != 0) codes.push_back(bit);
  }
  return codes;
}

std::string_view tool_fault_code_name(std::uint8_t code) {
  // The position in this list is the fault code, and so the bit number from
  // `decode_tool_status_bits`; reordering would rename faults. The views refer to literals and
  // stay valid.
  static constexpr std::array<std::string_view, 7> kNames = {
      "low_battery",      "torque_overload",      "zero_drift",           "strain_gauge_damage",
      "gyroscope_damage", "accelerometer_damage", "calibration_due_5000",
  };
  return code < kNames.size() ? kNames[code] : std::string_view();
}

std::string_view receiver_model_name(std::uint8_t type) {
  // Several type bytes share a name, so the type cannot be recovered from the model text.
  switch (type) {
    case 1:
    case 13:
      return "RQLA";
    case 2:
      return "RVQ";
    case 3:
      return "RVJ";
    case 4:
      return "RVK";
    case 5:
      return "RVM";
    case 11:
    case 16:
      return "RQLB";
    case 12:
    case 15:
      return "RQLC";
    case 14:
      return "RQLD";
    case 17:
      return "RQLE";
    case 18:
      return "RQLF";
    case 19:
      return "RQLG";
    case 22:
      return "RVN/QVX";
    default:
      return "Unknown";
  }
}

std::expected<IdBytes, RfFailure> parse_host_id(std::string_view text) {
  const auto refused = [] {
    RfFailure failure = rf_failure(RfErrorKind::HostIdInvalid);
    failure.cause = std::string(kHostIdError);
    return std::unexpected(std::move(failure));
  };
  std::string_view rest = core::trim_white_space(text);
  IdBytes id{};
  std::size_t count = 0;
  // Each pass takes one token and the separator after it; the trimmed text never ends in white space, so only a
  // trailing ':' leaves an empty last token behind.
  while (true) {
    std::size_t end = 0;
    std::size_t separator_length = 0;
    // Stops at the first separator, so "1::2:3" has an empty second token, which is refused rather
    // than skipped.
    while (end < rest.size()) {
      if (rest[end] == ':') {
        separator_length = 1;
        break;
      }
      separator_length = core::leading_white_space_length(rest.substr(end));
      if (separator_length > 0) break;
      ++end;
    }
    const auto value = parse_host_id_token(rest.substr(0, end));
    // The count test refuses a fifth token before it could be written past the end of `id`. Empty
    // text fails here too, as its first token is empty.
    if (!value || count == id.size()) return refused();
    id[count++] = *value;
    // Reaching the end means that no separator stopped the scan. After a trailing ':' `end` is one
    // short, so another pass follows and meets the empty token.
    if (end == rest.size()) break;
    rest.remove_prefix(end + separator_length);
  }
  // Catches too few tokens, such as "1:2:3".
  if (count != id.size()) return refused();
  return id;
}

std::string format_rql_id(const IdBytes& id) {
  // Two digits per byte keep leading zeros, so the text has a fixed width of eight.
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", id[0], id[1], id[2], id[3]);
}

std::string format_rql_id_decimal(const IdBytes& id) {
  // Unlike the hexadecimal form this drops leading zeros: 00 00 00 0A becomes "10".
  return std::to_string(rql_id_value(id));
}

std::string format_frame_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    // The blank goes before every pair but the first, so none trails and no bytes give an empty
    // text.
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace kestrane::rf
