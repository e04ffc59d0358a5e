#pragma once

#include <optional>
#include <string>

namespace kestrane::core {

// The shortest decimal text that reads back to exactly the same value at the value's own width, as std::to_chars
// writes it: a double and a float each use their own width, so 0.1f is "0.1" and not the digits of the double
// nearest to it. to_chars picks plain or exponent notation, whichever is shorter ("1e+21", "5e-324", "-0", "100",
// "0.1"). A value that is not finite is written as "nan", "-nan", "inf" or "-inf".
std::string float_text(double value);
std::string float_text(float value);

// The text of `float_text` for a finite value, or none for NaN and the infinities, which have no JSON number form.
std::optional<std::string> finite_float_text(double value);
std::optional<std::string> finite_float_text(float value);

// The value as a JSON number text: the text of `float_text`, or "null" for NaN and the infinities.
std::string json_float_text(double value);
std::string json_float_text(float value);

}  // namespace kestrane::core
