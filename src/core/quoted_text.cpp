/*
 * Builds the quoted text one UTF-8 sequence at a time, escaping or copying each one. Every pass
 * removes at least one byte, so the loop ends even on broken input.
 */
#include "core/quoted_text.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "core/utf8.h"

namespace kestrane::core {
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      // Only one byte is dropped here, so the byte after it gets its own chance to begin a valid
      // sequence.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint8_t>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    const char c = text.front();
    const auto second = length == 2 ? static_cast<std::uint8_t>(text[1]) : 0;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else if (length == 1 && (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint8_t>(c));
    } else if (length == 2 && static_cast<std::uint8_t>(c) == 0xC2 && second < 0xA0) {
      // U+0080 to U+009F, the C1 controls, are encoded as C2 80 to C2 9F.
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", second);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace kestrane::core
