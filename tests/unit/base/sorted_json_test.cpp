// The sorted rewrite of a JSON text: members sorted at every depth, white space gone, number tokens and every
// character kept, only the required escapes written, and the strict read's faults.

#include "base/sorted_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::base {
namespace {

TEST(SortedJson, RewritesTheTextSortedAndCompact) {
  struct Case {
    const char* what;
    std::string text;
    std::string sorted;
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

TEST(SortedJson, WritesTextsWithTheRequiredEscapesOnly) {
  std::string out;
  append_json_string(out, std::string("a\"b\\c\x01\x1f\x7f/é\0z", 13));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u0001\\u001f\x7f/é\\u0000z\"");
}

}  // namespace
}  // namespace kestrane::base
