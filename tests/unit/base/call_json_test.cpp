/*
 * Checks the call parser against fixed answers and against the JSON library's own strict parse.
 * Most texts go in twice over, whole and through a source that hands out small pieces, and both
 * ways must give the same value or the same refusal. Repeated keys are the one place where the
 * results may differ from the library's, so the comparison helper leaves such values out. The
 * JsonText tests address the parse beneath, with its structured faults and its options, where the
 * CallJson tests see a finished error text.
 */
#include "base/call_json.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/compact_list.h"

namespace kestrane::base {
namespace {

// Gives `depth` empty arrays inside one another; nested(2) is `[[]]`.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Feeds `text` to the piecewise parse in pieces of `size` bytes.
std::expected<Json, std::string> parse_in_pieces(const std::string& text, std::size_t size) {
  // The source keeps its position here between calls and returns views into `text`, which outlives
  // the parse. Once everything is handed out it returns an empty view, the sign that the text has
  // ended. A `size` of zero would give that sign at once, which is why the tests use a piece size
  // of 0 to mean the whole-text call instead.
  std::size_t at = 0;
  return parse_call_json([&]() -> std::string_view {
    const std::string_view piece = std::string_view(text).substr(std::min(at, text.size()), size);
    at += piece.size();
    return piece;
  });
}

TEST(CallJson, ARepeatedKeyStaysASecondMemberInInputOrder) {
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    const std::string text = R"({"b":1,"a":{"x":true,"x":false},"b":[2]})";
    const auto parsed = piece == 0 ? parse_call_json(text) : parse_in_pieces(text, piece);
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    // Lookup by key finds the first of the two members, so the later `[2]` is reachable by
    // iteration alone.
    EXPECT_EQ(parsed->find("b")->get<int>(), 1);
    EXPECT_EQ((*parsed)["a"].size(), 2U);
    EXPECT_EQ(parsed->dump(), R"({"b":1,"a":{"x":true,"x":false},"b":[2]})");
  }
}

TEST(CallJson, TheFirstRepeatedKeyIsNamed) {
  // Named is the key whose repetition comes first in the text: the second `b` stands before the
  // second `a`.
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"({"a":1,"b":2,"b":3,"a":4})")), "b");
  // The check looks at the outer object's own keys and doesn't descend; an array has no keys and
  // gives nothing.
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"({"a":{"x":1,"x":2}})")), std::nullopt);
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"([1,1])")), std::nullopt);
}

TEST(CallJson, NestingIsRefusedBeyondTheLimitAndAcceptedAtIt) {
  // The limit itself is allowed and one level more is refused, which pins the comparison on both
  // sides.
  EXPECT_TRUE(parse_call_json(nested(kMaxCallJsonDepth)));
  const auto refused = parse_call_json(nested(kMaxCallJsonDepth + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JSON nested deeper than 256 levels");
  // A hostile depth is refused without walking it (no recursion anywhere in the parse).
  std::string deep = R"({"name":"get_app_status","args":)" + nested(100000) + "}";
  EXPECT_FALSE(parse_call_json(deep));
  EXPECT_FALSE(parse_in_pieces(deep, 4096));
  // Objects count towards the depth like arrays. This text is also left unclosed, so it has to be
  // refused either way; the concern is that 100000 levels don't exhaust the stack.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_FALSE(parse_call_json(objects));
}

TEST(CallJson, InvalidTextIsRefused) {
  // Covers text that ends early, trailing text, a leading zero, a trailing comma, a broken literal
  // and an unknown escape. The call parser words all of them with the same opening and a byte
  // position.
  for (const char* text : {"", "{", R"({"a":1} x)", R"({"a":01})", "[1,]", "nul", "\"\\x\""}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_call_json(std::string(text));
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("invalid JSON at byte ")) << parsed.error();
  }
}

// Whether `value` holds an object with a repeated key at any depth (there the library keeps only the last member).
bool has_repeated_key(const Json& value) {
  // Recursion is fine here because the values come from a successful parse, which bounds their
  // depth.
  if (first_repeated_key(value)) return true;
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (has_repeated_key(item)) return true;
  }
  return false;
}

// The library's strict parse is the reference: the same texts are accepted, to equal values, and the same refused.
void expect_same_as_library(const std::string& text) {
  // PrintToString escapes control bytes and broken UTF-8, so the trace stays readable for the
  // texts below.
  SCOPED_TRACE(::testing::PrintToString(text));
  // Stays empty when the library throws, so comparing has_value on both sides compares acceptance
  // with refusal.
  std::optional<Json> reference;
  try {
    reference = Json::parse(text);
  } catch (const Json::exception&) {
  }
  // Pieces of one and three bytes split literals, numbers, escapes and multi-byte characters at
  // their inner boundaries, where the parser must carry its state over to the next piece.
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    const auto parsed = piece == 0 ? parse_call_json(text) : parse_in_pieces(text, piece);
    ASSERT_EQ(parsed.has_value(), reference.has_value()) << (parsed ? parsed->dump() : parsed.error());
    // With a repeated key the parser keeps both members and the library the last one, so unequal
    // values would be correct here. Acceptance has been compared by this point.
    if (!parsed || has_repeated_key(*parsed)) continue;
    EXPECT_EQ(*parsed, *reference);
    // Equality alone is too weak for numbers, since the library holds 1 and 1.0 equal; their dumps
    // `1` and `1.0` differ.
    EXPECT_EQ(parsed->dump(), reference->dump());  // also the kind of every number
  }
}

TEST(CallJson, AcceptsAndRefusesExactlyWhatTheLibraryDoes) {
  // The numbers straddle the limits of their kinds: 18446744073709551615 is the largest unsigned
  // 64-bit value and the next one up no longer fits, while 1e309 is beyond a double. The broken
  // UTF-8 includes overlong forms (C0 AF), an encoded surrogate (ED A0 80) and a code point above
  // U+10FFFF (F4 90 80 80). Nesting stays shallow because the depth limit is the call parser's own
  // rule, and a deep text would make the two disagree.
  const std::vector<std::string> corpus = {"0",
                                           "-0",
                                           "1",
                                           "-1",
                                           "01",
                                           "-01",
                                           "1.",
                                           ".5",
                                           "1.5",
                                           "-1.5e-3",
                                           "1E5",
                                           "1e+5",
                                           "1e",
                                           "1e+",
                                           "2.",
                                           "-",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "1e308",
                                           "1e309",
                                           "-1e309",
                                           "1e-400",
                                           "123456789012345678901234567890",
                                           "true",
                                           "false",
                                           "null",
                                           "tru",
                                           "nulll",
                                           "True",
                                           R"("")",
                                           R"("a")",
                                           R"("\"\\\/\b\f\n\r\t")",
                                           R"("\u0000")",
                                           R"("\u00e9\u4e2d")",
                                           R"("\ud83d\ude00")",
                                           R"("\ud83d")",
                                           R"("\ude00")",
                                           R"("\ud83dx")",
                                           R"("\ud83d\u0041")",
                                           R"("\u12")",
                                           R"("\u12G4")",
                                           R"("\x")",
                                           "\"tab\there\"",
                                           "\"nl\nhere\"",
                                           "\"\x7f\"",
                                           "\"\xc3\xa9\"",
                                           "\"\xc3\"",
                                           "\"\xc0\xaf\"",
                                           "\"\xe0\x80\x80\"",
                                           "\"\xed\xa0\x80\"",
                                           "\"\xf4\x90\x80\x80\"",
                                           "\"\xf0\x9f\x98\x80\"",
                                           "\"\xff\"",
                                           "\"\x80\"",
                                           "\"unterminated",
                                           "[]",
                                           "{}",
                                           "[ ]",
                                           "{ }",
                                           "[1,2]",
                                           "[1,]",
                                           "[,1]",
                                           "[1 2]",
                                           R"({"a":1})",
                                           R"({"a":1,})",
                                           R"({"a" 1})",
                                           R"({"a":})",
                                           R"({1:2})",
                                           R"({"a":1}})",
                                           R"([[[]]])",
                                           R"([[[]])",
                                           R"({"a":[{"b":null}],"c":{}})",
                                           " \t\r\n1 ",
                                           "1 2",
                                           "\xef\xbb\xbf[1]",
                                           "\xef\xbb[1]",
                                           "\xef[1]",
                                           "",
                                           " ",
                                           "[\"a\"]x",
                                           "{\"a\":1,\"a\":2}"};
  for (const auto& text : corpus) expect_same_as_library(text);
}

TEST(CallJson, RandomTextsAgreeWithTheLibrary) {
  // Random texts over the bytes that matter to the grammar, mutated from valid documents.
  const unsigned seed = std::random_device{}();
  // The seed differs on each run, so a failure can be replayed only from the number in this trace.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\u\"aZ\xc3\xa9\xed\xa0\xff\x01";
  const std::vector<std::string> seeds = {R"({"a":[1,-2.5e3,"x\u00e9y",true,null],"b":{"c":""}})",
                                          R"([0,{"k":"v"},[],18446744073709551615])"};
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % seeds.size()];
    // One to three edits keep the text close to valid JSON, so both accepted and refused texts
    // turn up, and they can't add enough brackets to reach the depth limit.
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length. An insertion then appends, while the erase and
      // overwrite cases have no byte there and leave the text as it is.
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    expect_same_as_library(text);
    // An ASSERT inside the helper returns from the helper alone, so without this check the loop
    // would go on and bury the first failing text under later ones.
    if (HasFailure()) return;
  }
}

TEST(CallJson, ValuesKeepTheirKinds) {
  const auto parsed = parse_call_json(R"([1,-2,1.0,1e3,"t",null,true,18446744073709551615])");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_unsigned());
  // is_number_integer is true for unsigned values too, so this line shows that -2 is an integer
  // and not a float, while the line above tells unsigned apart.
  EXPECT_TRUE((*parsed)[1].is_number_integer());
  // A fraction or an exponent makes a float even when the value is whole, as with 1.0 and 1e3.
  EXPECT_TRUE((*parsed)[2].is_number_float());
  EXPECT_TRUE((*parsed)[3].is_number_float());
  // Read back exactly; a double could not hold this value.
  EXPECT_EQ((*parsed)[7].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(*parsed, Json::parse(R"([1,-2,1.0,1e3,"t",null,true,18446744073709551615])"));
}

TEST(CallJson, AStringThatIsNotUtf8IsNamedAtTheByteThatBrokeItWhateverFollows) {
  // The door's text names the byte just past the one that broke the sequence, also when the string goes on to a
  // fault of its own or never ends.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\"\xC3\"", "invalid JSON at byte 3"},      {"\"\xC3", "invalid JSON at byte 2"},
      {"\"\xC3x\x01\"", "invalid JSON at byte 3"}, {"[\"\xFF\\q\"]", "invalid JSON at byte 3"},
      {"\"a\xE0\x80\"", "invalid JSON at byte 4"}, {"{\"\xC3\xA9\xED\xA0\x80\":1", "invalid JSON at byte 6"},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(::testing::PrintToString(text));
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
      const auto parsed = piece == 0 ? parse_call_json(text) : parse_in_pieces(text, piece);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), expected);
    }
  }
}

TEST(JsonText, TheFaultIsGivenWithItsKindAndByte) {
  using enum JsonTextFaultKind;
  using E = JsonTextExpected;
  struct Row {
    std::string text;
    JsonTextFaultKind kind;
    JsonTextExpected expected;
    std::size_t offset;
  };
  // Offsets count from zero, and a fault at the end of the text lies at its length. `expected`
  // says something for EndOfText and Unexpected and is Nothing for the other kinds. In `[1e999 ]`
  // the offset 5 is the number's last digit. Broken UTF-8 is placed at the opening quotation mark
  // of its string, unlike the byte position in the call parser's text, and gives way to another
  // fault later in that string.
  const std::vector<Row> rows = {
      {"", EndOfText, E::Value, 0},
      {"[1,", EndOfText, E::Value, 3},
      {" tru ", Unexpected, E::Value, 1},  // a broken literal lies at its first letter
      {"[1 2]", Unexpected, E::CommaOrArrayEnd, 3},
      {"{\"a\":1 \"b\"}", Unexpected, E::CommaOrObjectEnd, 7},
      {"{\"a\":1", EndOfText, E::CommaOrObjectEnd, 6},
      {"{\"a\" 1}", Unexpected, E::Colon, 5},
      {"{1:2}", Unexpected, E::Key, 1},
      {"{\"a\":01}", Unexpected, E::CommaOrObjectEnd, 6},  // a leading zero ends the number
      {"[-01]", Unexpected, E::CommaOrArrayEnd, 3},
      {"01", TrailingText, E::Nothing, 1},
      {"{} x", TrailingText, E::Nothing, 3},
      {"[-]", InvalidNumber, E::Nothing, 2},
      {"[1.e5]", InvalidNumber, E::Nothing, 3},
      {"1e+", InvalidNumber, E::Nothing, 3},
      {"[1e999 ]", NumberOutOfRange, E::Nothing, 5},
      {"\"ab", EndOfText, E::String, 3},
      {"\"a\tb\"", ControlCharacter, E::Nothing, 2},
      {"\"\\", EndOfText, E::Escape, 2},
      {"\"\\q\"", InvalidEscape, E::Nothing, 2},
      {"\"\\u12x4\"", InvalidEscape, E::Nothing, 2},         // at the `u`
      {"\"\\udc00\"", LoneSurrogate, E::Nothing, 6},         // at the last digit
      {"\"\\ud800x\"", LoneSurrogate, E::Nothing, 6},        // the high half's last digit
      {"\"\\ud800\\uzzzz\"", LoneSurrogate, E::Nothing, 8},  // the second `u`
      {"\"\\ud800\\u0041\"", LoneSurrogate, E::Nothing, 12},
      {"[\"ok\", \"\xC3(\"]", InvalidUtf8, E::Nothing, 7},   // at the string's opening quotation mark
      {"[\"\xC3(\x01\"]", ControlCharacter, E::Nothing, 4},  // a fault further in the string comes first
      {"\xEF\xBB\xBF"
       "1",
       Unexpected, E::Value, 0},
      {std::string(4, '[') + std::string(4, ']'), TooDeep, E::Nothing, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    // A depth of 3 lets four brackets show TooDeep, at the fourth one (offset 3). The byte order
    // mark must not be skipped, or its row would parse as the number 1.
    const auto parsed = parse_json_text(row.text, {.max_depth = 3, .skip_byte_order_mark = false});
    ASSERT_FALSE(parsed) << parsed->dump();
    EXPECT_EQ(parsed.error().kind, row.kind);
    EXPECT_EQ(parsed.error().expected, row.expected);
    EXPECT_EQ(parsed.error().offset, row.offset);
  }
}

TEST(JsonText, OptionsSetTheDepthTheByteOrderMarkAndCompactArrays) {
  EXPECT_TRUE(parse_json_text(nested(3), {.max_depth = 3}));
  EXPECT_FALSE(parse_json_text(nested(4), {.max_depth = 3}));
  // Default options skip the mark, so the caller has to ask for the strict reading.
  EXPECT_EQ(parse_json_text("\xEF\xBB\xBF[1]", {}).value(), Json::array({1}));
  EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF[1]", {.skip_byte_order_mark = false}));

  // The leading 0 plus the loop's sevens make kCompactListMinimum + 10 items, comfortably over the
  // threshold from which arrays are held compactly.
  std::string long_array = "[0";
  for (std::size_t i = 1; i < kCompactListMinimum + 10; ++i) long_array += ",7";
  long_array += "]";
  const auto compact = parse_json_text(long_array, {});
  ASSERT_TRUE(compact);
  // A compact value doesn't report itself as an array, so code that relies on is_array for long
  // input must turn compact_arrays off, as the parse below does.
  EXPECT_FALSE(compact->is_array());
  const auto plain = parse_json_text(long_array, {.compact_arrays = false});
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->is_array());
  EXPECT_EQ(plain->size(), kCompactListMinimum + 10);
  EXPECT_EQ(plain->back(), 7);
}

}  // namespace
}  // namespace kestrane::base
