// The sorted rewrite of a JSON text: members sorted at every depth, white space gone, number tokens and every
// character kept, only the required escapes written, and the strict read's faults.

#include "base/sorted_json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::base {
namespace {

TEST(SortedJson, RewritesTheTextSortedAndCompact) {
  struct Case {
    const char* what;
    std::string text;
    std::string sorted;
    // Concerns the top-level value only: an array that holds objects, or a text whose characters
    // are {}, expects false.
    bool is_object;
  };
  const Case cases[] = {
      {"already sorted and compact", R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",
       R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})", true},
      {"members at every depth", R"({"z":{"y":[{"b":1,"a":2}],"x":0},"a":[]})",
       R"({"a":[],"z":{"x":0,"y":[{"a":2,"b":1}]}})", true},
      {"white space everywhere", " \r\n{ \"b\" :\t[ 1 , { } , [ ] ] , \"a\" : \"\" }\n ", R"({"a":"","b":[1,{},[]]})",
       true},
      {"number tokens as they stand", R"({"n":[12.50,1E3,-0,1e-06,0.00001,123456789012345678901234567890,-1.0e+2]})",
       R"({"n":[12.50,1E3,-0,1e-06,0.00001,123456789012345678901234567890,-1.0e+2]})", true},
      {"byte order of the names", R"({"b":1,"B":2,"é":3,"a":4,"_":5,"aa":6,"":7})",
       R"({"":7,"B":2,"_":5,"a":4,"aa":6,"b":1,"é":3})", true},
      {"a repeated name keeps its input order", R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":1,"b":3})", true},
      {"escapes decoded where none is needed", R"({"s":"\u00e9\/\ud83d\ude00","t":"\u4e2d"})",
       "{\"s\":\"é/😀\",\"t\":\"中\"}", true},
      {"the required escapes", R"({"s":"\"\\\b\f\n\r\t\u0001\u001F\u007f"})",
       "{\"s\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}", true},
      {"names sorted by their decoded bytes", R"({"\u0062":1,"a":2,"\n":3})", R"({"\n":3,"a":2,"b":1})", true},
      {"an array", R"([{"b":1,"a":2},3])", R"([{"a":2,"b":1},3])", false},
      {"a text", R"( "{}" )", R"("{}")", false},
      {"a number", "-12.0e5", "-12.0e5", false},
      {"null", "null", "null", false},
  };
  for (const Case& c : cases) {
    auto sorted = sort_json_text(c.text);
    // ASSERT leaves the test on a fault, because the lines below dereference the result. The
    // message is built only on failure, so error() is not called on a good result.
    ASSERT_TRUE(sorted) << c.what << ": " << describe_json_text_fault(sorted.error());
    EXPECT_EQ(sorted->text, c.sorted) << c.what;
    EXPECT_EQ(sorted->is_object, c.is_object) << c.what;
    // Sorting again changes nothing.
    EXPECT_EQ(sort_json_text(sorted->text).value().text, c.sorted) << c.what;
  }
}

TEST(SortedJson, RefusesWhatIsNoJsonText) {
  struct Case {
    std::string text;
    std::string description;
  };
  // Offsets count bytes from 0, and where they point depends on the fault. In {"a":01} the 0 at
  // byte 5 is already a whole number, so the 1 at byte 6 is what stands in place of a comma or
  // brace. The lone surrogate is reported at the last digit of its escape, byte 7, but invalid
  // UTF-8 at the opening quote of its string, byte 1. With 300 brackets the fault falls on byte
  // 256, the 257th bracket, so 256 levels are still accepted.
  const Case cases[] = {
      {"", "end of text where a value was expected at byte 0"},
      {"{", "end of text where a string key was expected at byte 1"},
      {R"({"a":1} x)", "trailing characters at byte 8"},
      {"\xEF\xBB\xBF{}", "unexpected byte where a value was expected at byte 0"},
      {R"({"a":01})", "unexpected byte where `,` or `}` was expected at byte 6"},
      {R"({"a":1.})", "invalid number at byte 7"},
      {R"(["\ud800"])", "lone surrogate at byte 7"},
      {"[\"\xFF\"]", "invalid UTF-8 in a string at byte 1"},
      {"{'a':1}", "unexpected byte where a string key was expected at byte 1"},
      {"[NaN]", "unexpected byte where a value was expected at byte 1"},
      {std::string(300, '[') + std::string(300, ']'), "nesting too deep at byte 256"},
  };
  for (const Case& c : cases) {
    auto sorted = sort_json_text(c.text);
    ASSERT_FALSE(sorted) << c.text;
    EXPECT_EQ(describe_json_text_fault(sorted.error()), c.description) << c.text;
  }
}

// What sort_json_text gives, as one text to compare: the sorted text and whether it is an object, or the fault.
std::string outcome(const std::expected<SortedJsonText, JsonTextFault>& sorted) {
  // The prefixes keep the kinds apart, so a fault can't compare equal to a sorted text, nor an
  // object to another value with the same characters.
  if (!sorted) return "fault: " + describe_json_text_fault(sorted.error());
  return (sorted->is_object ? "object: " : "value: ") + sorted->text;
}

// The shortcut for a text already sorted and compact against the full read and rewrite: the same bytes, or the same
// fault, whichever of the two paths the text takes; and the shortcut taken exactly where it is expected.
TEST(SortedJson, TheShortcutAndTheFullRewriteGiveTheSameBytes) {
  struct Case {
    const char* what;
    std::string text;
    bool shortcut;  // is_sorted_compact_json proves it
  };
  const Case cases[] = {
      {"sorted and compact at every depth", R"({"a":[{"b":{"c":1,"d":[{"e":null,"f":true}]}}],"g":"x"})", true},
      {"unsorted three levels down", R"({"a":[{"b":{"d":1,"c":2}}]})", false},
      {"unsorted at the top only", R"({"b":{"a":1},"a":0})", false},
      {"a repeated name right after itself", R"({"a":1,"a":2,"b":{"c":3,"c":{"d":4}}})", true},
      {"a repeated name after another", R"({"b":1,"a":2,"b":0})", false},
      {"a name that is a prefix of the next", R"({"a":1,"aa":2,"ab":3})", true},
      {"a longer name before its prefix", R"({"aa":1,"a":2})", false},
      {"names in byte order past ASCII", "{\"Z\":1,\"a\":2,\"\xC3\xA9\":3,\"\xE4\xB8\xAD\":4}", true},
      {"a space after a colon", R"({"a": 1})", false},
      {"a space after a comma", R"([1, 2])", false},
      {"a new line at the end", "{\"a\":1}\n", false},
      {"a space at the start", " [1]", false},
      {"space in a string is no white space", R"({"a b":" c "})", true},
      // Escaped, '"' (0x5C 0x22) sorts after '#' (0x23); decoded (0x22) it sorts before, as the rewrite orders it.
      {"escaped names in decoded order", R"({"\"":1,"#":2,"\\":3})", true},
      {"escaped names in escaped order only", R"({"#":1,"\"":2})", false},
      {"a control character name before a space", R"({"\u001f":1," ":2,"\t":3})", false},
      {"control character names in decoded order", R"({"\t":1,"\u001f":2," ":3})", true},
      {"the escapes the rewrite writes", R"(["\"\\\b\f\n\r\t\u0000\u001f\u0010"])", true},
      {"an escaped solidus", R"(["a\/b"])", false},
      {"an escaped letter", R"({"\u0062":1,"a":2})", false},
      {"an escape in upper case", R"(["\u001F"])", false},
      {"a \\u escape of a character with a short form", R"(["\u000a"])", false},
      {"an escaped character past ASCII", R"(["\u00e9"])", false},
      {"an escaped surrogate pair", R"(["\ud83d\ude00"])", false},
      {"number tokens as they stand", R"([12.50,1E3,-0,1e-06,0.00001,-1.0e+2,123456789012345678901234567890])", true},
      {"numbers shown to fit a double", "[9.99e307,0.5e308,1e-400,-9e307]", true},
      {"numbers at the edge of a double", "[1e308,17976931348623157e292]", false},
      {"a number just past a double", "[1e309]", false},
      {"a number that may be past a double", "[10e308]", false},
      {"a zero with a huge exponent", "[0e99999999999999999999]", false},
      {"a huge negative exponent", "[1e-99999999999999999999]", true},
      {"an integer of 400 digits", "[" + std::string(400, '7') + "]", false},
      {"an integer of 300 digits", "[" + std::string(300, '7') + "]", true},
      {"literals", "[true,false,null]", true},
      {"an array at the top", R"([{"a":1},{"b":2}])", true},
      {"a text at the top", R"("x")", true},
      {"a number at the top", "-1.5", true},
      {"an empty object and array", R"({"a":{},"b":[]})", true},
      {"256 levels", std::string(256, '[') + std::string(256, ']'), true},
      {"257 levels", std::string(257, '[') + std::string(257, ']'), false},
      {"a byte order mark", "\xEF\xBB\xBF{}", false},
      {"an empty text", "", false},
      {"a text cut short", R"({"a":[1,2)", false},
      {"a name cut short", R"({"a)", false},
      {"an escape cut short", R"(["\u00)", false},
      {"trailing text", R"({"a":1}x)", false},
      {"two values", "1 2", false},
      {"a comma too many", "[1,]", false},
      {"a member without value", R"({"a":})", false},
      {"a name that is no text", "{1:2}", false},
      {"a leading zero", "[01]", false},
      {"a sign alone", "[-]", false},
      {"a fraction without digits", "[1.]", false},
      {"an exponent without digits", "[1e+]", false},
      {"a plus sign", "[+1]", false},
      {"a literal misspelt", "[nul]", false},
      {"a literal with more letters", "[truex]", false},
      {"a raw control character", "[\"a\x01\"]", false},
      {"a raw tab in a text", "[\"a\tb\"]", false},
      {"an invalid escape", R"(["\x"])", false},
      {"a lone surrogate", R"(["\ud800"])", false},
      {"an overlong UTF-8 form", "[\"\xC0\x80\"]", false},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]", false},
      {"a code point past U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
      {"a sequence cut by the quote", "[\"\xE4\xB8\"]", false},
      {"bad UTF-8 in a name", "{\"\xFF\":1}", false},
      {"a 0x7F byte", "[\"\x7F\"]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sorted_compact_json(c.text), c.shortcut) << c.what;
    // The full rewrite is the reference. Both other entry points must match it on bad texts too,
    // down to the kind of fault and its byte offset, because outcome puts the description into the
    // compared text.
    const std::string full = outcome(sort_json_text_fully(c.text));
    EXPECT_EQ(outcome(sort_json_text(c.text)), full) << c.what;
    EXPECT_EQ(outcome(take_sorted_json_text(c.text)), full) << c.what;
    if (c.shortcut) {
      // Guards against a shortcut that accepts too much: a text it proves must come out of the
      // full rewrite byte for byte as it went in.
      EXPECT_EQ(sort_json_text_fully(c.text).value().text, c.text) << c.what;
    }
  }
}

// Random texts (nested objects and arrays, names that repeat and need escapes, number tokens, white space here and
// there), and the same texts with one byte broken: the shortcut never changes what comes out, and every text that
// the full rewrite writes is one the shortcut proves.
class RandomJson {
 public:
  // A fixed seed makes a failing run repeatable with the same standard library. The engine's
  // output is fixed by the C++ standard, but that of uniform_int_distribution is not, so another
  // library may produce other texts.
  explicit RandomJson(std::uint32_t seed) : random_(seed) {}

  std::string text() {
    std::string out;
    value(out, 0);
    return out;
  }

  // `text` with one byte replaced, inserted or removed.
  std::string broken(std::string text) {
    static constexpr std::array<char, 16> kBytes = {'"', '\\', '{', '}', '[',    ']',    ',', ':',
                                                    ' ', '0',  'e', '-', '\x01', '\xFF', 'u', '.'};
    // The position may be one past the end, where an insertion appends; a replacement or removal
    // there does nothing. The text can therefore come back unchanged, and a changed one can still
    // be valid JSON, so callers must not expect a fault.
    const std::size_t at = pick(text.size() + 1);
    const char byte = kBytes[pick(kBytes.size())];
    switch (pick(3)) {
      case 0:
        if (at < text.size()) text[at] = byte;
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      default:
        if (at < text.size()) text.erase(at, 1);
        break;
    }
    return text;
  }

 private:
  // Gives 0 to n - 1, both included. n must be at least 1, because for 0 the unsigned n - 1 would
  // wrap to the largest size.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void space(std::string& out) {
    // Adds one white space character in about one call of eight. Call it only between tokens,
    // where JSON allows white space.
    if (pick(8) == 0) out += " \n\t\r"[pick(4)];
  }

  void string(std::string& out) {
    static constexpr std::array<std::string_view, 16> kPieces = {
        "a", "b", "ab", "B", "_", "#", "\\\"", "\\\\", "\\n", "\\u001f", "\\u0041", "\\/", " ", "\xC3\xA9", "\\t", ""};
    out += '"';
    // Two pieces at most keep names short enough to repeat often, and one name can arise in
    // several ways: a followed by b gives the same name as the single piece ab.
    const std::size_t pieces = pick(3);
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(kPieces.size())];
    out += '"';
  }

  void value(std::string& out, int depth) {
    static constexpr std::array<std::string_view, 12> kScalars = {
        "0", "-0", "12.50", "1E3", "-1.0e+2", "1e-06", "true", "false", "null", "123456789012345678901", "7", "0.5"};
    space(out);
    // Kinds 0 and 1 are object and array, 2 is a string and 3 a scalar. Beyond depth 4 only 2 and
    // 3 can be drawn, which ends the recursion and keeps nesting to five containers, far below the
    // 256 levels the read accepts.
    const std::size_t kind = depth > 4 ? 2 + pick(2) : pick(4);
    if (kind == 0 || kind == 1) {
      const bool object = kind == 0;
      out += object ? '{' : '[';
      const std::size_t items = pick(4);
      for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) out += ',';
        if (object) {
          space(out);
          string(out);
          space(out);
          out += ':';
        }
        value(out, depth + 1);
      }
      // Matters for an empty container, which has no value to bring its own space: this is how { }
      // arises.
      space(out);
      out += object ? '}' : ']';
    } else if (kind == 2) {
      string(out);
    } else {
      out += kScalars[pick(kScalars.size())];
    }
    space(out);
  }

  std::mt19937 random_;
};

TEST(SortedJson, TheShortcutAgreesWithTheFullRewriteOnRandomTexts) {
  RandomJson random(20261220);
  int shortcuts = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random.text();
    const auto full = sort_json_text_fully(text);
    // The generator writes only valid JSON, so a fault here means that the generator or the read
    // is wrong.
    ASSERT_TRUE(full) << text;
    ASSERT_EQ(outcome(sort_json_text(text)), outcome(full)) << text;
    // Holds because the scalars stay well inside the range of a double. The rewrite keeps number
    // tokens as they are, so a scalar such as 1e308 would come out unproven and fail here.
    ASSERT_TRUE(is_sorted_compact_json(full->text)) << text << " -> " << full->text;
    if (is_sorted_compact_json(text)) ++shortcuts;
    const std::string broken = random.broken(text);
    // Compares outcomes without expecting a fault, as the changed byte may leave the text valid.
    ASSERT_EQ(outcome(sort_json_text(broken)), outcome(sort_json_text_fully(broken))) << broken;
  }
  // The texts are mixed enough that both paths are taken often.
  EXPECT_GT(shortcuts, 1000);
  // If nearly every text were proven, the comparisons above would hardly test the rewrite, and
  // with too few the shortcut would go untested. Changes to the generator's odds must keep the
  // count between these bounds.
  EXPECT_LT(shortcuts, 19000);
}

TEST(SortedJson, WritesTextsWithTheRequiredEscapesOnly) {
  std::string out;
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // It counts bytes, not characters: é takes two, which makes 13.
  append_json_string(out, std::string("a\"b\\c\x01\x1f\x7f/é\0z", 13));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u0001\\u001f\x7f/é\\u0000z\"");
}

}  // namespace
}  // namespace kestrane::base
