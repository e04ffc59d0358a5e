/*
 * Decodes UTF-8 strictly into code points and classifies white space among them. The lead byte
 * fixes the length and the smallest value allowed, the following bytes add six bits each, and the
 * finished value is then range-checked.
 */
#include "datamove/utf8_text.h"

#include <fmt/core.h>

namespace kestrane::datamove {

std::expected<std::u32string, std::string> decode_utf8(std::string_view bytes) {
  std::u32string decoded;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::unexpected(fmt::format("invalid UTF-8 sequence at byte offset {}", i));
    }
    // Checked before the continuation bytes are read, so the loop below stays inside the input.
    if (i + length > bytes.size())
      return std::unexpected(fmt::format("incomplete UTF-8 sequence at byte offset {}", i));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::unexpected(fmt::format("invalid UTF-8 sequence at byte offset {}", i));
      // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80 and so refused.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return std::unexpected(fmt::format("invalid UTF-8 sequence at byte offset {}", i));
    }
    decoded.push_back(code_point);
    i += length;
  }
  return decoded;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace kestrane::datamove
