/*
 * Checks the mapping between ConditionKind values and their texts in both directions. Each kind
 * has a short sign and a long name; parse_condition accepts either, and condition_name turns
 * either into the long name. Whitespace around a text is ignored, but the rest must match exactly,
 * letter case and inner spacing included.
 */
#include "core/condition_kind.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

TEST(ConditionKindTest, EachKindHasItsShortAndLongText) {
  struct Case {
    ConditionKind kind;
    int index;
    std::string_view short_text;
    std::string_view long_text;
  };
  // A lone "+" is GreaterThan while ">" is StrictGreaterThan, so the two signs must not be swapped
  // or merged.
  const Case cases[] = {
      {ConditionKind::PlusMinus, 0, "+ -", "plus_minus"},
      {ConditionKind::GreaterThan, 1, "+", "greater_than"},
      {ConditionKind::LessThan, 2, "<", "less_than"},
      {ConditionKind::StrictGreaterThan, 3, ">", "strict_greater_than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_text);
    EXPECT_EQ(static_cast<int>(c.kind), c.index);
    EXPECT_EQ(condition_short_text(c.kind), c.short_text);
    EXPECT_EQ(condition_long_text(c.kind), c.long_text);
    EXPECT_EQ(parse_condition(c.short_text), c.kind);
    EXPECT_EQ(parse_condition(c.long_text), c.kind);
    EXPECT_EQ(condition_name(c.short_text), c.long_text);
    EXPECT_EQ(condition_name(c.long_text), c.long_text);
  }
  EXPECT_EQ(condition_short_text(ConditionKind::PlusMinus).size(), 3u);
}

TEST(ConditionKindTest, ParsesTrimmedTextsExactly) {
  struct Case {
    std::string_view text;
    std::optional<ConditionKind> kind;
  };
  // Trimming covers Unicode spaces too: the third text has U+3000 in front and U+00A0 behind, both
  // in UTF-8. A stray byte 0xFF is not trimmed, so "+\xFF" does not become "+".
  const Case cases[] = {
      {" < ", ConditionKind::LessThan},
      {"\t+ -\n", ConditionKind::PlusMinus},
      {"\xE3\x80\x80greater_than\xC2\xA0", ConditionKind::GreaterThan},
      {"  >", ConditionKind::StrictGreaterThan},
      {"+-", std::nullopt},
      {"+  -", std::nullopt},
      {"-", std::nullopt},
      {"PLUS_MINUS", std::nullopt},
      {"Plus_Minus", std::nullopt},
      {"plus minus", std::nullopt},
      {"\xE2\x89\xA5", std::nullopt},  // the sign >=
      {"<=", std::nullopt},
      {">=", std::nullopt},
      {"less than", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(parse_condition(c.text), c.kind);
    const std::optional<std::string_view> name = condition_name(c.text);
    // condition_name must refuse exactly the texts that parse_condition refuses.
    EXPECT_EQ(name.has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(*name, condition_long_text(*c.kind));
    }
  }
}

}  // namespace
}  // namespace kestrane::core
