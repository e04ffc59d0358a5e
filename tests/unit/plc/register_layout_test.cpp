// Choosing the register layout, the bank sizes it gives, and the windows a read request may take.

#include "plc/register_layout.h"

#include <numeric>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using L = ModbusRegisterLayout;

// Matching is by the whole text, with case and spaces counting: "PLC_BINARY_V1" and "plc_binary_v1
// " both give PlcBinaryV2, as does the empty text.
TEST(RegisterLayout, ParseSelectsOnlyTheTwoExactOldTextsAndOtherwiseTheSecondBinaryLayout) {
  const std::pair<std::string_view, L> cases[] = {
      {"hybrid_unified", L::HybridUnified},
      {"plc_binary_v1", L::PlcBinaryV1},
      {"plc_binary_v2", L::PlcBinaryV2},
      {"ascii_split", L::PlcBinaryV2},
      {"", L::PlcBinaryV2},
      {"PLC_BINARY_V1", L::PlcBinaryV2},
      {" hybrid_unified", L::PlcBinaryV2},
      {"plc_binary_v1 ", L::PlcBinaryV2},
  };
  for (const auto& [text, layout] : cases) EXPECT_EQ(parse_register_layout(text), layout) << text;
  // The stored value and the text of each layout, as the settings and the register map name them.
  const std::tuple<L, int, std::string_view> names[] = {{L::AsciiSplit, 0, "ascii_split"},
                                                        {L::HybridUnified, 1, "hybrid_unified"},
                                                        {L::PlcBinaryV1, 2, "plc_binary_v1"},
                                                        {L::PlcBinaryV2, 3, "plc_binary_v2"}};
  // Text and layout don't round-trip for AsciiSplit: register_layout_text gives "ascii_split",
  // which parse_register_layout turns into PlcBinaryV2.
  for (const auto& [layout, value, text] : names) {
    EXPECT_EQ(static_cast<int>(layout), value);
    EXPECT_EQ(register_layout_text(layout), text);
  }
}

// One set of banks serves every case, and each case first fills them with sevens at sizes no
// layout uses, so leftover values or a missed resize show up. For PlcBinaryV1, holding must shrink
// from 200 to 32 while input grows from 3 to 120.
TEST(RegisterLayout, SettingALayoutAlwaysClearsAndSizesBothBanks) {
  struct Case {
    L layout;
    std::size_t holding;
    std::size_t input;
  };
  const Case cases[] = {{L::HybridUnified, 91, 0}, {L::PlcBinaryV1, 32, 120}, {L::PlcBinaryV2, 27, 64}};
  ModbusRegisterBanks banks;
  for (const Case& c : cases) {
    (*banks.holding.lock())->assign(200, 7);
    (*banks.input.lock())->assign(3, 7);
    set_register_layout(banks, c.layout);
    EXPECT_EQ(**banks.layout.lock(), c.layout);
    // Comparing with a zero-filled vector checks the size and every register at once.
    EXPECT_EQ(**banks.holding.lock(), std::vector<std::uint16_t>(c.holding, 0));
    EXPECT_EQ(**banks.input.lock(), std::vector<std::uint16_t>(c.input, 0));
  }
  // The current layout again still clears the banks.
  (*banks.input.lock())->at(0) = 9;
  // The loop ended on PlcBinaryV2, so this call changes no layout and only the 9 written above can
  // show whether the bank was cleared.
  set_register_layout(banks, L::PlcBinaryV2);
  EXPECT_EQ((*banks.input.lock())->at(0), 0u);
}

TEST(RegisterLayout, APoisonedLockKeepsWhatItGuards) {
  ModbusRegisterBanks banks;
  kestrane::testing::poison(banks.holding);
  set_register_layout(banks, L::PlcBinaryV1);
  EXPECT_EQ(**banks.layout.lock(), L::PlcBinaryV1);  // stored all the same
  EXPECT_EQ((*banks.input.lock())->size(), 120u);

  ModbusRegisterBanks poisoned_layout;
  kestrane::testing::poison(poisoned_layout.layout);
  // HybridUnified would give 91 holding and 0 input registers. The 27 and 64 expected here are
  // PlcBinaryV2's sizes, so the refused layout must not reach the banks.
  set_register_layout(poisoned_layout, L::HybridUnified);
  EXPECT_EQ((*poisoned_layout.input.lock())->size(), 64u);
  EXPECT_EQ((*poisoned_layout.holding.lock())->size(), 27u);
}

TEST(RegisterWindow, TheCountIsCheckedBeforeTheAddress) {
  std::vector<std::uint16_t> image(64);
  // Register n holds 100 + n, so a window taken at the wrong offset has the wrong values: start
  // 60, count 4 must give 160 to 163.
  std::iota(image.begin(), image.end(), std::uint16_t{100});
  struct Case {
    std::uint16_t start;
    std::uint16_t count;
    std::optional<RegisterWindowError> error;
  };
  // A count of 125 passes the count check and fails only on the 64-register image, while 126 is
  // refused as a value even at address 5000. At the end of the image, 60 + 4 = 64 still fits and
  // 61 + 4 = 65 doesn't.
  const Case cases[] = {
      {0, 0, RegisterWindowError::IllegalDataValue},
      {5000, 0, RegisterWindowError::IllegalDataValue},
      {5000, 126, RegisterWindowError::IllegalDataValue},
      {0, 125, RegisterWindowError::IllegalDataAddress},
      {61, 4, RegisterWindowError::IllegalDataAddress},
      {65535, 125, RegisterWindowError::IllegalDataAddress},  // no 16-bit wrap back into the image
      {60, 4, std::nullopt},
      {0, 64, std::nullopt},
      {63, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto window = read_register_window(image, c.start, c.count);
    if (c.error) {
      // ASSERT leaves the test here, because error() may only be read when there is no window.
      ASSERT_FALSE(window.has_value()) << c.start << "/" << c.count;
      EXPECT_EQ(window.error(), *c.error) << c.start << "/" << c.count;
      continue;
    }
    ASSERT_TRUE(window.has_value()) << c.start << "/" << c.count;
    EXPECT_EQ(*window, std::vector<std::uint16_t>(image.begin() + c.start, image.begin() + c.start + c.count));
  }
  // These are the Modbus exception codes, so the numbers must stay fixed.
  EXPECT_EQ(static_cast<int>(RegisterWindowError::IllegalDataAddress), 2);
  EXPECT_EQ(static_cast<int>(RegisterWindowError::IllegalDataValue), 3);
  EXPECT_EQ(read_register_window({}, 0, 1).error(), RegisterWindowError::IllegalDataAddress);
}

}  // namespace
}  // namespace kestrane::plc
