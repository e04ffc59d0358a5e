// Long arrays of scalars in a call: kept compact by the parse (bytes or a compact list, never larger than the
// array's text) and read by every reader exactly as the array they stand for, also when the reader refuses them.

#include "base/compact_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/call_json.h"
#include "base/json_reader.h"
#include "base/record.h"

namespace kestrane::base {
namespace {

// Feeds `text` to the piecewise parse in pieces of `size` bytes, with or without its total size.
std::expected<Json, std::string> parse_in_pieces(const std::string& text, std::size_t size, bool sized) {
  // How much of `text` has been handed out. Once it reaches the end, each further call returns an
  // empty piece. `size` must be above 0, or the pieces would be empty from the start.
  std::size_t at = 0;
  return parse_call_json(
      [&]() -> std::string_view {
        const std::string_view piece = std::string_view(text).substr(std::min(at, text.size()), size);
        at += piece.size();
        return piece;
      },
      sized ? std::optional<std::size_t>(text.size()) : std::nullopt);
}

// Gives `count` copies of `item`, then `last` unless that is empty: (2, "9", "256") gives
// [9,9,256]. `last` is pasted in as raw JSON, so it may itself hold several items joined by
// commas.
std::string repeated(std::size_t count, const std::string& item, const std::string& last = "") {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + item;
  if (!last.empty()) text += (count == 0 ? "" : ",") + last;
  return text + "]";
}

// A JSON text of `count` scalars of every kind and notation, in a random order.
std::string mixed_scalars(std::mt19937& random, std::size_t count) {
  // Includes the ends of the unsigned and signed 64-bit ranges, an integer too long for either,
  // the smallest double above zero, a surrogate pair and an escaped NUL.
  const std::vector<std::string> items = {"0",
                                          "7",
                                          "255",
                                          "256",
                                          "18446744073709551615",
                                          "-0",
                                          "-1",
                                          "-9223372036854775808",
                                          "1.0",
                                          "-1.5e-3",
                                          "1E5",
                                          "2.5E+10",
                                          "1e308",
                                          "4.9e-324",
                                          "0.1",
                                          "123456789012345678901234567890",
                                          "true",
                                          "false",
                                          "null",
                                          R"("")",
                                          R"("text")",
                                          R"("\"\\\/\b\f\n\r\t")",
                                          R"("\u00e9\u4e2d\ud83d\ude00")",
                                          "\"\xc3\xa9 \xf0\x9f\x98\x80\"",
                                          R"("\u0000")"};
  std::string text = " [ ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i % 7 == 0 ? " ,\n" : ",";
    text += items[random() % items.size()];
  }
  return text + " ] ";
}

TEST(CompactLists, HoldEveryScalarAsTheArrayDoesInNoMoreThanItsText) {
  // The seed differs between runs, so the trace has to show it for a failing list to be built
  // again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  struct Case {
    std::string label;
    std::string text;
  };
  // In "byte values, then 256" the first 5000 items fit a byte and the last one does not, so the
  // parse learns only at the end that plain bytes will not do. Empty texts are a tight case for
  // the size limit: two quotes and a comma are 3 characters per item.
  std::vector<Case> cases{
      {"mixed scalars", mixed_scalars(random, 6000)},
      {"exactly the minimum", mixed_scalars(random, kCompactListMinimum)},
      {"byte values, then 256", repeated(5000, "9", "256")},
      {"one long text among numbers", repeated(5000, "1", "\"" + std::string(200000, 'x') + "\"")},
      {"texts only", repeated(5000, R"("")")},
      {"nulls only", repeated(5000, "null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json reference = Json::parse(c.text);
    // 0 stands for one parse of the whole text. Pieces of 1 cut through each escape, number and
    // multi-byte character, while 65536 takes the shorter texts in one piece and cuts the
    // long-text case, 210004 characters, into four.
    for (const int piece : {0, 1, 5, 65536}) {
      for (const bool sized : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "piece " << piece << (sized ? ", sized" : ""));
        const auto parsed = piece == 0 ? parse_call_json(c.text) : parse_in_pieces(c.text, piece, sized);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_TRUE(is_compact_list(*parsed));
        EXPECT_LE(parsed->get_binary().size(), c.text.size());
        EXPECT_EQ(sequence_length(*parsed), reference.size());
        const Json items = byte_array_items(*parsed);
        // Json equality counts 1 and 1.0 as equal, which is why the dumps are compared as well.
        EXPECT_EQ(items, reference);
        EXPECT_EQ(items.dump(), reference.dump());  // also the kind of every number
        // The whole-text parse takes no total size, so a second round would repeat the first.
        if (piece == 0) break;
      }
    }
  }
  // Where it stands: inside objects and arrays, two in a row, after an array that stays one.
  const std::string list = mixed_scalars(random, 5000);
  const std::string text = R"({"a":[)" + list + "," + list + R"(],"b":{"c":)" + list + R"(},"d":[[1],)" + list + "]}";
  const auto parsed = parse_call_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(is_compact_list(parsed->at("a").at(0)));
  EXPECT_TRUE(is_compact_list(parsed->at("a").at(1)));
  EXPECT_TRUE(is_compact_list(parsed->at("b").at("c")));
  // A single item is too short to be compacted, so [1] stays an array, and so does the outer list
  // that holds it.
  EXPECT_TRUE(parsed->at("d").at(0).is_array());
  EXPECT_TRUE(is_compact_list(parsed->at("d").at(1)));
  EXPECT_EQ(byte_array_items(parsed->at("d").at(1)), Json::parse(list));
}

TEST(CompactLists, AListMadeByHandReadsBack) {
  CompactListWriter writer;
  writer.add_unsigned(300);
  // 2^63 must come back as INT64_MIN. Magnitude and two's complement bits are the same number
  // here, so this value alone does not tell which of the two the argument is.
  writer.add_negative(std::uint64_t{1} << 63);
  writer.add_float("-2.5E-3");
  writer.add_literal(Json(true));
  writer.add_text(std::string(40, 'q'));
  // Between begin_text and end_text the caller appends the bytes itself. 70000 of them are more
  // than a 16-bit length could count.
  writer.begin_text();
  const std::string long_text(70000, 'z');
  writer.text_bytes().insert(writer.text_bytes().end(), long_text.begin(), long_text.end());
  writer.end_text();
  writer.add_value(Json(1e-7));
  writer.add_value(Json(nullptr));
  const Json list = writer.take_value();
  ASSERT_TRUE(is_compact_list(list));
  EXPECT_EQ(byte_array_items(list).dump(),
            Json::array({300, INT64_MIN, -2.5e-3, true, std::string(40, 'q'), long_text, 1e-7, nullptr}).dump());
  // A writer of byte values only gives bytes, one per item.
  for (int b = 0; b < 256; ++b) writer.add_unsigned(static_cast<std::uint64_t>(b));
  // The writer has to start empty again after take_value: a leftover from the first list would
  // make the size differ from 256.
  const Json bytes = writer.take_value();
  ASSERT_TRUE(bytes.is_binary());
  EXPECT_FALSE(bytes.get_binary().has_subtype());
  ASSERT_EQ(bytes.get_binary().size(), 256U);
  EXPECT_EQ(bytes.get_binary()[255], 255);
}

struct Pair {
  std::string name;
  std::uint8_t level = 0;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, which the
// unnamed one does not; hence the unnamed namespace closes above and opens again below.
template <>
struct RecordTable<Pair> {
  static constexpr auto table = record<Pair>("Pair", field("name", &Pair::name), field("level", &Pair::level));
};

namespace {

// A reader's answer as one text: the refusal, or "ok" with the values read.
template <class T>
std::string shown(const std::expected<T, std::string>& read) {
  // The refusal is returned unchanged, so comparing two answers also compares the wording of their
  // errors.
  if (!read) return read.error();
  if constexpr (std::is_same_v<T, Pair>) {
    return fmt::format("ok {} {}", read->name, read->level);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "ok " + *read;
  } else {
    std::string text = "ok";
    for (const auto& item : *read) {
      // Among the item types read here only optionals have has_value, so a missing item prints as
      // "none". Other items go straight to fmt, and a nested list relies on fmt/ranges.h for that.
      if constexpr (requires { item.has_value(); }) {
        text += item ? fmt::format(" {}", *item) : " none";
      } else {
        text += fmt::format(" {}", item);
      }
    }
    return text;
  }
}

template <class T>
std::function<std::string(Json&)> reader_of() {
  return [](Json& value) {
    // The const read comes first because take_json gets the value mutable and may move out of it.
    const std::string read = shown(JsonRead<T>::read(std::as_const(value)));
    const std::string taken = shown(take_json<T>(value));
    EXPECT_EQ(read, taken);
    return read;
  };
}

TEST(CompactLists, EveryReaderAnswersAsForTheArray) {
  struct Reader {
    const char* label;
    std::function<std::string(Json&)> answer;
  };
  const std::vector<Reader> readers{
      {"bytes", reader_of<std::vector<std::uint8_t>>()},
      {"u16 list", reader_of<std::vector<std::uint16_t>>()},
      {"i8 list", reader_of<std::vector<std::int8_t>>()},
      {"f64 list", reader_of<std::vector<double>>()},
      {"text list", reader_of<std::vector<std::string>>()},
      {"optional texts", reader_of<std::vector<std::optional<std::string>>>()},
      {"boolean list", reader_of<std::vector<bool>>()},
      {"four bytes", reader_of<std::array<std::uint8_t, 4>>()},
      {"two texts", reader_of<std::array<std::string, 2>>()},
      {"record", reader_of<Pair>()},
      {"text", reader_of<std::string>()},
      {"list of lists", reader_of<std::vector<std::vector<std::uint8_t>>>()},
  };
  // The odd item stands first (256, "name") or last (-1, null, false, "x"), so a reader may meet
  // it at either end. 5000 one-digit items make 10001 characters with brackets; substr(1, 9999)
  // strips these, and the items can follow another first item in one flat list.
  const std::vector<std::string> texts{
      repeated(5000, "200"),           repeated(1, "256", repeated(5000, "0").substr(1, 9999)),
      repeated(5000, "1", "-1"),       repeated(5000, "2.5"),
      repeated(5000, R"("tool")"),     repeated(5000, R"("tool")", "null"),
      repeated(5000, "true", "false"), repeated(1, R"("name")", repeated(5000, "7").substr(1, 9999)),
      repeated(4095, "1", R"("x")"),
  };
  for (const std::string& text : texts) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(::testing::Message() << reader.label << " of " << text.substr(0, 40));
      // Both forms are parsed anew for each reader, since the reader before may have taken the
      // values out.
      Json plain = Json::parse(text);
      auto kept = parse_call_json(text);
      ASSERT_TRUE(kept) << kept.error();
      // True for plain bytes as well as for a compact list, as these texts give both.
      ASSERT_TRUE(kept->is_binary());
      const std::string expected = reader.answer(plain);
      EXPECT_EQ(reader.answer(*kept), expected);
    }
  }
}

}  // namespace
}  // namespace kestrane::base
