#include "base/call_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::base {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Feeds `text` to the piecewise parse in pieces of `size` bytes.
std::expected<Json, std::string> parse_in_pieces(const std::string& text, std::size_t size) {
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
    EXPECT_EQ(parsed->find("b")->get<int>(), 1);
    EXPECT_EQ((*parsed)["a"].size(), 2U);
    EXPECT_EQ(parsed->dump(), R"({"b":1,"a":{"x":true,"x":false},"b":[2]})");
  }
}

TEST(CallJson, TheFirstRepeatedKeyIsNamed) {
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"({"a":1,"b":2,"b":3,"a":4})")), "b");
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"({"a":{"x":1,"x":2}})")), std::nullopt);
  EXPECT_EQ(first_repeated_key(*parse_call_json(R"([1,1])")), std::nullopt);
}

TEST(CallJson, NestingIsRefusedBeyondTheLimitAndAcceptedAtIt) {
  EXPECT_TRUE(parse_call_json(nested(kMaxCallJsonDepth)));
  const auto refused = parse_call_json(nested(kMaxCallJsonDepth + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JSON nested deeper than 256 levels");
  // A hostile depth is refused without walking it (no recursion anywhere in the parse).
  std::string deep = R"({"name":"get_app_status","args":)" + nested(100000) + "}";
  EXPECT_FALSE(parse_call_json(deep));
  EXPECT_FALSE(parse_in_pieces(deep, 4096));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_FALSE(parse_call_json(objects));
}

TEST(CallJson, InvalidTextIsRefused) {
  for (const char* text : {"", "{", R"({"a":1} x)", R"({"a":01})", "[1,]", "nul", "\"\\x\""}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_call_json(std::string(text));
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("invalid JSON at byte ")) << parsed.error();
  }
}

TEST(CallJson, ValuesKeepTheirKinds) {
  const auto parsed = parse_call_json(R"([1,-2,1.0,1e3,"t",null,true,18446744073709551615])");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_unsigned());
  EXPECT_TRUE((*parsed)[1].is_number_integer());
  EXPECT_TRUE((*parsed)[2].is_number_float());
  EXPECT_TRUE((*parsed)[3].is_number_float());
  EXPECT_EQ((*parsed)[7].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(*parsed, Json::parse(R"([1,-2,1.0,1e3,"t",null,true,18446744073709551615])"));
}

}  // namespace
}  // namespace kestrane::base
