#include "export/xml_characters.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace kestrane::exporting {

namespace {

constexpr std::size_t kEscapeLength = 7;  // "_xHHHH_"
constexpr std::size_t kNoncharacterLength = 3;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool control_byte(char c) {
  return static_cast<unsigned char>(c) < 0x20U;
}

// Whether the character at the start of `text` is stored as an escape (see stored_cell_text).
bool escaped_character_at(std::string_view text) {
  return (control_byte(text.front()) && text.front() != '\t' && text.front() != '\n') ||
         noncharacter_at(text).has_value();
}

// Whether the stored text would read a run "_xHHHH_" at `i`: "_xHHHH" followed by an underscore, or by a character
// whose escape begins with one.
bool escape_run_at(std::string_view text, std::size_t i) {
  return i + kEscapeLength <= text.size() && text[i] == '_' && text[i + 1] == 'x' && hex_digit(text[i + 2]) &&
         hex_digit(text[i + 3]) && hex_digit(text[i + 4]) && hex_digit(text[i + 5]) &&
         (text[i + 6] == '_' || escaped_character_at(text.substr(i + 6)));
}

}  // namespace

std::optional<char32_t> noncharacter_at(std::string_view text) {
  if (text.size() < kNoncharacterLength || text[0] != '\xEF' || text[1] != '\xBF') return std::nullopt;
  if (text[2] == '\xBE') return U'\uFFFE';
  if (text[2] == '\xBF') return U'\uFFFF';
  return std::nullopt;
}

std::optional<std::string> stored_cell_text(std::string_view text) {
  // Nearly every cell has none of the bytes a change can start at (a control byte, the underscore of a run, the
  // lead byte of U+FFFE and U+FFFF): one plain pass over it decides, and the largest table has a million cells.
  const bool may_change = std::ranges::any_of(text, [](char c) { return control_byte(c) || c == '_' || c == '\xEF'; });
  if (!may_change) return std::nullopt;
  std::optional<std::string> out;
  // Starts the copy with everything before `i` the first time a character has to change.
  const auto changing_at = [&](std::size_t i) -> std::string& {
    if (!out) {
      out.emplace(text.substr(0, i));
      out->reserve(text.size() + kEscapeLength);
    }
    return *out;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escape_run_at(text, i)) {
      changing_at(i) += "_x005F_";
    } else if (control_byte(c) && c != '\t' && c != '\n') {
      changing_at(i) += fmt::format("_x{:04X}_", static_cast<unsigned char>(c));
    } else if (const auto noncharacter = noncharacter_at(text.substr(i))) {
      changing_at(i) += fmt::format("_x{:04X}_", static_cast<std::uint32_t>(*noncharacter));
      i += kNoncharacterLength - 1;
    } else if (out) {
      *out += c;
    }
  }
  return out;
}

std::optional<char32_t> refused_sheet_name_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (control_byte(name[i])) return static_cast<char32_t>(static_cast<unsigned char>(name[i]));
    if (const auto noncharacter = noncharacter_at(name.substr(i))) return noncharacter;
  }
  return std::nullopt;
}

std::string shown_sheet_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (control_byte(name[i])) {
      shown += kReplacementCharacter;
    } else if (noncharacter_at(name.substr(i))) {
      shown += kReplacementCharacter;
      i += kNoncharacterLength - 1;
    } else {
      shown += name[i];
    }
  }
  return shown;
}

}  // namespace kestrane::exporting
