// The canonical base64 decoder against a table of good and bad texts, and the encoder against RFC 4648's vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/base64.h"

namespace kestrane::sync {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded) << encoded;
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  const std::string_view refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm8",       // padding missing on a two-byte tail
      "Zg===",     // too much padding
      "====",      // padding alone
      "Z===",      // three padding characters
      "Zm=v",      // padding inside
      "Zg==Zg==",  // padding before the end
      "Zm9v ",     // trailing blank
      " Zm9v",     // leading blank
      "Zm9v\n",    // line break
      "Zm\r\n9v",  // line break inside
      "Zm9\tv",    // tab
      "-_8=",      // URL-safe characters
      "Zh==",      // non-zero unused bits after one byte
      "Zm9=",      // non-zero unused bits after two bytes
  };
  for (std::string_view text : refused) {
    auto decoded = decode_base64(text);
    EXPECT_FALSE(decoded.has_value()) << '"' << text << '"';
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty());
    }
  }
  const std::string with_nul("Zm9v\0AAA", 8);
  EXPECT_FALSE(decode_base64(with_nul).has_value());
  const std::string high_byte = "Zm9\xc3";
  EXPECT_FALSE(decode_base64(high_byte).has_value());
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 300; ++n) {
    auto decoded = decode_base64(encode_base64(bytes));
    ASSERT_TRUE(decoded.has_value()) << n;
    ASSERT_EQ(*decoded, bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace kestrane::sync
