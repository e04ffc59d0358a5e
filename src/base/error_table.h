#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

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

// One row of a family's kind table: the family's error kind, the command error kind it is answered with, and the
// text it is answered with. The text is written here and nowhere else; it may hold fields in fmt's syntax ("{}",
// "{1:04X}") that the error's values fill in, so a kind that shows a record kind, a path or a code point carries only
// that value. A kind standing for a failure from outside the program has the text "{}": its detail as it came.
template <class Kind>
struct KindRow {
  Kind kind;
  CommandErrorKind answer;
  std::string_view text;
};

// The one table of a family whose module reports kinds: a row for every kind, row i for the kind of value i (checked
// when the table is built, so a constexpr table that leaves a kind out or lists one out of place does not compile).
template <class Kind, std::size_t N>
class KindTable {
 public:
  constexpr explicit KindTable(std::array<KindRow<Kind>, N> rows) : rows_(rows) {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<std::size_t>(rows_[i].kind) != i) std::abort();
    }
  }

  const KindRow<Kind>& row(Kind kind) const { return rows_.at(static_cast<std::size_t>(kind)); }

  // The kind's text with `values` in its fields.
  template <class... Values>
  std::string text(Kind kind, const Values&... values) const {
    return fmt::format(fmt::runtime(row(kind).text), values...);
  }

  // The answer for an error of kind `kind`: the row's command error kind carrying the kind's text.
  template <class... Values>
  CommandError map(Kind kind, const Values&... values) const {
    return CommandError(row(kind).answer, text(kind, values...));
  }

  const std::array<KindRow<Kind>, N>& rows() const { return rows_; }

 private:
  std::array<KindRow<Kind>, N> rows_;
};

}  // namespace kestrane::base
