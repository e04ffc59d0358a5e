#include "base/json_reader.h"

#include <fmt/format.h>

namespace kestrane::base {
namespace {

// Texts are quoted with the escapes a reader of the message expects: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string quote_text(std::string_view text) {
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
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Floating-point values always show a decimal point, so 1.0 does not read like the integer 1.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "null";
  }
  return "null";
}

std::string invalid_type_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_value_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_message(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

}  // namespace kestrane::base
