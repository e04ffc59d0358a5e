#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/command_error.h"

namespace kestrane::base {

// How a family's fixed text is recognised in an error that reaches the family's mapper only as a text.
enum class TextMatch : std::uint8_t {
  Whole,   // the text equals the fixed text byte for byte (no trimming, no case folding)
  Within,  // the fixed text occurs anywhere in the text
  Prefix,  // the text begins with the fixed text (which may also be all of it)
};

// One row of a family's error table: the family's own error kind, the command error kind it is answered with, and
// the fixed text by which the kind is recognised when only a text is known (empty: never recognised by text).
template <class Kind>
struct ErrorRow {
  Kind kind;
  CommandErrorKind answer;
  std::string_view text = {};
  TextMatch match = TextMatch::Whole;
};

// The one mapping of a command family from its module's errors to the command error object. A family declares its
// errors as an enum of kinds, each error carrying a detail text (the text the kind stands for, or the description
// of an underlying failure), and lists here which kinds have an answer of their own; every other kind, and every
// text that no row recognises, is answered with the family's fallback kind carrying the detail. Detail that the
// answer kind does not carry is dropped by `CommandError` itself.
template <class Kind, std::size_t N>
class ErrorTable {
 public:
  constexpr ErrorTable(std::array<ErrorRow<Kind>, N> rows, CommandErrorKind fallback)
      : rows_(rows), fallback_(fallback) {}

  // The answer for an error of kind `kind`.
  CommandError map(Kind kind, std::string detail) const {
    for (const ErrorRow<Kind>& row : rows_) {
      if (row.kind == kind) return CommandError(row.answer, std::move(detail));
    }
    return CommandError(fallback_, std::move(detail));
  }

  // The answer for an error known only by its text: the rows are tried in order and the first whose text matches
  // gives its answer; otherwise the fallback. The answer carries `text` either way.
  CommandError map_text(std::string text) const {
    for (const ErrorRow<Kind>& row : rows_) {
      if (matches(row, text)) return CommandError(row.answer, std::move(text));
    }
    return CommandError(fallback_, std::move(text));
  }

  // The first row whose text matches `text`, or none: for a family whose answer carries the row's fixed text rather
  // than the whole text it was found in.
  const ErrorRow<Kind>* find_text(std::string_view text) const {
    for (const ErrorRow<Kind>& row : rows_) {
      if (matches(row, text)) return &row;
    }
    return nullptr;
  }

  CommandErrorKind fallback() const { return fallback_; }

 private:
  static bool matches(const ErrorRow<Kind>& row, std::string_view text) {
    if (row.text.empty()) return false;
    switch (row.match) {
      case TextMatch::Whole:
        return text == row.text;
      case TextMatch::Prefix:
        return text.starts_with(row.text);
      case TextMatch::Within:
        break;
    }
    return text.find(row.text) != std::string_view::npos;
  }

  std::array<ErrorRow<Kind>, N> rows_;
  CommandErrorKind fallback_;
};

}  // namespace kestrane::base
