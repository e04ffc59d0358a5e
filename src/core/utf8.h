#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::core {

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF; surrogates are the caller's to refuse).
void append_utf8(std::uint32_t code, std::string& out);

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when its first byte does not
// start one. Overlong forms, surrogates and values above U+10FFFF are not well-formed.
std::size_t utf8_sequence_length(std::string_view text);

// The offset of the first byte of `text` that does not begin a well-formed UTF-8 sequence, or none when the whole
// text is valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace kestrane::core
