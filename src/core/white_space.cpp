#include "core/white_space.h"

#include <array>

namespace kestrane::core {
namespace {

// The UTF-8 encodings of the White_Space characters beyond ASCII. Every one starts with a lead byte (never a
// continuation byte), so a match at either end of the text is also what a decoder reading from the start would
// see there, whatever invalid bytes come before or after it.
constexpr std::array<std::string_view, 19> kMultiByteSpaces = {
    "\xC2\x85",      // U+0085 NEXT LINE
    "\xC2\xA0",      // U+00A0 NO-BREAK SPACE
    "\xE1\x9A\x80",  // U+1680 OGHAM SPACE MARK
    "\xE2\x80\x80",  // U+2000 .. U+200A, the typographic spaces
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8",  // U+2028 LINE SEPARATOR
    "\xE2\x80\xA9",  // U+2029 PARAGRAPH SEPARATOR
    "\xE2\x80\xAF",  // U+202F NARROW NO-BREAK SPACE
    "\xE2\x81\x9F",  // U+205F MEDIUM MATHEMATICAL SPACE
    "\xE3\x80\x80",  // U+3000 IDEOGRAPHIC SPACE
};

bool is_ascii_space(char c) {
  return (c >= '\t' && c <= '\r') || c == ' ';
}

// Length in bytes of the white space character that `text` starts with, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (std::string_view space : kMultiByteSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Length in bytes of the white space character that `text` ends with, or 0.
std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (std::string_view space : kMultiByteSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::size_t leading_white_space_length(std::string_view text) {
  return leading_space_length(text);
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

}  // namespace kestrane::core
