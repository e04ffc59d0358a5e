/*
 * Checks the shortest decimal text of doubles and floats, meaning the fewest digits that still
 * read back to the same value at that width. For finite values float_text, finite_float_text and
 * json_float_text agree; they part on NaN and infinity, where the second returns no text and the
 * third writes null. Fixed tables pin the notation, and a pseudo-random sweep reads texts back and
 * compares bits.
 */
#include "core/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

// Plain and exponent forms compete on length: "100" takes three characters against five for
// "1e+02", while "1e+15" takes five against sixteen for the plain digits.
TEST(FloatTextTest, WritesDoublesInTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
      {0.0, "0"},
      {100.0, "100"},
      {12.5, "12.5"},
      {-2.75, "-2.75"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.3558179483314, "1.3558179483314"},
      {9.80665e-05, "9.80665e-05"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {123456789012345680.0, "123456789012345680"},  // plain is shorter than the exponent form
      {1e15, "1e+15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(finite_float_text(c.value), std::string(c.text));
    EXPECT_EQ(json_float_text(c.value), c.text);
  }
}

// The float overload needs digits only to tell a float from its float neighbours, so a third stops
// at 0.33333334 instead of the sixteen digits a double needs.
TEST(FloatTextTest, WritesFloatsAtTheirOwnWidth) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},         {1.0f / 3.0f, "0.33333334"}, {16777216.0f, "16777216"},
      {-0.0f, "-0"},         {1e-45f, "1e-45"},           {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {9.80665f, "9.80665"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(finite_float_text(c.value), std::string(c.text));
    EXPECT_EQ(json_float_text(c.value), c.text);
  }
  // The same value widened to a double shows the digits of the float's binary value.
  EXPECT_EQ(float_text(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(FloatTextTest, NonFiniteValuesBecomeNull) {
  const double doubles[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double value : doubles) {
    SCOPED_TRACE(value);
    EXPECT_EQ(finite_float_text(value), std::nullopt);
    EXPECT_EQ(json_float_text(value), "null");
  }
  const float floats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (float value : floats) {
    SCOPED_TRACE(value);
    EXPECT_EQ(finite_float_text(value), std::nullopt);
    EXPECT_EQ(json_float_text(value), "null");
  }
  // float_text has no null form: infinity comes out as "inf", which is not valid JSON.
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "-inf");
}

// Every text reads back to the very same bits, across exponents and mantissas.
TEST(FloatTextTest, TextsReadBackToTheSameValue) {
  // A xorshift generator with a fixed start, so each run tests the same patterns. The start must
  // not be zero, because shifts and xors would keep it at zero.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = next();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // A raw pattern can be NaN or infinity; those have no number to read back and are skipped.
    if (std::isfinite(d)) {
      const std::string text = float_text(d);
      double back = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc{}) << text;
      // Comparing bytes instead of using == also catches a lost sign, since -0.0 == 0.0 is true.
      ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
    const auto bits32 = static_cast<std::uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &bits32, sizeof f);
    if (std::isfinite(f)) {
      const std::string text = float_text(f);
      // Parsing straight into a float rounds once; going through a double could round twice and
      // miss the value.
      float back = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc{}) << text;
      ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    }
  }
}

}  // namespace
}  // namespace kestrane::core
