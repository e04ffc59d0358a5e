#include "core/quoted_text.h"

#include <string_view>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

TEST(QuotedTextTest, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "xyz", R"("xyz")"},
      {"empty", "", R"("")"},
      {"blanks kept", " kgf cm ", R"(" kgf cm ")"},
      {"double quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"single quote unchanged", "it's", R"("it's")"},
      {"tab, carriage return, line feed", "\t\r\n", R"("\t\r\n")"},
      {"NUL", std::string_view("a\0b", 3), R"("a\0b")"},
      {"escape and bell", "\x1b\x07", R"("\u{1b}\u{7}")"},
      {"vertical tab and form feed", "\v\f", R"("\u{b}\u{c}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"C1 controls", "\xC2\x80\xC2\x85\xC2\x9F", R"("\u{80}\u{85}\u{9f}")"},
      {"no-break space is not a control", "\xC2\xA0", "\"\xC2\xA0\""},
      {"CJK and middle dot unchanged", "N·m 扭矩", "\"N·m 扭矩\""},
      {"four-byte character unchanged", "\xF0\x9F\x94\xA7", "\"\xF0\x9F\x94\xA7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_text(c.text), c.quoted);
  }
}

TEST(QuotedTextTest, WritesBytesOfInvalidUtf8AsHexEscapes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view quoted;
  };
  // A rejected sequence is escaped byte by byte, so F4 90 80 80 yields four escapes. Decoding then
  // resumes at the next byte: after FE, the valid E6 89 AD is kept as it is.
  const Case cases[] = {
      {"lone high byte",
       "a\xFF"
       "b",
       R"("a\xffb")"},
      {"lone continuation byte", "\x85", R"("\x85")"},
      {"cut three-byte sequence at the end", "N\xE6\x89", R"("N\xe6\x89")"},
      {"cut sequence followed by ASCII", "\xE6\x89m", R"("\xe6\x89m")"},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
      {"overlong three-byte form", "\xE0\x80\xAF", R"("\xe0\x80\xaf")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"valid character after invalid byte", "\xFE\xE6\x89\xAD", "\"\\xfe\xE6\x89\xAD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_text(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace kestrane::core
