/*
 * Turns error kinds and the values they carry into the message texts, and builds the two error
 * structs from those values. The texts sit in one table indexed by the kind's number, and both
 * text() methods format from it through one shared function. A message error that wraps a codec
 * error hands the formatting to the wrapped one. The error objects hold only the kind and raw
 * values, so a text is built when somebody asks for it.
 */
#include "open_protocol/errors.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace kestrane::open_protocol {
namespace {

using enum OpenProtocolErrorKind;

struct ErrorRow {
  OpenProtocolErrorKind kind;
  // In fmt's syntax with the named fields {length}, {actual}, {field}, {mid} and {revision}. A MID is shown as four
  // digits (0061), a length and a revision as plain numbers.
  std::string_view text;
};

// The array size is the kind count, so a row left off the end is filled with kind 0. That differs
// from its index, and the order check below rejects it.
constexpr std::array<ErrorRow, kOpenProtocolErrorKindCount> kErrorRows{{
    {ReceiveBufferLimit, "Open Protocol receive buffer limit exceeded"},
    {InvalidLength, "invalid Open Protocol length: {length}"},
    {LengthMismatch, "Open Protocol length mismatch: declared {length}, actual {actual}"},
    {InvalidNumericHeaderField, "invalid numeric header field: {field}"},
    {InvalidHeaderFlag, "invalid header flag: {field}"},
    {HeaderFieldOutOfRange, "header field out of range: {field}"},
    {NonAsciiFrame, "Open Protocol frame must contain ASCII only"},
    {EmbeddedNul, "Open Protocol payload contains an embedded NUL"},
    {MissingTerminator, "Open Protocol frame is missing its NUL terminator"},
    {UnsupportedMid, "unsupported Open Protocol MID: {mid:04}"},
    {UnsupportedRevision, "unsupported revision {revision} for MID {mid:04}"},
    {InvalidPayload, "invalid payload for MID {mid:04}"},
    {InvalidNumericField, "invalid numeric field: {field}"},
    {FieldOutOfRange, "field out of range: {field}"},
    {NonAsciiField, "field must contain ASCII only: {field}"},
}};

// Row i is the row of kind i: a table that leaves a kind out or lists one out of place does not compile.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kErrorRows.size(); ++i) {
    if (static_cast<std::size_t>(kErrorRows[i].kind) != i) return false;
  }
  return true;
}
// error_text takes the row straight from the kind's number without searching, so a misplaced row
// would show the wrong text.
static_assert(rows_in_kind_order());

// Every named value is passed for every kind; fmt ignores those that a text does not use. For
// example, UnsupportedRevision with mid 61 and revision 7 gives "unsupported revision 7 for MID
// 0061". A kind number outside the table makes at() throw.
std::string error_text(OpenProtocolErrorKind kind, std::size_t length, std::size_t actual, std::string_view field,
                       std::uint16_t mid, std::uint16_t revision) {
  return fmt::format(fmt::runtime(kErrorRows.at(static_cast<std::size_t>(kind)).text), fmt::arg("length", length),
                     fmt::arg("actual", actual), fmt::arg("field", field), fmt::arg("mid", mid),
                     fmt::arg("revision", revision));
}

}  // namespace

// The zeros stand for the MID and revision, which no frame-level text mentions.
std::string OpenProtocolCodecError::text() const {
  return error_text(kind, length, actual, field, 0, 0);
}

OpenProtocolCodecError open_protocol_invalid_length(std::size_t length) {
  return OpenProtocolCodecError{.kind = InvalidLength, .length = length};
}

OpenProtocolCodecError open_protocol_length_mismatch(std::size_t declared, std::size_t actual) {
  return OpenProtocolCodecError{.kind = LengthMismatch, .length = declared, .actual = actual};
}

OpenProtocolCodecError open_protocol_header_error(OpenProtocolErrorKind kind, std::string_view field) {
  return OpenProtocolCodecError{.kind = kind, .field = field};
}

OpenProtocolCodecError open_protocol_codec_error(OpenProtocolErrorKind kind) {
  return OpenProtocolCodecError{.kind = kind};
}

OpenProtocolMessageError OpenProtocolMessageError::unsupported_mid(std::uint16_t mid) {
  OpenProtocolMessageError error;
  error.kind = UnsupportedMid;
  error.mid = mid;
  return error;
}

OpenProtocolMessageError OpenProtocolMessageError::unsupported_revision(std::uint16_t mid, std::uint16_t revision) {
  OpenProtocolMessageError error;
  error.kind = UnsupportedRevision;
  error.mid = mid;
  error.revision = revision;
  return error;
}

OpenProtocolMessageError OpenProtocolMessageError::invalid_payload(std::uint16_t mid) {
  OpenProtocolMessageError error;
  error.kind = InvalidPayload;
  error.mid = mid;
  return error;
}

// The kind is not checked here. One of 8 or below would make text() read the default codec member
// instead of this field.
OpenProtocolMessageError OpenProtocolMessageError::field_error(OpenProtocolErrorKind kind, std::string_view field) {
  OpenProtocolMessageError error;
  error.kind = kind;
  error.field = field;
  return error;
}

// The wrapped error must format itself, because the length and actual values exist only in
// `codec`; the message-level texts use neither, hence the zeros.
std::string OpenProtocolMessageError::text() const {
  if (wraps_codec_error()) return codec.text();
  return error_text(kind, 0, 0, field, mid, revision);
}

}  // namespace kestrane::open_protocol
