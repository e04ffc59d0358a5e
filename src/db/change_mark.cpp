/*
 * Builds the mark from SQLite's data version and the connection's own change counter; the cached
 * statement is reset when it is dropped on return, which ends its read.
 */
#include "db/change_mark.h"

#include <sqlite3.h>

namespace kestrane::db {

Result<ChangeMark> change_mark(Connection& connection) {
  auto statement = connection.prepare_cached("PRAGMA data_version");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{SQLITE_DONE, "query returned no row"});
  auto version = statement->column_int64(0);
  if (!version) return std::unexpected(version.error());
  return ChangeMark{connection.handle(), sqlite3_total_changes64(connection.handle()), *version};
}

}  // namespace kestrane::db
