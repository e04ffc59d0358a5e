/*
 * Pins the exact text that write_json produces for nlohmann values, both the insertion-ordered and
 * the key-sorted kind. Expected texts are spelled out by hand where real numbers occur, while
 * strings, integers and structure are also compared with the library's own dump(). The tests cover
 * key order, escaping, malformed UTF-8, number formatting and non-finite reals. They build their
 * own values and share no state, so they can run in any order.
 */
#include "core/json_writer.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrane::core {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriterTest, WritesCompactlyInTheObjectsOwnOrder) {
  ordered_json answer;
  answer["record_id"] = "r-1";
  // Stored as a real, so the text keeps ".0", unlike the integer -1 below.
  answer["actual_torque"] = 20.0;
  answer["qc_status"] = "OK";
  answer["pending_outbox_count"] = -1;
  EXPECT_EQ(write_json(answer),
            R"({"record_id":"r-1","actual_torque":20.0,"qc_status":"OK","pending_outbox_count":-1})");

  ordered_json nested;
  // Insertion order must survive at both levels: zeta comes before alpha and b before a, which a
  // sorting writer would reverse.
  nested["zeta"] = ordered_json::object();
  nested["zeta"]["b"] = 1;
  nested["zeta"]["a"] = ordered_json::array({1, 2.5, "x", nullptr, true, false});
  nested["alpha"] = ordered_json::array({ordered_json::object(), ordered_json::array()});
  // nlohmann turns a braced list of pairs that start with a string into an object, so this builds
  // two nested objects, not arrays. The negative zero must keep its sign in the text.
  nested["mid"] = ordered_json{{"k2", ordered_json{{"y", 0.0}, {"x", -0.0}}}, {"k1", nullptr}};
  EXPECT_EQ(
      write_json(nested),
      R"({"zeta":{"b":1,"a":[1,2.5,"x",null,true,false]},"alpha":[{},[]],"mid":{"k2":{"y":0.0,"x":-0.0},"k1":null}})");

  EXPECT_EQ(write_json(ordered_json::object()), "{}");
  EXPECT_EQ(write_json(ordered_json::array()), "[]");
  EXPECT_EQ(write_json(ordered_json(nullptr)), "null");
}

TEST(JsonWriterTest, PlainJsonListsKeysInByteOrder) {
  // The underscore (0x5f) sorts before the lower-case letters; upper-case letters sort before it, and a byte above
  // 0x7f after everything ASCII.
  nlohmann::json payload;
  payload["workstation"] = "S1";
  payload["work_target"] = 3;
  payload["Zed"] = true;
  payload["\xC3\xA9t\xC3\xA9"] = 1.5;
  // The expected exponent has no padding zero: 1e-7, not the 1e-07 that printf would give.
  payload["angle"] = 1e-7;
  EXPECT_EQ(write_json(payload),
            "{\"Zed\":true,\"angle\":1e-7,\"work_target\":3,\"workstation\":\"S1\",\"\xC3\xA9t\xC3\xA9\":1.5}");
}

TEST(JsonWriterTest, EscapesStringsAndKeysLikeNlohmann) {
  struct Case {
    const char* name;
    std::string value;
    const char* text;
  };
  // The control string is given an explicit length of 3, because construction from a char pointer
  // would stop at the NUL and lose the last escape.
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"slash and delete stay", "a/b\x7f", "\"a/b\x7f\""},
      {"utf-8 passes through", "\xE6\x89\xAD\xE5\x8A\x9B N\xC2\xB7m \xF0\x9F\x94\xA7",
       "\"\xE6\x89\xAD\xE5\x8A\x9B N\xC2\xB7m \xF0\x9F\x94\xA7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json(ordered_json(c.value)), c.text);
    // Ties the handwritten text to the library, so the two cannot drift apart unnoticed.
    EXPECT_EQ(write_json(ordered_json(c.value)), ordered_json(c.value).dump());
    ordered_json keyed;
    // Using the same string as key and value shows that keys go through the same escaping.
    keyed[c.value] = c.value;
    EXPECT_EQ(write_json(keyed), std::string("{") + c.text + ":" + c.text + "}");
  }
}

TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
  // A lone continuation byte, a truncated sequence and an overlong form each become U+FFFD.
  const std::string bad =
      "a\xFF"
      "b\xE6\x89"
      "c\xC0\xAF";
  ordered_json value;
  value[bad] = ordered_json::array({bad});
  std::string text;
  // With its default strict handler, nlohmann's dump() throws on such input.
  ASSERT_NO_THROW(text = write_json(value));
  const std::string replaced =
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD"
      "c\xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(text, "{\"" + replaced + "\":[\"" + replaced + "\"]}");
  ASSERT_NO_THROW(text = write_json(nlohmann::json(bad)));
  EXPECT_EQ(text, "\"" + replaced + "\"");
}

TEST(JsonWriterTest, KeepsIntegersApartFromReals) {
  // 20 and 20.0 are equal as numbers but must stay distinct as text. The values also straddle the
  // switch to exponent form: 9999999999999998.0 is written out while 1e16 becomes 1e+16, and 1e-5
  // is still written as 0.00001.
  ordered_json numbers = ordered_json::array(
      {20, 20.0, -3, -3.0, 0, 0.0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), 1e16, 9999999999999998.0, 1e-5, 0.1, 5e-324});
  EXPECT_EQ(write_json(numbers),
            "[20,20.0,-3,-3.0,0,0.0,-9223372036854775808,9223372036854775807,18446744073709551615,1e+16,"
            "9999999999999998.0,0.00001,0.1,5e-324]");
}

TEST(JsonWriterTest, NonFiniteRealsBecomeNull) {
  ordered_json sample;
  // JSON has no number for NaN or infinity, so the key stays and its value becomes null.
  sample["torque"] = std::numeric_limits<double>::quiet_NaN();
  sample["angle"] = std::numeric_limits<double>::infinity();
  sample["time_seconds"] = -std::numeric_limits<double>::infinity();
  sample["sample_index"] = 7;
  EXPECT_EQ(write_json(sample), R"({"torque":null,"angle":null,"time_seconds":null,"sample_index":7})");
}

TEST(JsonWriterTest, MatchesNlohmannCompactDumpWhenNoRealIsInvolved) {
  const ordered_json value = ordered_json::parse(
      R"({"b":[1,-2,{"c":"\u00e9\n","a":[]}],"a":{"x":null,"y":[true,false,18446744073709551615]},"":""})");
  EXPECT_EQ(write_json(value), value.dump());
  // Parsing into plain json re-sorts the keys, so "a" now precedes "b" and the comparison covers
  // the sorted kind too.
  const nlohmann::json sorted = nlohmann::json::parse(value.dump());
  EXPECT_EQ(write_json(sorted), sorted.dump());
}

}  // namespace
}  // namespace kestrane::core
