#pragma once

#include <optional>
#include <string_view>

namespace kestrane::core {

// The judgement condition of a torque target, in its fixed order (the underlying value is the index, 0 to 3).
// Each kind is written either as a short sign text or as a long text; the long text is its canonical name.
enum class ConditionKind {
  PlusMinus,          // "+ -" / "plus_minus": OK within target minus and plus the precision
  GreaterThan,        // "+" / "greater_than": OK from the target up to target plus the precision
  LessThan,           // "<" / "less_than": OK below the target
  StrictGreaterThan,  // ">" / "strict_greater_than": OK above the target
};

// The short sign text of `kind`: "+ -" (plus, one blank, minus), "+", "<" or ">".
std::string_view condition_short_text(ConditionKind kind);

// The long text of `kind`, which is also its canonical name: "plus_minus", "greater_than", "less_than" or
// "strict_greater_than".
std::string_view condition_long_text(ConditionKind kind);

// The kind that a condition text names. The text is trimmed of Unicode white space and then must equal one of the
// eight short or long texts byte for byte (case-sensitive); anything else gives none.
std::optional<ConditionKind> parse_condition(std::string_view text);

// The canonical name of the condition that `text` names (see `parse_condition`), or none.
std::optional<std::string_view> condition_name(std::string_view text);

}  // namespace kestrane::core
