#pragma once

#include <string>
#include <string_view>

namespace kestrane::core {

// `text` as a double-quoted string for error and diagnostic texts, so that a value with blanks, quotes or line
// breaks is still readable and unambiguous. Escapes: \" and \\; \t, \r, \n and \0; every other control character
// (U+0001 to U+001F, U+007F, U+0080 to U+009F) as \u{hex} in lower-case hex without leading zeros, e.g. \u{1b}.
// A byte that is not part of valid UTF-8 is written as \x followed by two lower-case hex digits, so the result is
// always valid UTF-8. Every other character is copied unchanged.
std::string quoted_text(std::string_view text);

}  // namespace kestrane::core
