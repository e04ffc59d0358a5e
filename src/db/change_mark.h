#pragma once

// Whether anything was written to the database file between two moments, for a cache of rows read on the writing
// connection: the cache keeps the mark it was filled at and trusts its rows only while the mark is the same.

#include <cstdint>

#include "db/connection.h"

namespace kestrane::db {

struct ChangeMark {
  const sqlite3* connection = nullptr;
  // Rows this connection inserted, updated or deleted since it was opened (a rolled-back write counts too).
  std::int64_t own_changes = 0;
  // PRAGMA data_version: moves with every commit of another connection or process, never with this one's.
  std::int64_t data_version = 0;

  bool operator==(const ChangeMark&) const = default;
};

// The mark now. Reads no row: the data version is taken from the file's header under a shared lock, which is also
// what makes SQLite notice another connection's commit.
Result<ChangeMark> change_mark(Connection& connection);

}  // namespace kestrane::db
