#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrane::datamove {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). The error names the byte offset
// of the first sequence that is not valid.
std::expected<std::u32string, std::string> decode_utf8(std::string_view bytes);

// True for a code point of the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

}  // namespace kestrane::datamove
