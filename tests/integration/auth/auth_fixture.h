#pragma once

// A real SQLite file with the users table, the session store, a clock the test moves by hand and a record of the
// session resources released, for the login, session and user-command tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/clock.h"
#include "auth/login.h"
#include "auth/login_throttle.h"
#include "auth/password_hash.h"
#include "auth/session.h"
#include "db/connection.h"
#include "support/poison_lock.h"

namespace kestrane::auth::testing {

// A monotonic clock that moves only when told to, or when a login sleeps (the sleep is recorded and advances the
// time by exactly the requested amount).
class ManualClock final : public MonotonicClock {
 public:
  MonotonicInstant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    if (duration > duration.zero()) now_ += duration;
  }
  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<std::chrono::nanoseconds> take_sleeps() {
    std::lock_guard lock(mutex_);
    return std::exchange(sleeps_, {});
  }

 private:
  std::mutex mutex_;
  MonotonicInstant now_ = MonotonicInstant{} + std::chrono::hours(24);
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// Records every release as "<step>:<token>", in call order.
class RecordingResources final : public SessionResources {
 public:
  void release_inspection_collection(std::string_view token) override { note("collection", token); }
  void release_rf_work_context(std::string_view token) override { note("rf_work", token); }
  void release_automatic_session(std::string_view token) override { note("automatic", token); }
  void release_realtime_subscribers(std::string_view token) override { note("realtime", token); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }
  // The four steps of one token, in their fixed order.
  static std::vector<std::string> steps_for(std::string_view token) {
    std::vector<std::string> steps;
    for (const char* step : {"collection", "rf_work", "automatic", "realtime"}) {
      steps.push_back(std::string(step) + ":" + std::string(token));
    }
    return steps;
  }

 private:
  void note(const char* step, std::string_view token) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::string(step) + ":" + std::string(token));
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

inline constexpr const char* kUsersTable =
    "CREATE TABLE users ("
    " id TEXT PRIMARY KEY,"
    " username TEXT NOT NULL UNIQUE,"
    " display_name TEXT NOT NULL,"
    " password_hash TEXT,"
    " permission TEXT NOT NULL DEFAULT '[C]',"
    " created_at_utc TEXT NOT NULL,"
    " updated_at_utc TEXT NOT NULL DEFAULT '',"
    " deleted_at_utc TEXT,"
    " capability_overrides TEXT NOT NULL DEFAULT '{}')";

// Every column of every row of `users`, one row a line in id order, so that two dumps are equal exactly when the
// table's content is.
inline std::string users_table_dump(db::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT quote(id)||quote(username)||quote(display_name)||quote(password_hash)||quote(permission)||"
      "quote(created_at_utc)||quote(updated_at_utc)||quote(deleted_at_utc)||quote(capability_overrides) "
      "FROM users ORDER BY id");
  if (!statement) return "<prepare>";
  std::string dump;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    dump += statement->column_text(0).value_or("?") + "\n";
  }
  return dump;
}

// SHA-256 of "legacy-pass", computed once with sha256sum.
inline constexpr const char* kLegacyPassDigest = "c4ebc632c03529cf9f121d07055ee260606f7907540be42424cd2af15a0bf342";

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrane-auth-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto opened = db::Connection::open(dir_ / "kestrane.sqlite3");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    database_.emplace("SQLite connection", base::LockClass::Unordered, std::move(*opened));
    ASSERT_TRUE(exec(kUsersTable));
  }

  void TearDown() override {
    database_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  SessionContext sessions() { return SessionContext{store_, *database_, resources_}; }
  LoginContext login_context() { return LoginContext{sessions(), attempt_locks_, throttle_, clock_}; }

  // Runs SQL on the test's database; false (with the error reported) on failure.
  ::testing::AssertionResult exec(const std::string& sql) {
    auto guard = database_->lock();
    if (!guard) return ::testing::AssertionFailure() << guard.error();
    auto ran = (*guard)->exec(sql);
    if (!ran) return ::testing::AssertionFailure() << ran.error().message;
    return ::testing::AssertionSuccess();
  }

  // Inserts one account. `password_hash` null leaves the column NULL.
  void add_user(const std::string& id, const std::string& username, const std::optional<std::string>& password_hash,
                const std::string& permission, const std::string& overrides = "{}", bool deleted = false) {
    auto guard = database_->lock();
    ASSERT_TRUE(guard.has_value());
    auto statement = (*guard)->prepare(
        "INSERT INTO users (id, username, display_name, password_hash, permission, created_at_utc, updated_at_utc, "
        "deleted_at_utc, capability_overrides) VALUES (?1, ?2, ?3, ?4, ?5, '2020-01-01T00:00:00.000Z', "
        "'2020-01-01T00:00:00.000Z', ?6, ?7)");
    ASSERT_TRUE(statement.has_value()) << statement.error().message;
    ASSERT_TRUE(statement->bind(1, id));
    ASSERT_TRUE(statement->bind(2, username));
    ASSERT_TRUE(statement->bind(3, "Name of " + username));
    ASSERT_TRUE(statement->bind(4, password_hash));
    ASSERT_TRUE(statement->bind(5, permission));
    ASSERT_TRUE(statement->bind(6, deleted ? std::optional<std::string>("2021-01-01T00:00:00.000Z") : std::nullopt));
    ASSERT_TRUE(statement->bind(7, overrides));
    auto ran = statement->run();
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }

  // One text column of one row, or nothing for NULL or no row.
  std::optional<std::string> column(const std::string& id, const std::string& name) {
    auto guard = database_->lock();
    if (!guard) return std::nullopt;
    auto statement = (*guard)->prepare("SELECT " + name + " FROM users WHERE id = ?1");
    if (!statement || !statement->bind(1, id)) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    auto text = statement->column_optional_text(0);
    if (!text) return std::nullopt;
    return *text;
  }

  // The whole table as text, to show that a refused command changed nothing.
  std::string table_dump() {
    auto guard = database_->lock();
    if (!guard) return "<lock>";
    return users_table_dump(**guard);
  }

  // Puts a session straight into the store, as a login would.
  std::string add_session(const std::string& token, const std::string& user_id, PermissionLevel level,
                          std::chrono::seconds lifetime = kLoginSessionLifetime) {
    auto map = store_.map().lock();
    EXPECT_TRUE(map.has_value());
    create_session(**map,
                   LoginSession{token, user_id, "name-" + user_id, "Name " + user_id, clock_.now() + lifetime, level},
                   clock_.now());
    return token;
  }

  bool has_session(const std::string& token) {
    auto map = store_.map().lock();
    return map && (*map)->contains(token);
  }

  template <class Lock>
  static void poison(Lock& lock) {
    kestrane::testing::poison(lock);
  }

  std::filesystem::path dir_;
  std::optional<DatabaseLock> database_;
  LoginSessionStore store_;
  RecordingResources resources_;
  ManualClock clock_;
  LoginAttemptLocks attempt_locks_;
  LoginThrottle throttle_;
};

}  // namespace kestrane::auth::testing
