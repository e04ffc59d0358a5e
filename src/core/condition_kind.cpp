/*
 * Links each judgement condition to its two spellings through one constant table. Kind to text
 * indexes the table directly; text to kind trims the input and scans the rows. condition_name
 * chains both directions, so either spelling comes out as the long one.
 */
#include "core/condition_kind.h"

#include <array>

#include "core/white_space.h"

namespace kestrane::core {
namespace {

struct ConditionTexts {
  ConditionKind kind;
  std::string_view short_text;
  std::string_view long_text;
};

// The row order must follow the enumerator values, since texts_of uses the kind as an index; a
// swapped row would give wrong texts without any compile error.
constexpr std::array<ConditionTexts, 4> kConditions = {{
    {ConditionKind::PlusMinus, "+ -", "plus_minus"},
    {ConditionKind::GreaterThan, "+", "greater_than"},
    {ConditionKind::LessThan, "<", "less_than"},
    {ConditionKind::StrictGreaterThan, ">", "strict_greater_than"},
}};

const ConditionTexts& texts_of(ConditionKind kind) {
  return kConditions[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view condition_short_text(ConditionKind kind) {
  return texts_of(kind).short_text;
}

std::string_view condition_long_text(ConditionKind kind) {
  return texts_of(kind).long_text;
}

std::optional<ConditionKind> parse_condition(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  for (const ConditionTexts& c : kConditions) {
    if (trimmed == c.short_text || trimmed == c.long_text) return c.kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> condition_name(std::string_view text) {
  const std::optional<ConditionKind> kind = parse_condition(text);
  if (!kind) return std::nullopt;
  return condition_long_text(*kind);
}

}  // namespace kestrane::core
