#pragma once

// Strict reading of command arguments from JSON. A value of the wrong form is refused with the reader's message,
// which the argument error passes on to the page:
//   "invalid type: <what was found>, expected <what was wanted>"   e.g. invalid type: integer `5`, expected a string
//   "invalid value: <what was found>, expected <what was wanted>"  e.g. invalid value: integer `-1`, expected u32
// where <what was found> is `null`, boolean `true`, integer `5`, floating point `1.5`, string "text", sequence or
// map, and <what was wanted> is "a string", "a boolean", "f64", the integer type ("u8" ... "i64"), "a sequence" or
// "struct <TypeName>". Integers take only JSON integers within the type's range: 1.0 and 1e3 are floating point.
// Records (members, missing, repeated and unknown keys, the sequence form) are read through their tables, see
// base/record.h.
//
// A text the page sent is quoted in a refusal by at most its first kQuotedTextLimit characters (Unicode scalar
// values); a longer one is cut there and "…" follows its closing quote (string "abc…xyz"…, unknown field `abc…`…),
// so that no refusal repeats a long text whole.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/compact_list.h"

namespace kestrane::base {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kQuotedTextLimit = 64;

// `text` between backticks, cut after kQuotedTextLimit characters with "…" after the closing backtick: the form in
// which refusals name a key or a variant the page sent.
std::string backtick_quoted(std::string_view text);

// "<what was found>" for `value`, as the reader's messages show it.
std::string describe_json_value(const Json& value);
std::string invalid_type_message(const Json& value, std::string_view expected);
std::string invalid_value_message(const Json& value, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
// "unknown field `<key>`, " and then "there are no fields", "expected `a`", "expected `a` or `b`" or
// "expected one of `a`, `b`, `c`", naming the record's keys in declared order.
std::string unknown_field_message(std::string_view key, const std::string_view* expected, std::size_t count);
// "invalid length <length>, expected struct <TypeName> with <members> elements"
std::string too_short_message(std::size_t length, std::string_view type_name, std::size_t members);
// "invalid length <length>, expected fewer elements in array"
std::string too_long_message(std::size_t length);
// "struct <TypeName>"
std::string expected_struct(std::string_view type_name);

template <class U>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <class T>
struct JsonRead;

// A type with a reading of its own: `static std::expected<T, std::string> from_json(const Json&)`. Records use
// tables instead (base/record.h); this is for values that are no record, such as a map of names.
template <class T>
concept JsonRecord = requires(const Json& json) {
  { T::from_json(json) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
concept JsonReadable = requires(const Json& json) {
  { JsonRead<T>::read(json) } -> std::same_as<std::expected<T, std::string>>;
};

// Reading that takes the value's texts over instead of copying them, for values read once by their owner (the
// arguments of a call: a text sent by the page may be hundreds of megabytes). A type whose JsonRead has
// `take(Json&)` is taken, any other is read; the value is left valid but unspecified.
template <class T>
concept JsonTakeable = requires(Json& json) {
  { JsonRead<T>::take(json) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T>
std::expected<T, std::string> take_json(Json& json) {
  if constexpr (JsonTakeable<T>) {
    return JsonRead<T>::take(json);
  } else {
    return JsonRead<T>::read(std::as_const(json));
  }
}

template <>
struct JsonRead<std::string> {
  static std::expected<std::string, std::string> read(const Json& json) {
    if (!json.is_string()) return std::unexpected(invalid_type_message(json, "a string"));
    return json.get<std::string>();
  }
  static std::expected<std::string, std::string> take(Json& json) {
    if (!json.is_string()) return std::unexpected(invalid_type_message(json, "a string"));
    return std::move(json.get_ref<std::string&>());
  }
};

template <>
struct JsonRead<bool> {
  static std::expected<bool, std::string> read(const Json& json) {
    if (!json.is_boolean()) return std::unexpected(invalid_type_message(json, "a boolean"));
    return json.get<bool>();
  }
};

template <>
struct JsonRead<double> {
  static std::expected<double, std::string> read(const Json& json) {
    if (!json.is_number()) return std::unexpected(invalid_type_message(json, "f64"));
    return json.get<double>();
  }
};

namespace detail {
template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}
}  // namespace detail

// Integers accept only integer JSON numbers within the type's range.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct JsonRead<T> {
  static std::expected<T, std::string> read(const Json& json) {
    constexpr std::string_view name = detail::integer_type_name<T>();
    if (json.is_number_unsigned()) {
      const auto v = json.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value_message(json, name));
      return static_cast<T>(v);
    }
    if (json.is_number_integer()) {
      const auto v = json.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return std::unexpected(invalid_value_message(json, name));
        if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value_message(json, name));
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value_message(json, name));
      }
      return static_cast<T>(v);
    }
    return std::unexpected(invalid_type_message(json, name));
  }
};

template <class T>
struct JsonRead<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const Json& json) {
    if (json.is_null()) return std::optional<T>();
    auto value = JsonRead<T>::read(json);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
  static std::expected<std::optional<T>, std::string> take(Json& json) {
    if (json.is_null()) return std::optional<T>();
    auto value = take_json<T>(json);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
};

// The array that bytes or a compact list stand for, as JSON values (a test's view; the readers never build it).
Json byte_array_items(const Json& json);

namespace detail {

// Reads (`const Json`) or takes (`Json`) one item.
template <class T, class JsonT>
std::expected<T, std::string> read_item(JsonT& item) {
  if constexpr (std::is_const_v<JsonT>) {
    return JsonRead<T>::read(item);
  } else {
    return take_json<T>(item);
  }
}

// The items of a sequence (an array, bytes or a compact list, see base/compact_list.h) one by one, so that a long
// sequence is refused at its first wrong item without being held as JSON values. A list of an unknown length grows
// as it is read instead of reserving its length at once.
template <class T, class JsonT>
std::expected<std::vector<T>, std::string> read_list(JsonT& json) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (json.is_binary() && !json.get_binary().has_subtype()) {
      if constexpr (std::is_const_v<JsonT>) {
        return static_cast<const std::vector<std::uint8_t>&>(json.get_binary());
      } else {
        return std::move(static_cast<std::vector<std::uint8_t>&>(json.get_binary()));
      }
    }
  }
  const auto length = sequence_length(json);
  if (!length) return std::unexpected(invalid_type_message(json, "a sequence"));
  std::vector<T> out;
  out.reserve(json.is_array() ? *length : std::min(*length, kCompactListMinimum));
  SequenceItems<JsonT> items(json);
  while (JsonT* item = items.next()) {
    auto value = read_item<T>(*item);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace detail

template <class T>
struct JsonRead<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Json& json) { return detail::read_list<T>(json); }
  static std::expected<std::vector<T>, std::string> take(Json& json) { return detail::read_list<T>(json); }
};

// A fixed number of values, such as the four bytes of a host ID: "an array of length N" is what a value of another
// type was wanted as; fewer values are "invalid length <length>, expected an array of length N", more values
// "invalid length <length>, expected fewer elements in array". Only the first N items of a longer sequence are
// read.
template <class T, std::size_t N>
struct JsonRead<std::array<T, N>> {
  static std::expected<std::array<T, N>, std::string> read(const Json& json) {
    const std::string wanted = "an array of length " + std::to_string(N);
    const auto length = sequence_length(json);
    if (!length) return std::unexpected(invalid_type_message(json, wanted));
    if (*length < N) return std::unexpected("invalid length " + std::to_string(*length) + ", expected " + wanted);
    std::array<T, N> out{};
    SequenceItems<const Json> items(json);
    for (std::size_t i = 0; i < N; ++i) {
      auto value = JsonRead<T>::read(*items.next());
      if (!value) return std::unexpected(std::move(value.error()));
      out[i] = std::move(*value);
    }
    if (*length > N) return std::unexpected(too_long_message(*length));
    return out;
  }
  static std::expected<std::array<T, N>, std::string> take(Json& json) { return read(json); }
};

template <JsonRecord T>
struct JsonRead<T> {
  static std::expected<T, std::string> read(const Json& json) { return T::from_json(json); }
};

template <>
struct JsonRead<Json> {
  static std::expected<Json, std::string> read(const Json& json) { return json; }
};

}  // namespace kestrane::base
