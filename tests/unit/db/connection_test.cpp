/*
 * Exercises the SQLite wrapper on in-memory databases: typed column reads, error codes, the
 * statement cache, transactions and opening. Results carry either a value or an error with a code
 * and a message, and the tests check both sides. Borrowed statements and transactions act at the
 * end of their scope, by going back to the cache or rolling back, so the inner braces in these
 * tests are part of what is tested.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

namespace kestrane::db {
namespace {

Connection memory() {
  auto connection = Connection::open_in_memory();
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

// Drops the value type of a Result, so that reads of integers, doubles and texts can share one
// function pointer type in a case table. A success becomes nullopt.
template <class T>
std::optional<Error> error_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

TEST(Connection, TypedReadsRefuseAnotherStorageType) {
  Connection db = memory();
  auto stmt = db.prepare("SELECT 7, 2.5, 'text', NULL, x'0102'");
  ASSERT_TRUE(stmt);
  // The row stays current until the next step, so all the reads below, refused ones included, work
  // on this one row.
  ASSERT_TRUE(stmt->step().value());

  EXPECT_EQ(stmt->column_int64(0).value(), 7);
  EXPECT_DOUBLE_EQ(stmt->column_double(0).value(), 7.0);  // an integer widens to a double
  EXPECT_DOUBLE_EQ(stmt->column_double(1).value(), 2.5);
  EXPECT_EQ(stmt->column_text(2).value(), "text");
  EXPECT_EQ(stmt->column_blob(4).value(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(stmt->column_optional_text(3).value().has_value());

  struct Case {
    const char* what;
    std::optional<Error> (*read)(Statement&);
  };
  // SQLite itself would convert here, for instance NULL to 0 or 7 to "7"; the typed reads must
  // report a mismatch instead. The optional text read accepts NULL but still refuses a blob.
  const Case refused[] = {
      {"real as integer", [](Statement& s) { return error_of(s.column_int64(1)); }},
      {"text as integer", [](Statement& s) { return error_of(s.column_int64(2)); }},
      {"null as integer", [](Statement& s) { return error_of(s.column_int64(3)); }},
      {"text as real", [](Statement& s) { return error_of(s.column_double(2)); }},
      {"integer as text", [](Statement& s) { return error_of(s.column_text(0)); }},
      {"null as text", [](Statement& s) { return error_of(s.column_text(3)); }},
      {"blob as text", [](Statement& s) { return error_of(s.column_optional_text(4)); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto error = c.read(*stmt);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, SQLITE_MISMATCH);
    EXPECT_FALSE(error->message.empty());
  }
}

TEST(Connection, ErrorsCarryTheExtendedCodeAndMessage) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER NOT NULL)"));
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)"));
  auto duplicate = db.exec("INSERT INTO t VALUES ('a', 2)");
  ASSERT_FALSE(duplicate);
  // The extended code holds the primary one in its low eight bits: 1555 is 19 + 6 * 256, and
  // primary_code() gives back 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(duplicate.error().primary_code(), SQLITE_CONSTRAINT);
  EXPECT_NE(duplicate.error().message.find("UNIQUE constraint failed: t.id"), std::string::npos);

  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);

  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, "b"));
  // Binding NULL succeeds; the NOT NULL rule is checked when the statement runs.
  ASSERT_TRUE(insert->bind(2, nullptr));
  auto failed = insert->run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_NOTNULL);
  // The statement can run again after a failed step.
  ASSERT_TRUE(insert->bind(2, std::int64_t{5}));
  EXPECT_TRUE(insert->run());
  EXPECT_EQ(db.changes(), 1);
}

TEST(Connection, CachedStatementsComeBackResetAndUnbound) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  {
    auto stmt = db.prepare_cached("SELECT ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, "kept?"));
    ASSERT_TRUE(stmt->step().value());
  }
  // The text equals the one returned at the closing brace above, so a binding left behind would
  // show up as "kept?" instead of NULL.
  auto again = db.prepare_cached("SELECT ?1");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->step().value());
  EXPECT_TRUE(again->column_is_null(0));
  // Two borrowers of the same text each get their own statement.
  auto second = db.prepare_cached("SELECT ?1");
  // The first loan is still open and stands on a row. Sharing its statement would make the bind
  // below fail or disturb that row.
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->bind(1, std::int64_t{3}));
  ASSERT_TRUE(second->step().value());
  EXPECT_EQ(second->column_int64(0).value(), 3);
  // More distinct statements than the cache keeps still all work.
  for (int i = 0; i < static_cast<int>(Connection::kStatementCacheCapacity) + 24; ++i) {
    auto stmt = db.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->column_int64(0).value(), i);
  }
}

// The SQL texts of the statements the connection holds, borrowed or idle, in no particular order.
std::multiset<std::string> live_statements(const Connection& db) {
  std::multiset<std::string> texts;
  // SQLite lists the connection's unfinalized statements: a null start gives the first, and each
  // later call gives the one after its argument.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr; s = sqlite3_next_stmt(db.handle(), s)) {
    texts.insert(sqlite3_sql(s));
  }
  return texts;
}

TEST(Connection, TheCacheKeepsTheMostRecentlyReturnedStatementsUpToItsCapacity) {
  Connection db = memory();
  const int capacity = static_cast<int>(Connection::kStatementCacheCapacity);
  const int extra = 24;
  // Each loan ends with its loop pass, so the statements return in the order of their numbers and
  // the first 24 are the ones pushed out.
  for (int i = 0; i < capacity + extra; ++i) {
    auto stmt = db.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  std::multiset<std::string> newest;
  // Numbers 24 to capacity + 23, exactly as many texts as the cache holds.
  for (int i = extra; i < capacity + extra; ++i) newest.insert("SELECT " + std::to_string(i));
  EXPECT_EQ(live_statements(db), newest);

  // A kept statement is lent out again rather than prepared anew, and a text borrowed twice at once has two.
  {
    auto oldest_kept = db.prepare_cached("SELECT " + std::to_string(extra));
    ASSERT_TRUE(oldest_kept);
    // An unchanged set proves the reuse: preparing anew would have added a second copy of this
    // text.
    EXPECT_EQ(live_statements(db), newest);
    auto twin = db.prepare_cached("SELECT " + std::to_string(extra));
    ASSERT_TRUE(twin);
    EXPECT_EQ(live_statements(db).count("SELECT " + std::to_string(extra)), 2U);
  }
  // Both came back and the cache is one over: the least recently returned statement, "SELECT <extra + 1>", is
  // finalized; both twins are kept, as the newest two.
  std::multiset<std::string> after = newest;
  // With extra at 24, "SELECT 24" now counts twice and "SELECT 25" is gone, so the total is again
  // the capacity.
  after.insert("SELECT " + std::to_string(extra));
  after.erase("SELECT " + std::to_string(extra + 1));
  EXPECT_EQ(live_statements(db), after);
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  {
    auto transaction = db.begin(TransactionMode::Immediate);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  // No commit was made, so leaving the scope ended the transaction and undid the insert.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(query_int64(db, "SELECT COUNT(*) FROM t").value(), 0);
  {
    auto transaction = db.begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(transaction->commit());
    // The first commit ended the transaction, so a second one is an error.
    EXPECT_FALSE(transaction->commit());
  }
  EXPECT_EQ(query_int64(db, "SELECT COUNT(*) FROM t").value(), 1);
}

TEST(Connection, OpensWithForeignKeysOnAndReportsTheTimeInTheStoredForm) {
  Connection db = memory();
  EXPECT_EQ(query_int64(db, "PRAGMA foreign_keys").value(), 1);
  auto now = sqlite_now_utc(db);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 24u) << *now;
  EXPECT_EQ(now->back(), 'Z');
  EXPECT_EQ((*now)[10], 'T');
  EXPECT_EQ((*now)[19], '.');
  // A query without a row is an error, not a zero.
  EXPECT_FALSE(query_int64(db, "SELECT 1 WHERE 0"));
}

TEST(Connection, RefusesAPathWithANul) {
  // The explicit length keeps the NUL inside the string. Passed on as a C string, the path would
  // end at "/tmp/a" and name another file.
  auto opened = Connection::open(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace kestrane::db
