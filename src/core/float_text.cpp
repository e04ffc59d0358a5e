/*
 * Writes floats and doubles as their shortest round-trip decimal text. The overloads for each
 * width lead into shared templates, so a float is never widened to double, which would bring in
 * extra digits. The finite and JSON variants put a finiteness check before the same conversion.
 */
#include "core/float_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kestrane::core {
namespace {

template <typename Float>
std::string shortest_text(Float value) {
  // Large enough for the longest shortest form of a double ("-2.2250738585072014e-308" is 24 characters).
  std::array<char, 32> buffer{};
  const std::to_chars_result result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // to_chars writes no terminating null, so the end pointer it returns sets the length.
  return std::string(buffer.data(), result.ptr);
}

template <typename Float>
std::optional<std::string> finite_text(Float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return shortest_text(value);
}

}  // namespace

std::string float_text(double value) {
  return shortest_text(value);
}
std::string float_text(float value) {
  return shortest_text(value);
}

std::optional<std::string> finite_float_text(double value) {
  return finite_text(value);
}
std::optional<std::string> finite_float_text(float value) {
  return finite_text(value);
}

std::string json_float_text(double value) {
  return finite_text(value).value_or("null");
}
std::string json_float_text(float value) {
  return finite_text(value).value_or("null");
}

}  // namespace kestrane::core
