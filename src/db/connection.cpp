/*
 * Wraps SQLite connections, statements and transactions in owning types that report failures as
 * Result values. Connection opens the database and lends out statements; a cached one returns to
 * StatementCache when its Statement is dropped, others are finalized. Values are bound, step moves
 * to a row, and the column readers check the stored type before converting. Transaction rolls back
 * on destruction unless it was ended before. Statements and transactions point back into their
 * connection, so they must end before it does.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kestrane::db {

// Keeps up to `capacity` prepared statements that are not in use, keyed by their SQL text; the least recently
// returned one is finalized first. A borrowed statement is out of the cache until its `Statement` is dropped.
// The key is SQLite's own copy of the text (valid while the statement lives), and the entries sit in one vector,
// the most recently returned last, so a lend and a return allocate nothing once the vector has grown.
class StatementCache {
 public:
  // The extra slot is for give_back, which adds the returned statement before it trims the oldest.
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) { idle_.reserve(capacity + 1); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Removes the statement from the idle list, so two borrowers of the same SQL cannot share one.
  // The second finds nothing here and gets a newly prepared statement, and both may later sit in
  // the list under equal text.
  sqlite3_stmt* take(std::string_view sql) {
    // Newest first: a statement that runs again and again was returned a moment ago.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Entry& e) { return e.sql == sql; });
    if (it == idle_.rend()) return nullptr;
    sqlite3_stmt* stmt = it->stmt;
    // A reverse iterator's base() is the element after the one it refers to, hence the step
    // forward first: for the last of three entries, this gives the forward iterator to index 2.
    idle_.erase(std::next(it).base());
    return stmt;
  }

  void give_back(sqlite3_stmt* stmt) {
    // Resetting ends the statement's read and its hold on locks. Clearing the bindings keeps the
    // next borrower from running with old values, which a reset alone would leave in place.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    idle_.push_back(Entry{sqlite3_sql(stmt), stmt});
    if (idle_.size() > capacity_) {
      // With a capacity of 2 and a third statement returned, the excess is 1 and the entry at the
      // front, returned longest ago, is finalized. The entries' SQL views die with their
      // statements, so they are erased at once and not read in between.
      const auto excess = static_cast<std::ptrdiff_t>(idle_.size() - capacity_);
      std::for_each(idle_.begin(), idle_.begin() + excess, [](const Entry& e) { sqlite3_finalize(e.stmt); });
      idle_.erase(idle_.begin(), idle_.begin() + excess);
    }
  }

  void clear() {
    for (Entry& e : idle_) sqlite3_finalize(e.stmt);
    idle_.clear();
  }

 private:
  struct Entry {
    std::string_view sql;
    sqlite3_stmt* stmt;
  };
  std::size_t capacity_;
  std::vector<Entry> idle_;  // oldest return first
};

namespace {

// Describes the most recent failure on the connection, so it has to be called before another
// SQLite call replaces that state.
Error error_of(sqlite3* db) {
  if (db == nullptr) return Error{SQLITE_ERROR, "database connection is not open"};
  return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// Compares with the extended code, which is why open_handle turns extended codes on: the plain
// SQLITE_CONSTRAINT would not tell a unique index from other constraints. A primary key conflict
// has its own extended code and is not matched.
bool Error::unique_violation() const {
  return code == SQLITE_CONSTRAINT_UNIQUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), owner_(std::exchange(other.owner_, nullptr)) {}

// Gives up the statement held so far before taking the other one. The self-assignment test keeps
// it from releasing the very statement it should keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

// Hands a cached statement back and finalizes any other. Both pointers are cleared afterwards, so
// a second call, or the destructor of a moved-from statement, does nothing.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (owner_ != nullptr) {
    owner_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  owner_ = nullptr;
}

Error Statement::last_error() const {
  return error_of(db_);
}

// Reads the type of the current row's value, so it must run before a conversion or another step.
// The message names the column by index and name, with "?" when SQLite gives no name.
Error Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error{SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, expected {}", column, name ? name : "?",
                                            type_name(sqlite3_column_type(stmt_, column)), wanted)};
}

// Parameter indexes start at 1 in SQLite, while the column readers count from 0. Binding is
// refused on a statement that has been stepped and not reset.
Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // The length is passed as an int, so anything above INT_MAX is refused before the cast could
  // change it.
  if (value.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error{SQLITE_TOOBIG, "text too big"});
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not
  // outlive it.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind_blob(int index, const std::vector<std::uint8_t>& value) {
  if (value.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error{SQLITE_TOOBIG, "blob too big"});
  if (sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

// Gives true when a row is ready to read and false when the statement has finished. The values of
// a row last only until the next step or reset.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, since later calls on the connection can replace its error state.
  Error error = last_error();
  // A failed step leaves the statement needing a reset before it can run again.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

// Steps to the end and discards the rows, so a statement that returns rows also takes full effect.
// It does not reset afterwards.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// Makes the statement ready to run again with its bindings kept; clear_bindings sets them to NULL.
void Statement::reset() {
  sqlite3_reset(stmt_);
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

ValueType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

// The type is checked first because SQLite would otherwise convert silently: the text "abc" would
// read as 0, and so would NULL.
Result<std::int64_t> Statement::column_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column, "INTEGER"));
  return sqlite3_column_int64(stmt_, column);
}

Result<double> Statement::column_double(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  // An integer is accepted as well, so a stored 3 reads as 3.0. Text and NULL are refused.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(column, "REAL"));
  return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(type_error(column, "TEXT"));
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // The size is asked for after the text, since fetching the text may convert it and change its
  // length. Using the size also keeps NUL characters inside the value.
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::unexpected(type_error(column, "BLOB"));
  // SQLite gives a null pointer for a blob of length zero; with size 0 the range is empty and so
  // is the vector.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return std::vector<std::uint8_t>(data, data + size);
}

// Only NULL becomes an empty optional. A value of another wrong type is still an error from
// column_int64, and the double and text forms follow the same pattern.
Result<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::optional<std::int64_t>{};
  auto value = column_int64(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::optional<double>> Statement::column_optional_double(int column) const {
  if (column_is_null(column)) return std::optional<double>{};
  auto value = column_double(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<double>(*value);
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::optional<std::string>{};
  auto value = column_text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// The view points into the statement's own copy of the SQL, so it is valid only while the
// statement lives. A moved-from statement gives an empty view.
std::string_view Statement::sql() const {
  const char* text = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

// ---------------------------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

// A destructor cannot report a failure, so the result is dropped; call rollback directly where it
// matters.
Transaction::~Transaction() {
  if (connection_ != nullptr) (void)rollback();
}

// Clearing the pointer after success is what keeps the destructor from rolling back. If COMMIT
// fails and the transaction is still open, the pointer stays, so the caller may try again.
Result<void> Transaction::commit() {
  if (connection_ == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "transaction is no longer open"});
  auto done = connection_->exec("COMMIT");
  if (!done) {
    // A failed COMMIT (for example SQLITE_BUSY) may leave the transaction open; the destructor rolls it back.
    if (!connection_->in_transaction()) connection_ = nullptr;
    return done;
  }
  connection_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  if (connection_ == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "transaction is no longer open"});
  // Cleared before the ROLLBACK runs, so even a failed one is not repeated by the destructor.
  Connection* connection = std::exchange(connection_, nullptr);
  // An error may already have rolled the transaction back (SQLite does so for some failures).
  if (!connection->in_transaction()) return {};
  return connection->exec("ROLLBACK");
}

// ---------------------------------------------------------------------------------------------------------------
// Connection

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>(kStatementCacheCapacity)) {}

// The cache lives on the heap and moves by pointer, so statements already borrowed keep a valid
// owner after the move.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Idle statements are finalized before the close, because sqlite3_close_v2 keeps a connection
    // alive in the background while it still has statements. The destructor keeps the same order.
    if (cache_) cache_->clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  if (cache_) cache_->clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

namespace {

// Opens the file with `flags` and sets what every connection of the program has: extended result codes and the
// busy timeout. A failed open is closed again and answered with SQLite's message.
Result<sqlite3*> open_handle(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  // SQLite takes a C string and would stop at the NUL, opening a file with a shorter name than the
  // one asked for.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(Error{SQLITE_CANTOPEN, "database path contains a NUL character"});
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when the open fails, and it holds the message. The
    // error is therefore built before the close, which accepts a null handle too.
    Error error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for up to this time before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(db, Connection::kBusyTimeoutMs);
  return db;
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) {
  // NOMUTEX leaves out the connection's own lock, so two threads must not use one connection at
  // the same time. CREATE makes a missing file, and URI lets a name starting with "file:" carry
  // options.
  auto db = open_handle(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!db) return std::unexpected(db.error());
  Connection connection(*db);
  // Switching foreign keys on touches no file lock, so it cannot fail on a file that another process holds.
  if (auto fk = connection.exec("PRAGMA foreign_keys = ON"); !fk) return std::unexpected(fk.error());
  return connection;
}

// Each call gives a separate, private database that disappears when its connection closes.
Result<Connection> Connection::open_in_memory() {
  return open(":memory:");
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  // Without the CREATE flag a missing file is an error, not a new empty database.
  auto db = open_handle(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!db) return std::unexpected(db.error());
  return Connection(*db);
}

std::string Connection::file_name() const {
  if (db_ == nullptr) return {};
  const char* name = sqlite3_db_filename(db_, "main");
  return name == nullptr ? std::string() : std::string(name);
}

Error Connection::last_error() const {
  return error_of(db_);
}

Result<void> Connection::exec(std::string_view script) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. The script may
  // hold several statements; they run in order up to the first that fails, and those before it are
  // not undone unless a transaction is open.
  std::string text(script);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error{sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc)};
    // The message was allocated by SQLite and must be freed with its own function, once the error
    // has been built from it.
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error{SQLITE_TOOBIG, "SQL too long"});
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // SQLite reports success with no statement for text that is empty or only a comment; refusing it
  // here keeps a null statement out of Statement.
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "empty SQL statement"});
  return Statement(stmt, db_, nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, db_, cache_.get());
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // Naming the cache as owner is what makes release hand the statement back; without it, it would
  // be finalized and never reused.
  fresh->owner_ = cache_.get();
  return fresh;
}

Result<Transaction> Connection::begin(TransactionMode mode) {
  // Immediate takes the write lock at once, so a competing writer shows up here and not in the
  // middle of the work. Deferred takes no lock until the first read or write.
  const char* sql = mode == TransactionMode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == TransactionMode::Exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN DEFERRED";
  if (auto begun = exec(sql); !begun) return std::unexpected(begun.error());
  // The transaction keeps this address, so the connection must stay in place until it ends.
  return Transaction(this);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::in_transaction() const {
  // SQLite leaves autocommit mode for as long as a transaction is open, so 0 means that one is.
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers

Result<std::string> sqlite_now_utc(Connection& connection) {
  // %f writes seconds with three decimals, so 3.25 seconds appear as 03.250. The fixed width makes
  // these texts sort in time order.
  auto stmt = connection.prepare_cached("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{SQLITE_DONE, "query returned no row"});
  return stmt->column_text(0);
}

// Reads the first column of the first row and ignores further rows. The statement is not cached. A
// NULL, such as SUM over no rows, is a type error here.
Result<std::int64_t> query_int64(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{SQLITE_DONE, "query returned no row"});
  return stmt->column_int64(0);
}

Result<std::optional<std::string>> query_optional_text(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row at all is an error, while a row holding NULL gives an empty optional.
  if (!*row) return std::unexpected(Error{SQLITE_DONE, "query returned no row"});
  return stmt->column_optional_text(0);
}

}  // namespace kestrane::db
