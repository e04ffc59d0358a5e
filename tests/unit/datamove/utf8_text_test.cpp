/*
 * Checks decode_utf8, which accepts well-formed bytes or names the offset of the first bad
 * sequence in its error text, and is_unicode_white_space, which classifies single code points. The
 * error texts are compared whole, so a change of wording fails here.
 */
#include "datamove/utf8_text.h"

#include <gtest/gtest.h>

namespace kestrane::datamove {
namespace {

TEST(DecodeUtf8, AcceptsWellFormedTextAndNamesTheFirstBadByte) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // empty: valid
  };
  // Input that ends inside a sequence that is good so far is "incomplete"; bytes that no
  // continuation could repair are "invalid". "abc\xE4\xB8" lacks the third byte of a three-byte
  // form and gives incomplete at 3, where that form starts.
  const Case cases[] = {
      {"ascii", "abc", ""},
      {"two to four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", ""},
      {"lone continuation", "a\x80", "invalid UTF-8 sequence at byte offset 1"},
      {"overlong slash", "\xC0\xAF", "invalid UTF-8 sequence at byte offset 0"},
      {"surrogate", "ab\xED\xA0\x80", "invalid UTF-8 sequence at byte offset 2"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid UTF-8 sequence at byte offset 0"},
      {"cut short", "abc\xE4\xB8", "incomplete UTF-8 sequence at byte offset 3"},
      {"byte FF", "\xFF", "invalid UTF-8 sequence at byte offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_utf8(c.bytes);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(decoded.has_value());
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(UnicodeWhiteSpace, CoversTheWholeProperty) {
  // U+2000 and U+200A stand for the run between them; U+200B, right after it, must be refused
  // below.
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'0', U'\u200B', U'\uFEFF', U'\u180E'}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace kestrane::datamove
