/*
 * Checks that trim_white_space removes Unicode White_Space characters from both ends of a UTF-8
 * text and returns a view of what is left. The tests go from single space characters, through
 * look-alikes that must stay, to broken UTF-8, whose bytes count as text. The last one checks that
 * the result points into the caller's buffer, so that buffer must outlive it.
 */
#include "core/white_space.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

TEST(WhiteSpaceTest, TrimsEveryWhiteSpaceCharacterFromBothEnds) {
  // Every White_Space character, each on its own around a word.
  const char* const spaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const char* space : spaces) {
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    // One space in front and two behind: trimming has to repeat until it meets a character that is
    // not a space.
    const std::string text = std::string(space) + "Nm" + space + space;
    EXPECT_EQ(trim_white_space(text), "Nm");
    // With nothing but spaces, the trims from the two ends must meet without running past each
    // other.
    EXPECT_EQ(trim_white_space(std::string(space) + space), "");
  }
}

TEST(WhiteSpaceTest, KeepsInnerTextAndNonSpaceCharacters) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  };
  // Some literals are split before "a" because a hexadecimal escape takes in every hexadecimal
  // digit that follows, so "\x8Ba" would be read as one escape. The NUL case passes its length,
  // since a view made from a plain literal would stop at the first NUL.
  const Case cases[] = {
      {"empty", "", ""},
      {"nothing to trim", "abc", "abc"},
      {"inner blanks stay", "  a b\tc  ", "a b\tc"},
      {"CJK text with ideographic spaces", "\xE3\x80\x80扭力 扳手\xE3\x80\x80", "扭力 扳手"},
      {"mixed ASCII and Unicode spaces", " \xC2\xA0\t\xE2\x80\x83token\xE2\x80\xAF\n", "token"},
      // Characters that look blank but are not White_Space.
      {"zero width space stays",
       "\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B"},
      {"byte order mark stays",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"U+180E stays",
       "\xE1\xA0\x8E"
       "a",
       "\xE1\xA0\x8E"
       "a"},
      {"NUL stays", std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
      {"U+200B next to U+200A", "\xE2\x80\x8A\xE2\x80\x8B", "\xE2\x80\x8B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(WhiteSpaceTest, TreatsInvalidUtf8AsNonSpace) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  };
  // A space is recognised by its complete encoding. The byte 0x85 alone is not U+0085, which is C2
  // 85 in UTF-8, and E3 80 without its last byte is not U+3000. Broken bytes stop the trimming at
  // their end, but real spaces outside them still go: "\xE2\x80 " loses its blank and keeps E2 80.
  const Case cases[] = {
      {"lone NEL byte (Latin-1) is not a space",
       "\x85"
       "a"
       "\x85",
       "\x85"
       "a"
       "\x85"},
      {"lone continuation byte of NBSP", "\xA0", "\xA0"},
      {"cut ideographic space at the end", "a\xE3\x80", "a\xE3\x80"},
      {"cut ideographic space at the start",
       "\x80\x80"
       "a",
       "\x80\x80"
       "a"},
      {"invalid lead before a real space", " \xFF\xE2\x80\x83", "\xFF"},
      {"space after a cut sequence is still trimmed", "\xE2\x80 ", "\xE2\x80"},
      {"only invalid bytes", "\xC0\xAF\xFE", "\xC0\xAF\xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(WhiteSpaceTest, ResultIsAViewIntoTheInput) {
  const std::string text = "\xE3\x80\x80 abc \xC2\xA0";
  const std::string_view trimmed = trim_white_space(text);
  // The ideographic space takes three bytes and the blank one, so the view starts at offset 4.
  EXPECT_EQ(trimmed.data(), text.data() + 4);
  EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace
}  // namespace kestrane::core
