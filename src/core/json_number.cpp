#include "core/json_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kestrane::core {
namespace {

// Numbers whose decimal exponent lies in this range are written in plain notation.
constexpr int kLowestPlainExponent = -5;
constexpr int kHighestPlainExponent = 15;

template <typename Float>
std::string number_text(Float value) {
  if (!std::isfinite(value)) return "null";

  // The scientific form of to_chars gives the shortest round-trip digits at the value's own width, with the
  // decimal exponent spelled out: "-1.2345678901234568e+17", "5e-324", "0e+00". The longest is 24 characters.
  std::array<char, 48> buffer{};
  const std::to_chars_result written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));

  std::string text;
  if (!scientific.empty() && scientific.front() == '-') {
    text += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t exponent_mark = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, exponent_mark)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = scientific.substr(exponent_mark + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (exponent < kLowestPlainExponent || exponent > kHighestPlainExponent) {
    text += digits.front();
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += exponent < 0 ? "e-" : "e+";
    text += std::to_string(std::abs(exponent));
    return text;
  }

  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
    return text;
  }

  const auto integral_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integral_digits) {
    text += digits;
    text.append(integral_digits - digits.size(), '0');
    text += ".0";
  } else {
    text.append(digits, 0, integral_digits);
    text += '.';
    text.append(digits, integral_digits);
  }
  return text;
}

}  // namespace

std::string json_number_text(double value) {
  return number_text(value);
}
std::string json_number_text(float value) {
  return number_text(value);
}

}  // namespace kestrane::core
