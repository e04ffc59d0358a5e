#pragma once

// The errors of the Open Protocol codec and message layer. The frame level (reader, decoder, encoder, header fields)
// reports an OpenProtocolCodecError; the message level (requests, payload fields, messages) reports an
// OpenProtocolMessageError, which is either one of its own kinds or a wrapped codec error. Both share one kind
// numbering and one table of texts (errors.cpp), which the session shows as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane::open_protocol {

// The kinds, numbered as the protocol's error list numbers them: 0 to 8 are frame-level, 9 to 14 message-level.
enum class OpenProtocolErrorKind : std::uint8_t {
  ReceiveBufferLimit = 0,
  InvalidLength = 1,              // carries the length
  LengthMismatch = 2,             // carries the declared and the actual length
  InvalidNumericHeaderField = 3,  // carries the header field's name
  InvalidHeaderFlag = 4,          // carries the header field's name
  HeaderFieldOutOfRange = 5,      // carries the header field's name
  NonAsciiFrame = 6,
  EmbeddedNul = 7,
  MissingTerminator = 8,
  UnsupportedMid = 9,        // carries the MID
  UnsupportedRevision = 10,  // carries the MID and the revision
  InvalidPayload = 11,       // carries the MID
  InvalidNumericField = 12,  // carries the payload field's name
  FieldOutOfRange = 13,      // carries the payload field's name
  NonAsciiField = 14,        // carries the payload field's name
};

inline constexpr std::size_t kOpenProtocolErrorKindCount = 15;

// A frame-level failure (kinds 0 to 8). Field names are the codec's own literals, so the view never dangles.
struct OpenProtocolCodecError {
  OpenProtocolErrorKind kind = OpenProtocolErrorKind::ReceiveBufferLimit;
  std::size_t length = 0;  // InvalidLength: the length; LengthMismatch: the declared length
  std::size_t actual = 0;  // LengthMismatch: the actual length
  std::string_view field;  // kinds 3 to 5

  std::string text() const;
  bool operator==(const OpenProtocolCodecError&) const = default;
};

OpenProtocolCodecError open_protocol_invalid_length(std::size_t length);
OpenProtocolCodecError open_protocol_length_mismatch(std::size_t declared, std::size_t actual);
OpenProtocolCodecError open_protocol_header_error(OpenProtocolErrorKind kind, std::string_view field);
OpenProtocolCodecError open_protocol_codec_error(OpenProtocolErrorKind kind);

// A message-level failure: one of kinds 9 to 14, or a wrapped codec error (kinds 0 to 8, kept in `codec`), shown with
// the wrapped error's text.
struct OpenProtocolMessageError {
  OpenProtocolErrorKind kind = OpenProtocolErrorKind::UnsupportedMid;
  std::uint16_t mid = 0;       // kinds 9 to 11
  std::uint16_t revision = 0;  // kind 10
  std::string_view field;      // kinds 12 to 14: a payload field's name, a literal of the message tables
  OpenProtocolCodecError codec;

  OpenProtocolMessageError() = default;
  // Wraps a codec error. Implicit, so that a codec step's error can be returned where a message error is expected.
  OpenProtocolMessageError(const OpenProtocolCodecError& wrapped)  // NOLINT(google-explicit-constructor)
      : kind(wrapped.kind), codec(wrapped) {}

  static OpenProtocolMessageError unsupported_mid(std::uint16_t mid);
  static OpenProtocolMessageError unsupported_revision(std::uint16_t mid, std::uint16_t revision);
  static OpenProtocolMessageError invalid_payload(std::uint16_t mid);
  // Kinds 12 to 14.
  static OpenProtocolMessageError field_error(OpenProtocolErrorKind kind, std::string_view field);

  bool wraps_codec_error() const { return static_cast<std::size_t>(kind) <= 8; }
  std::string text() const;
  bool operator==(const OpenProtocolMessageError&) const = default;
};

}  // namespace kestrane::open_protocol
