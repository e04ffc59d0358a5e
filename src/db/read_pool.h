#pragma once

// The read-only connections of the record queries. The file is in write-ahead-log mode, so a read transaction on
// one of these sees the last commit made before its first statement and keeps seeing exactly that, while the
// writing connection goes on committing: a capture never waits for a records page, and a page's count and rows
// come from one snapshot. Each connection lies behind a named lock "SQLite read connection" of its own, held for
// one task's read transaction and never together with another lock of the database.

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "base/named_lock.h"
#include "db/connection.h"

namespace kestrane::db {

class ReadConnectionPool {
 public:
  // Eight: the records screen asks for its six pages and the counts at once, and each connection keeps a page
  // cache of its own (SQLite's default size), so more would only hold memory.
  static constexpr std::size_t kSize = 8;
  using Slot = base::NamedLock<std::optional<Connection>>;
  using Guard = Slot::Guard;

  // The connections to the database file `file`, each opened at its first use. An empty name (the writing
  // connection's database is in memory, where no second connection reaches it) makes a pool without connections.
  explicit ReadConnectionPool(std::string file);
  ReadConnectionPool(const ReadConnectionPool&) = delete;
  ReadConnectionPool& operator=(const ReadConnectionPool&) = delete;

  // Whether the pool has connections; without them the reads use the writing connection under its lock.
  bool shared() const { return !file_.empty(); }

  // Takes the lowest free connection, or waits for the next one in turn when all are in use; that one's lock as
  // the poisoned-lock value when it is poisoned, which the caller's family answers as its own kind.
  std::expected<Guard, base::PoisonedLock> take();

  // The connection of a taken slot, opened read-only when this is its first use.
  Result<Connection*> connection(Guard& guard) const;

 private:
  std::string file_;
  std::array<Slot, kSize> slots_;
  std::atomic<std::size_t> next_{0};
};

// Runs `work(connection)` inside one read transaction (BEGIN ... COMMIT) on `connection`, so that every statement of
// the work reads the same snapshot. The work's failure comes first; a failed BEGIN or COMMIT is the error too.
template <class Work>
auto read_in_snapshot(Connection& connection, Work&& work) -> decltype(work(connection)) {
  auto transaction = connection.begin(TransactionMode::Deferred);
  if (!transaction) return std::unexpected(transaction.error());
  auto result = work(connection);
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace kestrane::db
