#pragma once

// The one parse of a call's JSON text that both doors (the loopback bridge and the window's page bridge) share.
//
// It is strict where the record reader needs facts that a plain parse loses:
//   - A key given twice inside one object is kept: the object holds both members, in input order (the storage of
//     an ordered object is a list of members). `find` still gives the first; the record reader walks the members
//     in input order and refuses the repeat with "duplicate field `<key>`", and the argument reader refuses a
//     top-level argument name given twice with the argument error carrying the same reason.
//   - Nesting deeper than kMaxCallJsonDepth arrays or objects is refused while parsing, so that no later step
//     (copying, comparing, destroying) ever walks an unbounded depth.
//   - An array of at least 4096 items that are all scalars (numbers, texts, booleans, null) is kept compact, not as
//     that many JSON values: as a binary value of its bytes when every item is an integer 0..255 (a file's bytes),
//     else as a compact list (base/compact_list.h); either takes at most the size of the array's text. The readers
//     take such a value exactly as the array it stands for (base/json_reader.h); smaller arrays, and arrays holding
//     an array or object, stay arrays.
// Invalid JSON and trailing text are refused. The error is an English description for the door's refusal.
//
// The same parse reads the program's own JSON files (parse_json_text): with a smaller depth, a byte order mark
// refused, arrays kept as arrays, and the fault given as a kind and the byte where it lies, for a reader that names
// line and column.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::base {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused. Every record of the command interface is at most a few
// levels deep.
inline constexpr std::size_t kMaxCallJsonDepth = 256;

// Parses a whole text.
std::expected<Json, std::string> parse_call_json(std::string_view text);

// Parses a text that arrives in pieces (a request body read from a socket): `next_chunk` returns the next piece,
// valid until it is called again, and an empty view at the end. The pieces need not be kept once parsed.
// `total_size`, when the text's length is known beforehand (a body's Content-Length), lets a long string reserve
// its buffer once instead of growing it by doubling.
std::expected<Json, std::string> parse_call_json(const std::function<std::string_view()>& next_chunk,
                                                 std::optional<std::size_t> total_size = std::nullopt);

// What is wrong with a text that parse_json_text refuses.
enum class JsonTextFaultKind : std::uint8_t {
  EndOfText,         // the text ends where `expected` should follow
  Unexpected,        // a byte other than `expected`
  TrailingText,      // something other than white space after the value
  ControlCharacter,  // a byte below 0x20 inside a string
  InvalidEscape,
  LoneSurrogate,     // a \u escape of half a surrogate pair
  InvalidUtf8,       // a string that is not well-formed UTF-8; placed at its opening quotation mark
  InvalidNumber,     // a sign, fraction or exponent without digits
  NumberOutOfRange,  // a number beyond a double; placed at its last byte
  TooDeep,           // placed at the bracket that opens one level too many
};

// What the parse expected where a fault of kind EndOfText or Unexpected lies.
enum class JsonTextExpected : std::uint8_t {
  Nothing,
  Value,
  String,
  Escape,
  Key,
  Colon,
  CommaOrObjectEnd,
  CommaOrArrayEnd,
};

struct JsonTextFault {
  JsonTextFaultKind kind = JsonTextFaultKind::Unexpected;
  JsonTextExpected expected = JsonTextExpected::Nothing;
  std::size_t offset = 0;  // the byte concerned, counted from 0; the text's length for its end
};

struct JsonTextOptions {
  std::size_t max_depth = kMaxCallJsonDepth;
  bool skip_byte_order_mark = true;  // else a leading byte order mark is where a value was expected
  bool compact_arrays = true;        // long arrays of scalars kept compact, as described above
};

// Parses a whole text by `options`.
std::expected<Json, JsonTextFault> parse_json_text(std::string_view text, const JsonTextOptions& options);

// The first key that `object` holds more than once, in input order of its second appearance; none for a value that
// is no object or has no repeated key. The doors use it on a call's envelope (name, arguments, page).
std::optional<std::string> first_repeated_key(const Json& object);

}  // namespace kestrane::base
