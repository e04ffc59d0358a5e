#pragma once

#include <cstddef>
#include <string_view>

namespace kestrane::core {

// Removes leading and trailing white space from UTF-8 text and returns the view of what remains (a view into
// `text`). White space is every character with the Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. This is the trim that every name,
// token and typed text goes through, so a user who pastes a value with a no-break space or an ideographic space
// around it gets the same result as with plain blanks. Bytes that are not valid UTF-8 are never white space; the
// function never fails and never reads outside `text`.
std::string_view trim_white_space(std::string_view text);

// Length in bytes of the white space character (as above) that `text` starts with, or 0 when it starts with
// anything else or is empty. For splitting typed text at white space.
std::size_t leading_white_space_length(std::string_view text);

}  // namespace kestrane::core
