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

#include <cstddef>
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

// The first key that `object` holds more than once, in input order of its second appearance; none for a value that
// is no object or has no repeated key. The doors use it on a call's envelope (name, arguments, page).
std::optional<std::string> first_repeated_key(const Json& object);

}  // namespace kestrane::base
