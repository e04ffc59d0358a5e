/*
 * Serializes a JSON tree into one string by walking it recursively. Structure, numbers and
 * literals are written here, so that reals get the notation of json_number_text, while strings and
 * keys are left to the library's dump. Everything is appended to a single output string that write
 * creates, and each nesting level costs one more call on the stack.
 */
#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "core/json_number.h"

namespace kestrane::core {
namespace {

// nlohmann's own serializer writes the strings, so the escapes are exactly those of its dump(); "replace" turns
// invalid UTF-8 into U+FFFD where the default handler would throw.
template <typename Json>
void append_serialized(const Json& value, std::string& out) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename Integer>
void append_integer(Integer value, std::string& out) {
  // The longest 64-bit integer text, "-9223372036854775808", has 20 characters, so the conversion
  // cannot run out of room.
  std::array<char, 24> buffer{};
  const std::to_chars_result written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), written.ptr);
}

template <typename Json>
void append_value(const Json& value, std::string& out) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out += ',';
        first = false;
        // The key is wrapped in a JSON string value so that it gets the same quotes and escapes as
        // any other string.
        append_serialized(Json(member.key()), out);
        out += ':';
        append_value(member.value(), out);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(element, out);
      }
      out += ']';
      return;
    }
    case json::value_t::number_float:
      out += json_number_text(value.template get<double>());
      return;
    case json::value_t::number_integer:
      // Signed and unsigned integers are read at their own type, since a value above the int64
      // maximum would not survive a signed read.
      append_integer(value.template get<std::int64_t>(), out);
      return;
    case json::value_t::number_unsigned:
      append_integer(value.template get<std::uint64_t>(), out);
      return;
    case json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::string:
    case json::value_t::binary:
    case json::value_t::discarded:
      append_serialized(value, out);
      return;
  }
}

template <typename Json>
std::string write(const Json& value) {
  std::string out;
  append_value(value, out);
  return out;
}

}  // namespace

std::string write_json(const nlohmann::ordered_json& value) {
  return write(value);
}
std::string write_json(const nlohmann::json& value) {
  return write(value);
}

}  // namespace kestrane::core
