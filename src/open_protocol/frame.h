#pragma once

// The byte level of Open Protocol: every message is one frame of ASCII text, a 20-character header and a payload,
// closed by one NUL byte that the length does not count.
//
//   positions  1-4 length   5-8 mid   9-11 revision   12 no-ack   13-14 station   15-16 spindle
//             17-18 sequence number   19 number of messages   20 message number   21.. payload   then NUL
//
// Here are the frame reader that cuts a connection's bytes into frames, the frame decoder and encoder, and the
// parsers and writers of single header and payload fields. Everything is a pure operation on bytes and texts: no
// I/O, no locks, no application state. Every failure is an error value, and a writer that fails writes nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "open_protocol/errors.h"

namespace kestrane::open_protocol {

inline constexpr std::size_t kOpenProtocolHeaderLength = 20;
// The largest frame length a frame may declare at all, and the largest the server sends.
inline constexpr std::size_t kOpenProtocolMaxFrameLength = 9999;
inline constexpr std::size_t kOpenProtocolMaxPayloadLength = kOpenProtocolMaxFrameLength - kOpenProtocolHeaderLength;

// One decoded or to-be-encoded header.
struct OpenProtocolHeader {
  std::size_t length = kOpenProtocolHeaderLength;  // header plus payload, without the NUL
  std::uint16_t mid = 0;
  std::uint16_t revision = 1;  // decoding stores 1 for a blank or zero field
  // Decoding always stores a value (1 for blanks); encoding writes blanks when absent.
  std::optional<std::uint8_t> station_id;
  std::optional<std::uint8_t> spindle_id;
  // Absent for blanks or zero.
  std::optional<std::uint8_t> sequence_number;
  std::optional<std::uint8_t> number_of_messages;
  std::optional<std::uint8_t> message_number;
  bool no_ack = false;

  bool operator==(const OpenProtocolHeader&) const = default;
};

struct OpenProtocolFrame {
  OpenProtocolHeader header;
  std::string payload;

  bool operator==(const OpenProtocolFrame&) const = default;
};

// Cuts the bytes received on one connection into frames. The buffer starts with room for one largest client frame
// and never holds more than two; a client frame declares 20 to 4096 characters. The reader never skips bad bytes:
// after a failure the bad frame's bytes stay at the front and every later take_frames reports the same error.
class OpenProtocolFrameReader {
 public:
  static constexpr std::size_t kMaxClientFrameLength = 4096;
  static constexpr std::size_t kInitialCapacity = kMaxClientFrameLength;
  static constexpr std::size_t kMaxBuffered = 2 * kMaxClientFrameLength;

  OpenProtocolFrameReader();

  // Adds one read's bytes. Refused with ReceiveBufferLimit, keeping the buffer as it was, when they would take the
  // buffered bytes above kMaxBuffered.
  std::expected<void, OpenProtocolCodecError> append(std::string_view bytes);

  // Every complete frame now buffered, oldest first (possibly none); the bytes of an incomplete frame stay for the
  // next read. On a failure the frames cut earlier in the same call are dropped with their bytes, and the error is
  // returned alone.
  std::expected<std::vector<OpenProtocolFrame>, OpenProtocolCodecError> take_frames();

  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// One frame's text without its NUL: the header parsed field by field and the payload checked and copied.
std::expected<OpenProtocolFrame, OpenProtocolCodecError> decode_open_protocol_frame(std::string_view text);

// The frame of `header` and `payload`: the length written from the payload (the header's own `length` is not read),
// the MID, the revision, the no-ack flag and the optional fields, then the payload and a NUL, payload + 21 bytes in
// all. The payload must hold no NUL (tested first) and ASCII only, and at most 9979 characters.
std::expected<std::string, OpenProtocolCodecError> encode_open_protocol_frame(const OpenProtocolHeader& header,
                                                                              std::string_view payload);

// The same frame written into `frame`, which holds 20 placeholder characters followed by the payload: the header is
// written over the placeholders and the NUL appended, so that a payload built in a kept buffer is never copied. On a
// failure `frame` is emptied.
std::expected<void, OpenProtocolCodecError> finish_open_protocol_frame(const OpenProtocolHeader& header,
                                                                       std::string& frame);

// Header field parsers; `name` is the field's name for the error.
// Every character a digit (else InvalidNumericHeaderField), at most 65535 (else HeaderFieldOutOfRange).
std::expected<std::uint16_t, OpenProtocolCodecError> parse_open_protocol_number(std::string_view characters,
                                                                                std::string_view name);
// Three blanks or zero: absent; else a number named "revision".
std::expected<std::optional<std::uint16_t>, OpenProtocolCodecError> parse_open_protocol_revision(
    std::string_view characters);
// Two blanks: 1; else two digits.
std::expected<std::uint8_t, OpenProtocolCodecError> parse_open_protocol_station_field(std::string_view characters,
                                                                                      std::string_view name);
// All blanks or zero: absent; else every character a digit, at most 255. The field's width is the size of
// `characters`.
std::expected<std::optional<std::uint8_t>, OpenProtocolCodecError> parse_open_protocol_optional_count(
    std::string_view characters, std::string_view name);
// No NUL anywhere (EmbeddedNul), then every byte below 0x80 (NonAsciiFrame).
std::expected<void, OpenProtocolCodecError> check_open_protocol_payload(std::string_view payload);

// Header field writer: `width` blanks when absent; 1 to 10^width − 1 in decimal with leading zeros; zero or more is
// HeaderFieldOutOfRange naming the field.
std::expected<std::string, OpenProtocolCodecError> encode_open_protocol_header_field(std::optional<std::uint64_t> value,
                                                                                     std::size_t width,
                                                                                     std::string_view name);

// Payload field writers. Each appends to `payload` the two-digit parameter number (1 to 99) and then the value in its
// fixed width; each failure names the payload field `name` and leaves `payload` as it was.
// Decimal, zero-padded; 10^width or more is FieldOutOfRange.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_number_field(std::string& payload,
                                                                                std::uint8_t parameter,
                                                                                std::uint64_t value, std::size_t width,
                                                                                std::string_view name);
// The value × 100 rounded half away from zero, in six digits. Negative, not a number, infinite, or a result of
// 1,000,000 or more is FieldOutOfRange.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_torque_field(std::string& payload,
                                                                                std::uint8_t parameter, double value,
                                                                                std::string_view name);
// The value rounded half away from zero, in five digits; absent is 00000. Negative, not a number, infinite, or a
// result of 100,000 or more is FieldOutOfRange.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_angle_field(std::string& payload,
                                                                               std::uint8_t parameter,
                                                                               std::optional<double> value,
                                                                               std::string_view name);
// Left-aligned, padded with blanks to `width`. A byte of 0x80 or above is NonAsciiField (tested first); more than
// `width` bytes or a NUL is FieldOutOfRange.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_text_field(std::string& payload,
                                                                              std::uint8_t parameter,
                                                                              std::string_view text, std::size_t width,
                                                                              std::string_view name);
// The 19 characters unchanged, when they have the form YYYY-MM-DD:HH:MM:SS (digits, "-" at positions 5 and 8, ":" at
// 11, 14 and 17; the calendar values are not checked); else InvalidNumericField naming "timestamp".
std::expected<void, OpenProtocolMessageError> encode_open_protocol_timestamp_field(std::string& payload,
                                                                                   std::uint8_t parameter,
                                                                                   std::string_view text);
// The plain decimal number.
void encode_open_protocol_status_field(std::string& payload, std::uint8_t parameter, std::uint8_t value);

// Value writers without a parameter number, appending to `out` and leaving it as it was on a failure.
// Decimal, zero-padded to `width`; 10^width or more is FieldOutOfRange naming the field.
std::expected<void, OpenProtocolMessageError> format_open_protocol_fixed_number(std::string& out, std::uint64_t value,
                                                                                std::size_t width,
                                                                                std::string_view name);
// Three digits for 1 to 999; 0 or above 999 is FieldOutOfRange naming "pset_id".
std::expected<void, OpenProtocolMessageError> encode_open_protocol_pset_id(std::string& out, std::uint64_t id);
// The timestamp check of encode_open_protocol_timestamp_field, and the text appended unchanged.
std::expected<void, OpenProtocolMessageError> append_open_protocol_timestamp(std::string& out, std::string_view text);

// The UTC calendar time of `milliseconds` since 1970-01-01T00:00:00Z as YYYY-MM-DD:HH:MM:SS, seconds truncated; an
// instant in the year 10000 or later gives "9999-12-31:23:59:59".
std::string format_open_protocol_timestamp(std::uint64_t milliseconds);

}  // namespace kestrane::open_protocol
