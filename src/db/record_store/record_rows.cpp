/*
 * The non-template half of the row mechanics: typed column reads, which the templates choose by a
 * member's C++ type, and small helpers for building an INSERT. Failures are returned as db::Error
 * values, so they pass up through map_row and the writes unchanged.
 */
#include "db/record_store/record_rows.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "core/utf8.h"
#include "core/uuid_v4.h"

namespace kestrane::record_store::detail {

// `out` is assigned only after the UTF-8 check, so refused text never reaches the record.
db::Result<void> read_column(const db::Statement& row, int position, std::string_view column, std::string& out) {
  ASSIGN_OR_RETURN(auto text, row.column_text(position));
  if (const auto bad = core::first_invalid_utf8(text)) {
    return std::unexpected(db::Error{SQLITE_MISMATCH, fmt::format("column {} ({}) holds TEXT that is not valid UTF-8 "
                                                                  "(invalid byte at offset {})",
                                                                  position, column, *bad)});
  }
  out = std::move(text);
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, std::int64_t& out) {
  ASSIGN_OR_RETURN(out, row.column_int64(position));
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, double& out) {
  ASSIGN_OR_RETURN(out, row.column_double(position));
  return {};
}

db::Result<void> read_column(const db::Statement& row, int position, std::string_view, bool& out) {
  ASSIGN_OR_RETURN(const std::int64_t value, row.column_int64(position));
  // Any non-zero integer is true, so 2 reads as true although bind_fields writes only 1 or 0.
  out = value != 0;
  return {};
}

// first 1 and count 3 give "?1, ?2, ?3"; a count of 0 gives empty text.
std::string parameter_list(int first, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("?{}", first + i);
  }
  return list;
}

db::Result<std::string> new_row_id() {
  auto id = core::new_uuid_v4();
  if (!id) return std::unexpected(db::Error{SQLITE_ERROR, std::move(id.error())});
  return std::move(*id);
}

// SQLITE_DONE lets a caller tell a missing row from unreadable text, which carries
// SQLITE_MISMATCH.
db::Error no_rows_error() {
  return db::Error{SQLITE_DONE, "Query returned no rows"};
}

}  // namespace kestrane::record_store::detail
