/*
 * Checks that lower_hex pads each byte to two digits, so 0x0a gives "0a", and maps no bytes to "".
 */
#include "core/hex_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kestrane::core {
namespace {

TEST(HexText, EveryByteIsTwoLowerCaseDigitsHighNibbleFirst) {
  EXPECT_EQ(lower_hex({}), "");
  const std::array<std::uint8_t, 5> bytes = {0x00, 0xff, 0x10, 0x0a, 0xa0};
  EXPECT_EQ(lower_hex(bytes), "00ff100aa0");
}

}  // namespace
}  // namespace kestrane::core
