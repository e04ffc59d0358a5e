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

namespace kestrane::base {

using Json = nlohmann::ordered_json;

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

// The array a binary value stands for: the call parse keeps a long array of integers 0..255 as bytes
// (base/call_json.h), and every reader takes it exactly as that array.
Json byte_array_items(const Json& json);

template <class T>
struct JsonRead<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const Json& json) {
    if (json.is_binary()) {
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        const std::vector<std::uint8_t>& bytes = json.get_binary();
        return bytes;
      } else {
        return read(byte_array_items(json));
      }
    }
    if (!json.is_array()) return std::unexpected(invalid_type_message(json, "a sequence"));
    std::vector<T> out;
    out.reserve(json.size());
    for (const Json& item : json) {
      auto value = JsonRead<T>::read(item);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return out;
  }
  static std::expected<std::vector<T>, std::string> take(Json& json) {
    if (json.is_binary()) {
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        return std::move(static_cast<std::vector<std::uint8_t>&>(json.get_binary()));
      } else {
        return read(json);
      }
    }
    if (!json.is_array()) return std::unexpected(invalid_type_message(json, "a sequence"));
    std::vector<T> out;
    out.reserve(json.size());
    for (Json& item : json) {
      auto value = take_json<T>(item);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return out;
  }
};

// A fixed number of values, such as the four bytes of a host ID: "an array of length N" is what a value of another
// type was wanted as; fewer values are "invalid length <length>, expected an array of length N", more values
// "invalid length <length>, expected fewer elements in array".
template <class T, std::size_t N>
struct JsonRead<std::array<T, N>> {
  static std::expected<std::array<T, N>, std::string> read(const Json& json) {
    if (json.is_binary()) return read(byte_array_items(json));
    const std::string wanted = "an array of length " + std::to_string(N);
    if (!json.is_array()) return std::unexpected(invalid_type_message(json, wanted));
    if (json.size() < N)
      return std::unexpected("invalid length " + std::to_string(json.size()) + ", expected " + wanted);
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto value = JsonRead<T>::read(json[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      out[i] = std::move(*value);
    }
    if (json.size() > N) return std::unexpected(too_long_message(json.size()));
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
