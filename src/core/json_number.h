#pragma once

#include <string>

namespace kestrane::core {

// The one text every answer and payload uses for a floating-point number.
//
// The digits are the shortest that read back as exactly the same value at the value's own width (a float is not
// widened first, so 0.1f is "0.1"), with "-" before a negative value, negative zero included ("-0.0").
// The notation follows the decimal exponent of those digits:
// - from 1e-5 up to but not including 1e16, plain notation: an integral value keeps ".0" ("12.0", "0.0",
//   "16777216.0"), a value below 1 keeps its leading zeros ("0.00012", "0.00001");
// - any other magnitude, exponent notation: the first digit, "." and the remaining digits when there are any, then
//   "e+" or "e-" and the exponent without leading zeros ("1e+16", "1.5e-7", "5e-324").
// The choice is made on the shortest digits, not on the binary value: 1e-5f lies a little below 1e-5, but its
// digits are "1e-5", so it is written "0.00001".
// NaN and the infinities have no JSON number form and are written as "null".
std::string json_number_text(double value);
std::string json_number_text(float value);

}  // namespace kestrane::core
