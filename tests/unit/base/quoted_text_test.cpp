// A refusal quotes at most the first 64 characters of a text the page sent, so that a long text is never repeated
// whole in an answer.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/call_json.h"
#include "base/command_arguments.h"
#include "base/json_reader.h"
#include "base/record.h"

namespace kestrane::base {
namespace {

// The std::string fill constructor repeats a single byte, so a piece of several bytes in UTF-8,
// such as "é" with two, is appended whole, count times.
std::string times(std::size_t count, const std::string& piece) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(QuotedText, ALongTextIsQuotedByItsFirst64Characters) {
  struct Case {
    const char* label;
    std::string text;
    std::string quoted;  // as describe_json_value shows it
  };
  // The limit counts characters before escaping, not bytes: 64 "é" take 128 bytes and 64 line
  // breaks print as 128 characters, yet both fit. In the mixed case the quote mark and 63 "x" fill
  // the 64, so both "é" drop out.
  const std::vector<Case> cases{
      {"64 characters", std::string(64, 'a'), "string \"" + std::string(64, 'a') + "\""},
      {"65 characters", std::string(65, 'a'), "string \"" + std::string(64, 'a') + "\"…"},
      {"two-byte characters", times(100, "é"), "string \"" + times(64, "é") + "\"…"},
      {"four-byte characters", times(65, "😀"), "string \"" + times(64, "😀") + "\"…"},
      {"escaped characters count once", times(70, "\n"), "string \"" + times(64, "\\n") + "\"…"},
      {"a cut after a mixed prefix", "\"" + times(63, "x") + "éé", "string \"\\\"" + times(63, "x") + "\"…"},
      {"empty", "", "string \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe_json_value(Json(c.text)), c.quoted);
  }
  // The ellipsis follows the closing backtick, so it can't be taken for part of the key.
  EXPECT_EQ(backtick_quoted(std::string(64, 'k')), "`" + std::string(64, 'k') + "`");
  EXPECT_EQ(backtick_quoted(std::string(65, 'k')), "`" + std::string(64, 'k') + "`…");
}

struct Strict {
  std::string name;
};

}  // namespace

// A specialization must stand in a namespace enclosing its template, so the unnamed namespace
// closes before it and reopens after it.
template <>
struct RecordTable<Strict> {
  static constexpr auto table =
      record<Strict>("Strict", field("name", &Strict::name)).with_unknown_keys(UnknownKeys::Refuse);
};

namespace {

TEST(QuotedText, ARefusalOfAHugeTextOrKeyStaysShort) {
  const std::string huge(8 * 1024 * 1024, 'A');
  // The letter A needs no JSON escaping, so the text can be spliced in raw, once as a value and
  // once as a key.
  auto args = parse_call_json(R"({"hostId":")" + huge + R"(","input":{")" + huge + R"(":1}})");
  ASSERT_TRUE(args) << args.error();
  CommandArguments arguments("build_pairing_preview", *args);
  const auto host_id = arguments.get<std::array<std::uint8_t, 4>>("hostId");
  ASSERT_FALSE(host_id);
  EXPECT_EQ(host_id.error(), "invalid args `hostId` for command `build_pairing_preview`: invalid type: string \"" +
                                 std::string(64, 'A') + "\"…, expected an array of length 4");
  // The input lacks `name` too, but the unknown key is reported first.
  const auto input = arguments.get<Strict>("input");
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), "invalid args `input` for command `build_pairing_preview`: unknown field `" +
                               std::string(64, 'A') + "`…, expected `name`");
}

}  // namespace
}  // namespace kestrane::base
