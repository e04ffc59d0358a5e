// Long arrays of byte values in a call: kept as bytes by the parse, read by every reader exactly as the array.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/call_json.h"
#include "base/json_reader.h"
#include "base/record.h"

namespace kestrane::base {
namespace {

std::string list_text(std::size_t count, const std::string& last = "") {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::to_string(i % 256);
  if (!last.empty()) text += (count == 0 ? "" : ",") + last;
  return text + "]";
}

TEST(ByteArrays, OnlyLongArraysOfByteValuesBecomeBytes) {
  // Long arrays of other scalars are kept compact too, as a compact list; arrays holding an array or object stay.
  enum class Held { Array, Bytes, List };
  struct Case {
    std::string label;
    std::string text;
    Held held;
  };
  const std::vector<Case> cases{
      {"4096 byte values", list_text(4096), Held::Bytes},
      {"4095 byte values", list_text(4095), Held::Array},
      {"ending in 256", list_text(5000, "256"), Held::List},
      {"ending in -0", list_text(5000, "-0"), Held::List},
      {"ending in 1.0", list_text(5000, "1.0"), Held::List},
      {"ending in a text", list_text(5000, R"("7")"), Held::List},
      {"ending in a list", list_text(5000, "[1]"), Held::Array},
      {"ending in an object", list_text(5000, R"({"a":1})"), Held::Array},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_call_json(R"({"a":)" + c.text + "}");
    ASSERT_TRUE(parsed) << parsed.error();
    const Json& value = parsed->at("a");
    EXPECT_EQ(value.is_binary() && !value.get_binary().has_subtype(), c.held == Held::Bytes);
    EXPECT_EQ(is_compact_list(value), c.held == Held::List);
    // Whatever it is held as, the items are those of the text, in order.
    const Json items = value.is_binary() ? byte_array_items(value) : value;
    EXPECT_EQ(items, Json::parse(c.text));
  }
  // A byte list inside a list of lists, and one after a shorter sibling.
  auto nested = parse_call_json("[" + list_text(4096) + "," + list_text(3) + "," + list_text(4100) + "]");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(nested->at(0).is_binary());
  EXPECT_TRUE(nested->at(1).is_array());
  EXPECT_TRUE(nested->at(2).is_binary());
  EXPECT_EQ(nested->at(2).get_binary().size(), 4100U);
}

struct Holder {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> small;
};

}  // namespace

template <>
struct RecordTable<Holder> {
  static constexpr auto table =
      record<Holder>("Holder", field("bytes", &Holder::bytes), field("small", &Holder::small));
};

namespace {

TEST(ByteArrays, ReadersTakeBytesAsTheArrayTheyStandFor) {
  auto parsed = parse_call_json(R"({"bytes":)" + list_text(5000) + R"(,"small":)" + list_text(5000) + "}");
  ASSERT_TRUE(parsed) << parsed.error();
  // Bytes into bytes, taken over; into a narrower integer the array's own refusal for the first value over i8.
  auto held = take_json<Holder>(*parsed);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "invalid value: integer `128`, expected i8");
  auto again = parse_call_json(R"({"bytes":)" + list_text(5000) + "}");
  ASSERT_TRUE(again);
  auto bytes = take_json<std::vector<std::uint8_t>>(again->at("bytes"));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 5000U);
  EXPECT_EQ((*bytes)[4999], 4999 % 256);
  // Other readers: a list of texts, a fixed array and a record are refused as the array would be.
  auto list = parse_call_json(list_text(5000));
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->is_binary());
  EXPECT_EQ(JsonRead<std::vector<std::string>>::read(*list).error(), "invalid type: integer `0`, expected a string");
  EXPECT_EQ((JsonRead<std::array<int, 4>>::read(*list).error()),
            "invalid length 5000, expected fewer elements in array");
  EXPECT_EQ(JsonRead<std::vector<double>>::read(*list)->size(), 5000U);
  EXPECT_EQ(JsonRead<std::string>::read(*list).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(JsonRead<Holder>::read(*list).error(), "invalid type: integer `0`, expected a sequence");
}

}  // namespace
}  // namespace kestrane::base
