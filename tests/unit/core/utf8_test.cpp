/*
 * Checks that first_invalid_utf8 returns the byte offset of the first ill-formed sequence, or
 * nullopt when the whole text is well formed, empty text included.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrane::core {
namespace {

TEST(FirstInvalidUtf8, FindsTheFirstByteThatBeginsNoWellFormedSequence) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> offset;
  };
  // The offset is where the bad sequence starts, not the byte that breaks it: "ok\xE7\x8E" lacks
  // its third byte at offset 4 but gives 2.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"ASCII and all four lengths", "a\xC3\xA9\xE7\x8E\x8B\xF0\x9F\x94\xA7", std::nullopt},
      {"highest code point", "\xF4\x8F\xBF\xBF", std::nullopt},
      {"lone continuation byte", "ab\x80", 2},
      {"overlong two-byte form", "\xC0\xAF", 0},
      {"overlong three-byte form", "x\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"truncated at the end", "ok\xE7\x8E", 2},
      {"bad second of two bad sequences", "\xC3\xA9\xFF\xFE", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_invalid_utf8(c.text), c.offset);
  }
}

}  // namespace
}  // namespace kestrane::core
