#pragma once

// Reading every row of one fixed select into records, for the settings lists.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace kestrane::factors {

// Every row `sql` selects, each read by `read_row(const db::Statement&) -> db::Result<Row>`; all rows or the
// database's text of the first failure (also one in the middle of the rows), never a part of them.
template <class Row, class Read>
db::Result<std::vector<Row>> read_all_rows(db::Connection& connection, std::string_view sql, Read read_row) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<Row> rows;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return rows;
    auto row = read_row(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

}  // namespace kestrane::factors
