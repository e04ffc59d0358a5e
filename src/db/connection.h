#pragma once

// A thin RAII layer over the system SQLite library. Every operation returns its outcome as a value; nothing here
// throws. The program keeps one writing `Connection`, used under the lock "SQLite connection", and a few read-only
// ones, each under a lock of its own (db/read_pool.h), so none of these types is thread-safe on its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrane::db {

// A database failure: SQLite's extended result code (for example SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE) and its
// message text, or one of the program's own texts with the generic code it was given.
struct Error {
  int code = 0;
  std::string message;

  // The primary result code (the low byte of the extended code), e.g. SQLITE_CONSTRAINT for any constraint failure.
  int primary_code() const { return code & 0xff; }
  // A UNIQUE constraint or unique index refused a value (SQLITE_CONSTRAINT_UNIQUE). A duplicate primary key is
  // SQLITE_CONSTRAINT_PRIMARYKEY and is not one.
  bool unique_violation() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The storage classes SQLite reports for a column value.
enum class ValueType { Integer, Real, Text, Blob, Null };

class Connection;
class StatementCache;

// One prepared statement. Parameters are positional (?1, ?2 ...), numbered from 1; columns are numbered from 0.
// Typed column reads refuse a value of another storage type with an error (code SQLITE_MISMATCH) rather than
// converting it silently; the one widening allowed is an INTEGER read as a double.
// A statement taken from the connection's cache returns to the cache (reset, bindings cleared) when destroyed.
// Every statement must be dropped before the connection that prepared it.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind_blob(int index, const std::vector<std::uint8_t>& value);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Advances the statement: true when a row is available, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes, ignoring any rows; for statements that write.
  Result<void> run();
  // Rewinds the statement so it can run again; bindings are kept.
  void reset();
  void clear_bindings();

  int column_count() const;
  ValueType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ValueType::Null; }

  Result<std::int64_t> column_int64(int column) const;
  Result<double> column_double(int column) const;
  Result<std::string> column_text(int column) const;
  Result<std::vector<std::uint8_t>> column_blob(int column) const;
  // NULL reads as an empty optional; any other storage type than the requested one is an error.
  Result<std::optional<std::int64_t>> column_optional_int64(int column) const;
  Result<std::optional<double>> column_optional_double(int column) const;
  Result<std::optional<std::string>> column_optional_text(int column) const;

  // The statement's SQL text as prepared.
  std::string_view sql() const;
  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  friend class StatementCache;
  Statement(sqlite3_stmt* stmt, sqlite3* db, StatementCache* owner) : stmt_(stmt), db_(db), owner_(owner) {}
  Error last_error() const;
  Error type_error(int column, const char* wanted) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  StatementCache* owner_ = nullptr;  // non-null for a statement borrowed from the cache
};

// How a transaction takes SQLite's locks (BEGIN DEFERRED / IMMEDIATE / EXCLUSIVE).
enum class TransactionMode { Deferred, Immediate, Exclusive };

// An open transaction. It rolls back when destroyed unless `commit` succeeded.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  // Rolls back now; the destructor then does nothing.
  Result<void> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;  // null once committed or rolled back
};

// One open database connection: read-write, created when missing, extended result codes, a busy timeout of
// 5000 ms and foreign-key enforcement switched on (the schema's single declared foreign key relies on it, and the
// system library leaves it off by default).
class Connection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  // The tool inspection capture alone runs about twenty distinct statements; at 16 some of them were prepared anew
  // on every capture.
  static constexpr std::size_t kStatementCacheCapacity = 64;

  // Opens (creating when missing) the file at `path`.
  static Result<Connection> open(const std::filesystem::path& path);
  // Opens a private in-memory database with the same settings; for tests and tools.
  static Result<Connection> open_in_memory();
  // Opens the existing file at `path` for reading only (SQLITE_OPEN_READONLY), with the same extended result codes
  // and busy timeout; it never creates the file and refuses every write.
  static Result<Connection> open_read_only(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a script of one or more statements separated by semicolons, discarding any rows.
  Result<void> exec(std::string_view script);
  // Prepares a fresh statement owned by the caller.
  Result<Statement> prepare(std::string_view sql);
  // Prepares a statement through the cache of recently used statements (at most kStatementCacheCapacity are
  // kept); the statement returns to the cache when the caller drops it. Use it for statements that run again and
  // again.
  Result<Statement> prepare_cached(std::string_view sql);

  Result<Transaction> begin(TransactionMode mode = TransactionMode::Deferred);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;

  // The file of the main database as SQLite resolved it; empty for an in-memory or temporary database.
  std::string file_name() const;

  // The underlying handle, for the rare call this layer does not wrap.
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  Error last_error() const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

// The current UTC time as SQLite writes it: strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), for example
// 2026-03-04T05:06:07.089Z. Stored times are all in this fixed-width form, so text order is time order.
Result<std::string> sqlite_now_utc(Connection& connection);

// Convenience wrappers for the common one-value queries. `query_*` runs `sql` (no parameters) and reads the first
// column of the first row; a statement yielding no row is an error (SQLITE_DONE with "query returned no row").
Result<std::int64_t> query_int64(Connection& connection, std::string_view sql);
Result<std::optional<std::string>> query_optional_text(Connection& connection, std::string_view sql);

}  // namespace kestrane::db
