/*
 * Prepares a home whose database the real program has created, and lets tests change or query that
 * file through SQLite directly. SetUp runs the program once and waits for its exit, so the test
 * body begins with the database at rest. The helpers open and close their own connection on each
 * call and report SQLite errors as test failures.
 */
#include "seeded_home.h"

#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <optional>
#include <utility>

#include "program_process.h"
#include "support/wait_until.h"

namespace kestrane::testing {

void run_on_stopped_database(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new, empty database
  // behind.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  char* error = nullptr;
  const int done = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(done, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close_v2(database);
}

std::int64_t int64_on_stopped_database(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  // Doubles as the failure mark, so a query whose true result is -1 fails too. SQL NULL reads as 0
  // and passes.
  std::int64_t value = -1;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  EXPECT_NE(value, -1) << sql << ": " << sqlite3_errmsg(database);
  sqlite3_finalize(statement);
  sqlite3_close_v2(database);
  return value;
}

std::string text_on_stopped_database(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  std::optional<std::string> value;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    // Copied at once, because SQLite's pointer is no longer valid after the finalize below.
    value = text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL");
  }
  EXPECT_TRUE(value.has_value()) << sql << ": " << sqlite3_errmsg(database);
  sqlite3_finalize(statement);
  sqlite3_close_v2(database);
  return value.value_or("<no row>");
}

SeededHomeTest::SeededHomeTest(std::string folder_prefix, std::string admin_password)
    : folder_prefix_(std::move(folder_prefix)), admin_password_(std::move(admin_password)) {}

void SeededHomeTest::SetUp() {
  std::string folder = (std::filesystem::temp_directory_path() / (folder_prefix_ + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // Read only now, since mkdtemp has written the final name into `folder`.
  root_ = folder;
  environment_ = isolated_program_environment(root_, admin_password_);
  database_ = root_ / "data" / "com.qvx.halvane" / "kestrane.sqlite3";
  // The first start creates and seeds the database.
  ProgramProcess program(kestrane_program(), {"--headless"}, environment_);
  // The launch line shows that the start got through; stopping earlier could leave the database
  // unseeded.
  ASSERT_TRUE(program.read_stdout_line(kEventDeadline).has_value()) << program.all_stderr();
  program.send_signal(SIGTERM);
  ASSERT_EQ(program.wait_exit(kEventDeadline), std::optional<int>(0)) << program.all_stderr();
  ASSERT_TRUE(std::filesystem::is_regular_file(database_));
}

void SeededHomeTest::TearDown() {
  std::filesystem::remove_all(root_);
}

}  // namespace kestrane::testing
