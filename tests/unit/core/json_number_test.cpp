/*
 * Checks json_number_text, which writes the shortest digits that read back to the same double or
 * float. Decimal exponents from -5 to 15 use plain notation with a fraction, others use exponent
 * notation, and values that are not finite become null. Tables pin chosen values and bit patterns.
 * Two random sweeps then build values with random_bits, check the layout with notation_fault and
 * read the text back to compare bits, so both the form and the value are covered without a second
 * formatter.
 */
#include "core/json_number.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

// Expected texts were computed once, outside this code base, with exact rational arithmetic (shortest digits that
// round back to the same value) and a separate layout of the notation rules; the double digits were also checked
// against the host language's own shortest repr.

TEST(JsonNumberTest, WritesDoublesInPlainOrExponentNotation) {
  struct Case {
    double value;
    const char* text;
  };
  // The notation follows the decimal exponent of the shortest digits: 1e-5 has exponent -5 and
  // stays plain, 9.99999e-6 has -6 and does not. The literal 1234567890123456.7 is stored as
  // ...456.75, since doubles are 0.25 apart there, and is written as ...456.8.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.0, "12.0"},
      {20.0, "20.0"},
      {100.0, "100.0"},
      {-2.75, "-2.75"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.3558179483314, "1.3558179483314"},
      // The lower edge of the plain range.
      {0.00012, "0.00012"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {-1e-5, "-0.00001"},
      {1.2345e-5, "0.000012345"},
      {2.5e-5, "0.000025"},
      {9.80665e-5, "0.0000980665"},
      {0.000123456789, "0.000123456789"},
      {9.99999e-6, "9.99999e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      // The upper edge of the plain range: the largest double below 1e16, then 1e16 itself.
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      // Extremes and subnormals.
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::bit_cast<double>(std::uint64_t{0x0000000000000002}), "1e-323"},
      {std::bit_cast<double>(std::uint64_t{0x000fffffffffffff}), "2.225073858507201e-308"},
      {std::bit_cast<double>(std::uint64_t{0x0000a5a5a5a5a5a5}), "8.9984604571982e-310"},
      // Random bit patterns, most of them near the plain range.
      {std::bit_cast<double>(std::uint64_t{0x3f4c037c346fc182}), "0.0008549076527498008"},
      {std::bit_cast<double>(std::uint64_t{0xc31cb2a3a0e180e7}), "-2019428799111225.8"},
      {std::bit_cast<double>(std::uint64_t{0xc2a2887879ff9b0d}), "-10188673056717.525"},
      {std::bit_cast<double>(std::uint64_t{0x40be4e789ac3d648}), "7758.471111526313"},
      {std::bit_cast<double>(std::uint64_t{0x3f1dac9d80d4820e}), "0.00011319838832380571"},
      {std::bit_cast<double>(std::uint64_t{0xc12932e4ff89b63e}), "-825714.4990975333"},
      {std::bit_cast<double>(std::uint64_t{0xc1f50606e87ce2b1}), "-5643464327.805345"},
      {std::bit_cast<double>(std::uint64_t{0xbefd3183a85acfaa}), "-0.000027841010271159303"},
      {std::bit_cast<double>(std::uint64_t{0xc22fc84a6fbe884e}), "-68252153823.26622"},
      {std::bit_cast<double>(std::uint64_t{0xbfc587969b6dc07f}), "-0.16820032681744476"},
      {std::bit_cast<double>(std::uint64_t{0x3fb7c1a97021e22f}), "0.09279879558187852"},
      {std::bit_cast<double>(std::uint64_t{0xc03f8dbeb1d94f52}), "-31.55369102054039"},
      {std::bit_cast<double>(std::uint64_t{0xc330dc826aaf9b42}), "-4746052321123138.0"},
      {std::bit_cast<double>(std::uint64_t{0x3f93aff5776fd5d9}), "0.01922591725811693"},
      {std::bit_cast<double>(std::uint64_t{0x3728612b9acd6c41}), "5.466089000129034e-43"},
      {std::bit_cast<double>(std::uint64_t{0x84d35debf76c5cda}), "-2.0349972256738273e-285"},
      {std::bit_cast<double>(std::uint64_t{0xce2e686abb9e8fbe}), "-4.0989739285576953e+68"},
      {std::bit_cast<double>(std::uint64_t{0x1a0089f4626b9b85}), "1.9461615301151096e-183"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_number_text(c.value), c.text);
  }
}

TEST(JsonNumberTest, WritesFloatsAtTheirOwnWidth) {
  struct Case {
    float value;
    const char* text;
    // The same value widened to a double first: the digits of the float's binary value.
    const char* widened_text;
  };
  // Widening keeps the value but not the text, because a double has closer neighbours and needs
  // more digits to be told from them. Values such as 100.5 and 16777216 have short exact decimals
  // and read the same at both widths.
  const Case cases[] = {
      {0.1f, "0.1", "0.10000000149011612"},
      {0.2f, "0.2", "0.20000000298023224"},
      {1.0f / 3.0f, "0.33333334", "0.3333333432674408"},
      {9.80665f, "9.80665", "9.806650161743164"},
      {123456.79f, "123456.79", "123456.7890625"},
      {100.5f, "100.5", "100.5"},
      {-0.0f, "-0.0", "-0.0"},
      {16777216.0f, "16777216.0", "16777216.0"},
      {33554432.0f, "33554432.0", "33554432.0"},
      {1e10f, "10000000000.0", "10000000000.0"},
      {1e15f, "1000000000000000.0", "999999986991104.0"},
      // Below 1e-5 in binary, but its shortest digits are 1e-5: plain.
      {1e-5f, "0.00001", "9.999999747378752e-6"},
      {2.5e-5f, "0.000025", "0.00002499999936844688"},
      {1e-6f, "1e-6", "9.999999974752427e-7"},
      {9.999999e15f, "9999999000000000.0", "9999999198822400.0"},
      {1e16f, "1e+16", "1.0000000272564224e+16"},
      {std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028234663852886e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38", "1.1754943508222875e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45", "1.401298464324817e-45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_number_text(c.value), c.text);
    // Widening before the call can change even the notation: 1e-5f is plain as a float but
    // "9.999999747378752e-6" as a double.
    EXPECT_EQ(json_number_text(static_cast<double>(c.value)), c.widened_text);
  }

  struct BitsCase {
    std::uint32_t bits;
    const char* text;
  };
  // Bit patterns name the exact float, subnormals included. 0x00000002 is twice the smallest
  // subnormal, about 2.8e-45, and one digit is enough to identify it: "3e-45". In "-628375040.0"
  // the last integral zero only fills the place.
  const BitsCase bit_cases[] = {
      {0x007fffff, "1.1754942e-38"},   {0x00000002, "3e-45"},         {0x00012345, "1.04488e-40"},
      {0xc9054417, "-545857.44"},      {0xb48685a5, "-2.5056684e-7"}, {0xce15d0f8, "-628375040.0"},
      {0xc4df6962, "-1787.2932"},      {0x49e24302, "1853536.2"},     {0x3314d501, "3.465266e-8"},
      {0xbbb6ecec, "-0.0055824425"},   {0x4e38f56c, "775772900.0"},   {0x50319bcb, "11919109000.0"},
      {0x5477f984, "4260172400000.0"},
  };
  for (const BitsCase& c : bit_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_number_text(std::bit_cast<float>(c.bits)), c.text);
  }
}

// The sign is dropped along with the value: negative NaN and negative infinity give the same
// "null".
TEST(JsonNumberTest, NonFiniteValuesAreNull) {
  const double doubles[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::signaling_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double value : doubles) {
    SCOPED_TRACE(value);
    EXPECT_EQ(json_number_text(value), "null");
  }
  const float floats[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (float value : floats) {
    SCOPED_TRACE(value);
    EXPECT_EQ(json_number_text(value), "null");
  }
}

// Checks the text against the notation rules without computing it: returns an empty string when it fits, or what
// is wrong with it.
std::string notation_fault(const std::string& text, int max_digits) {
  // The cursor walks over the sign, the integral digits and the fraction; where it stops decides
  // which notation the rest is judged by.
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t integral_start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  const std::string integral = text.substr(integral_start, at - integral_start);
  // Later steps call front() on the integral digits, so an empty run has to be refused first.
  if (integral.empty()) return "no integral digits";
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    // Steps past the point before marking the start, so the fraction holds digits only. A point
    // with nothing behind it, as in "1.e+20", is refused below in either notation.
    const std::size_t fraction_start = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    fraction = text.substr(fraction_start, at - fraction_start);
    if (fraction.empty()) return "empty fraction";
  }

  if (at == text.size()) {
    // Plain notation: one integral digit "0" or no leading zero, always a fraction, no trailing zero beyond ".0".
    if (fraction.empty()) return "plain text without a fraction";
    // A single "0" before the point is allowed, as in "0.1"; "00.1" is not.
    if (integral.size() > 1 && integral.front() == '0') return "leading zero";
    // The size check lets ".0" through, which whole numbers must carry.
    if (fraction.size() > 1 && fraction.back() == '0') return "trailing zero in the fraction";
    const std::string digits = integral + fraction;
    const std::size_t first_significant = digits.find_first_not_of('0');
    // All digits are zero, which only the text "0.0" may be; the sign was skipped earlier, so
    // "-0.0" passes too.
    if (first_significant == std::string::npos) return integral == "0" && fraction == "0" ? "" : "odd zero";
    // Gives the decimal exponent of the first significant digit. For "0.000012345" the joined
    // digits are "0000012345", the first non-zero one is at index 5, and 1 - 1 - 5 = -5. For
    // "1000000000000000.0" it is 16 - 1 - 0 = 15.
    const int exponent = static_cast<int>(integral.size()) - 1 - static_cast<int>(first_significant);
    if (exponent < -5 || exponent > 15) return "plain notation outside its range";
    // Zeros at the end only fill places and must not count as digits: "9999999000000000.0" has 17
    // digits as written but 7 significant ones, which fits a float's limit of 9.
    std::string significant = digits.substr(first_significant);
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();
    if (static_cast<int>(significant.size()) > max_digits) return "too many digits";
    return "";
  }

  // Exponent notation: one non-zero digit, the rest after "." without a trailing zero, "e+" or "e-", an exponent
  // without leading zeros outside the plain range.
  if (integral.size() != 1 || integral == "0") return "exponent form must start with one non-zero digit";
  if (!fraction.empty() && fraction.back() == '0') return "trailing zero before the exponent";
  // The 1 stands for the integral digit: "1.7976931348623157e+308" has 1 + 16 = 17 digits, just
  // within the limit for doubles.
  if (static_cast<int>(1 + fraction.size()) > max_digits) return "too many digits";
  if (text.compare(at, 2, "e+") != 0 && text.compare(at, 2, "e-") != 0) return "no e+ or e-";
  // The comparison above matched two characters at this position, so at + 2 cannot lie beyond the
  // end of the text.
  const std::string exponent_digits = text.substr(at + 2);
  // Refuses a padded exponent such as "1e-07" and also a zero exponent.
  if (exponent_digits.empty() || exponent_digits.front() == '0') return "empty exponent or leading zero";
  for (char c : exponent_digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return "stray character in the exponent";
  }
  // Only digits are left at this point, so std::stoi does not stop early; the sign is taken from
  // the character after the "e".
  const int exponent = std::stoi(exponent_digits) * (text[at + 1] == '-' ? -1 : 1);
  // The counterpart of the range check for plain notation: "1e+15" is refused because 15 still
  // belongs to the plain range, while "1e+16" passes.
  if (exponent >= -5 && exponent <= 15) return "exponent notation inside the plain range";
  return "";
}

// Half the patterns are any bits at all; the other half have exponents around the plain range, where most of the
// layout choices are made.
template <typename Bits>
Bits random_bits(std::mt19937_64& random, int iteration, int mantissa_bits, int biased_low, int biased_high) {
  // For 32-bit patterns the cast keeps the low half of the 64-bit draw.
  const Bits any = static_cast<Bits>(random());
  // Even iterations keep the pattern unchanged, so NaN, infinity and subnormals can come up as
  // well.
  if (iteration % 2 == 0) return any;
  const Bits exponent = static_cast<Bits>(std::uniform_int_distribution<int>(biased_low, biased_high)(random));
  // The mask keeps the mantissa and the sign bit and clears the exponent field: for a double, bits
  // 0 to 51 and bit 63.
  const Bits keep =
      static_cast<Bits>((Bits{1} << mantissa_bits) - 1) | static_cast<Bits>(Bits{1} << (sizeof(Bits) * 8 - 1));
  // The biased exponent must fit its field, or it would spill into the sign bit. The callers'
  // upper ends do: 1080 is below 2048 and 180 is below 256.
  return static_cast<Bits>((any & keep) | static_cast<Bits>(exponent << mantissa_bits));
}

TEST(JsonNumberTest, DoubleTextsReadBackToTheSameBits) {
  // The fixed seed brings the same values back on each run with the same standard library, so a
  // failing text can be reproduced. The standard does not fix the distribution's output, so
  // another library may draw different values.
  std::mt19937_64 random(0x5eed0001);
  for (int i = 0; i < 50000; ++i) {
    // Biased exponents 1003..1080 cover roughly 1e-7 to 1e17.
    const auto bits = random_bits<std::uint64_t>(random, i, 52, 1003, 1080);
    const double value = std::bit_cast<double>(bits);
    const std::string text = json_number_text(value);
    // "null" cannot be read back to a number, so these patterns end here; the check on the text
    // still makes sure they are not written as digits.
    if (!std::isfinite(value)) {
      ASSERT_EQ(text, "null");
      continue;
    }
    // 17 significant digits are enough to identify any double, so a longer text cannot be the
    // shortest one.
    ASSERT_EQ(notation_fault(text, 17), "") << text;
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    // The parser must have consumed the whole text; otherwise a valid prefix could read back
    // correctly and hide stray characters.
    ASSERT_EQ(*end, '\0') << text;
    // Comparing bits instead of values also tells -0.0 from 0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits) << text;
  }
}

TEST(JsonNumberTest, FloatTextsReadBackToTheSameBits) {
  std::mt19937_64 random(0x5eed0002);
  for (int i = 0; i < 50000; ++i) {
    // Biased exponents 100..180 cover roughly 1e-8 to 1e16.
    const auto bits = random_bits<std::uint32_t>(random, i, 23, 100, 180);
    const float value = std::bit_cast<float>(bits);
    const std::string text = json_number_text(value);
    if (!std::isfinite(value)) {
      ASSERT_EQ(text, "null");
      continue;
    }
    // For floats 9 significant digits are enough, which also catches a float formatted with a
    // double's digits.
    ASSERT_EQ(notation_fault(text, 9), "") << text;
    char* end = nullptr;
    // strtof rounds the decimal text to a float in one step; strtod followed by a cast could round
    // twice.
    const float back = std::strtof(text.c_str(), &end);
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
  }
}

}  // namespace
}  // namespace kestrane::core
