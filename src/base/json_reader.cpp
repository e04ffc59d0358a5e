/*
 * Words the refusals that the JSON readers return, and unfolds a byte sequence into separate JSON
 * values. A refusal about a value joins the description from `describe_json_value` to the caller's
 * wanted text. Text out of the JSON comes in two ways: string values pass through `quote_text`,
 * which escapes them, and unknown keys through `backtick_quoted`, which does not. Both take their
 * cut from `quoted_prefix_length`, so the two forms share one limit. Nothing here keeps state
 * between calls.
 */
#include "base/json_reader.h"

#include <fmt/format.h>

#include "core/json_number.h"

namespace kestrane::base {
namespace {

// The length in bytes of the first kQuotedTextLimit characters of `text` (a character starts at every byte that
// does not continue a UTF-8 sequence, so a cut never splits one).
std::size_t quoted_prefix_length(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The count is compared before it is raised, so the return happens at the start of character
    // 65: 70 ASCII letters give 64, and 70 two-byte characters give 128.
    if (characters++ == kQuotedTextLimit) return i;
  }
  return text.size();
}

constexpr std::string_view kCut = "…";

// Texts are quoted with the escapes a reader of the message expects: quotes, backslashes and control characters
// escaped, everything else as it is; a long text by its first characters only.
std::string quote_text(std::string_view whole) {
  // The cut comes before the escaping, so the limit counts characters of the source and no escape
  // is split; the quoted result may be longer than the limit.
  const std::string_view text = whole.substr(0, quoted_prefix_length(whole));
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Without the cast, a platform with signed `char` would see the bytes of a multi-byte
        // character as negative, below 0x20, and escape them one by one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  if (text.size() < whole.size()) out += kCut;
  return out;
}

}  // namespace

std::string backtick_quoted(std::string_view text) {
  const std::size_t shown = quoted_prefix_length(text);
  return fmt::format("`{}`{}", text.substr(0, shown), shown < text.size() ? kCut : "");
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Unsigned numbers need their own read: 18446744073709551615 fetched as a signed 64-bit value
    // would show as -1.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", core::json_number_text(value.get<double>()));
    case Json::value_t::string:
      // Taken by reference, so a very long string is not copied whole just to quote its start.
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "sequence";  // an array of numbers kept as bytes
    case Json::value_t::discarded:
      return "null";
  }
  return "null";
}

Json byte_array_items(const Json& json) {
  Json items = Json::array();
  // An ordinary JSON array also ends here and gives an empty array; only binary values are
  // unfolded.
  if (!json.is_binary()) return items;
  SequenceItems<const Json> sequence(json);
  while (const Json* item = sequence.next()) items.push_back(*item);
  return items;
}

std::string invalid_type_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// The integer readers use this once the JSON kind is right but the range is not: 300 read as u8 is
// an invalid value, while the string "300" is an invalid type.
std::string invalid_value_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_message(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_message(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

// `expected` must point to at least `count` names; with a count of 0 it is not read.
std::string unknown_field_message(std::string_view key, const std::string_view* expected, std::size_t count) {
  std::string text = fmt::format("unknown field {}, ", backtick_quoted(key));
  if (count == 0) return text + "there are no fields";
  if (count == 1) return text + fmt::format("expected `{}`", expected[0]);
  if (count == 2) return text + fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
  text += "expected one of ";
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", expected[i]);
  return text;
}

std::string too_short_message(std::size_t length, std::string_view type_name, std::size_t members) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", length, type_name, members);
}

// The fixed-size array reader reports this only after its first N items were read, so a wrong item
// among them is reported instead of the length.
std::string too_long_message(std::size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

std::string expected_struct(std::string_view type_name) {
  return fmt::format("struct {}", type_name);
}

}  // namespace kestrane::base
