#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/command_error.h"

namespace kestrane::base {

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
