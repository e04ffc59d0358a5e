/*
 * Checks new_uuid_v4 with the system's random bytes and with injected sources. Fixed sources make
 * the output predictable, which shows where the version and variant bits go and in which order
 * bytes are printed. A failing source shows that its error reaches the caller. fill_os_random is
 * then tested alone on a very large and an empty buffer.
 */
#include "core/uuid_v4.h"

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

// The fourth group starts with 8, 9, a or b, the four hexadecimal digits whose top two bits are
// 10. Upper-case digits do not match.
const std::regex kUuidV4Form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(UuidV4Test, NewIdsHaveTheVersion4FormAndAreUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::expected<std::string, std::string> id = new_uuid_v4();
    ASSERT_TRUE(id.has_value()) << id.error();
    ASSERT_TRUE(std::regex_match(*id, kUuidV4Form)) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
}

TEST(UuidV4Test, SetsVersionAndVariantBitsOverAnyRandomBytes) {
  struct Case {
    std::uint8_t fill;
    const char* text;
  };
  // Byte 6 keeps its low four bits under a 4, and byte 8 keeps its low six bits under 10. So 0xFF
  // becomes 4f and bf, while 0xA5 becomes 45 in byte 6 and stays a5 in byte 8, whose top bits are
  // already 10.
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0xA5, "a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RandomFill fixed = [&](std::span<std::uint8_t> bytes) -> std::expected<void, std::string> {
      std::fill(bytes.begin(), bytes.end(), c.fill);
      return {};
    };
    EXPECT_EQ(new_uuid_v4(fixed), std::string(c.text));
  }
  // Byte order: the bytes appear in the text in the order they were drawn.
  const RandomFill counting = [](std::span<std::uint8_t> bytes) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return {};
  };
  // Bytes 6 and 8 are the two that differ from their index: 06 becomes 46 and 08 becomes 88.
  EXPECT_EQ(new_uuid_v4(counting), std::string("00010203-0405-4607-8809-0a0b0c0d0e0f"));
}

TEST(UuidV4Test, FailingRandomSourceIsReportedNotPapered) {
  const RandomFill failing = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("getrandom failed: Function not implemented"));
  };
  EXPECT_EQ(new_uuid_v4(failing), std::unexpected(std::string("getrandom failed: Function not implemented")));
}

TEST(UuidV4Test, OsRandomFillsLargeBuffers) {
  // Far beyond the 256 bytes that one getrandom(2) call is guaranteed to return whole.
  std::vector<std::uint8_t> bytes(1 << 20, 0);
  ASSERT_TRUE(fill_os_random(bytes).has_value());
  // The last kilobyte holds random bytes too (all zero has probability 2^-8192).
  EXPECT_TRUE(std::any_of(bytes.end() - 1024, bytes.end(), [](std::uint8_t b) { return b != 0; }));
  // An empty buffer is a success, not an error.
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(fill_os_random(none).has_value());
}

}  // namespace
}  // namespace kestrane::core
