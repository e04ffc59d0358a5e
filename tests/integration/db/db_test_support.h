#pragma once

// Shared helpers of the database integration tests: a private temporary directory per test, the migration options
// with the real password hasher, whole-file hashes and text dumps through the sqlite3 command-line tool.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "auth/auth_errors.h"
#include "auth/password_hash.h"
#include "db/connection.h"
#include "db/database_file.h"
#include "db/migration.h"

namespace kestrane::db::testing {

inline constexpr const char* kTestAdminPassword = "correct horse battery staple";

inline SeedOptions seed_options(std::optional<std::string> password = std::string(kTestAdminPassword)) {
  return SeedOptions{std::move(password), &kestrane::auth::hash_password_or_text};
}

// A directory under the system temporary directory, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const char* name = "kestrane.sqlite3") const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command and returns its standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// The full text dump of a database file as the sqlite3 command-line tool writes it.
inline std::string dump(const std::filesystem::path& file) {
  return run_command("sqlite3 " + shell_quote(file.string()) + " .dump");
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string sha256_of(const std::filesystem::path& file) {
  return run_command("sha256sum " + shell_quote(file.string()) + " | cut -d' ' -f1");
}

// Executes a fixture script from tests/fixtures/db on `file`, building an older layout.
inline void load_fixture(const std::filesystem::path& file, const char* fixture) {
  std::string script = file_bytes(std::filesystem::path(KESTRANE_FIXTURE_DIR) / "db" / fixture);
  ASSERT_FALSE(script.empty()) << fixture;
  auto connection = Connection::open(file);
  ASSERT_TRUE(connection) << connection.error().message;
  auto done = connection->exec(script);
  ASSERT_TRUE(done) << fixture << ": " << done.error().message;
}

// Opens and migrates `file`, failing the test on an error.
inline Connection migrated(const std::filesystem::path& file, const SeedOptions& options = seed_options()) {
  auto connection = Connection::open(file);
  EXPECT_TRUE(connection) << connection.error().message;
  auto done = migrate_database(*connection, options);
  EXPECT_TRUE(done) << done.error().message;
  return std::move(*connection);
}

inline std::int64_t int_of(Connection& connection, const std::string& sql) {
  auto value = query_int64(connection, sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  return value.value_or(-1);
}

inline std::string text_of(Connection& connection, const std::string& sql) {
  auto value = query_optional_text(connection, sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  if (!value || !*value) return "<NULL>";
  return **value;
}

// SQLite's quote() of a column of the row with `id`: texts in single quotes, reals with their decimal point, NULL as
// NULL.
inline std::string quoted(Connection& db, const std::string& table, const std::string& id, const std::string& column) {
  return text_of(db, "SELECT quote(" + column + ") FROM " + table + " WHERE id = '" + id + "'");
}

inline double real_of(Connection& connection, const std::string& sql) {
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  auto value = stmt->column_double(0);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  return value.value_or(-1);
}

}  // namespace kestrane::db::testing
