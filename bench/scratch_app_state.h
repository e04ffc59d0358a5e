#pragma once

// An application state over a new, migrated SQLite file in a scratch folder of its own, removed again at the end,
// for the benchmarks that run the real code over the shared state. Argon2id is measured with the accounts: the
// seeded administrator gets a stand-in hash.

#include <sqlite3.h>
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "db/database_file.h"

namespace kestrane::bench {

struct ScratchAppState {
  std::filesystem::path directory;
  std::shared_ptr<app::AppState> app;
  std::string error;  // why the state could not be made, or why a seeding script failed; empty while all went well

  explicit ScratchAppState(std::string_view folder_prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(folder_prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "mkdtemp failed";
      return;
    }
    directory = pattern;
    const db::SeedOptions seed{
        std::string("bench-password"),
        [](std::string_view) -> std::expected<std::string, std::string> { return std::string("$argon2id$bench"); }};
    auto connection = db::open_database(directory, seed);
    if (!connection) {
      error = connection.error();
      return;
    }
    app = app::AppState::create(std::move(*connection), directory / db::kDatabaseFileName);
  }
  // The database file, for a bare connection beside the state's own.
  std::filesystem::path file() const { return directory / db::kDatabaseFileName; }

  // Runs a script on the state's connection. A failure is kept in `error`; after one, nothing more runs.
  bool exec(const std::string& sql) {
    if (!error.empty() || !app) return false;
    auto guard = app->lock_database();
    if (!guard) {
      error = guard.error();
      return false;
    }
    if (auto done = (*guard)->exec(sql); !done) {
      error = done.error().message;
      return false;
    }
    return true;
  }

  // The memory of the statements prepared on the state's connection so far, in bytes; 0 when it cannot be read.
  int prepared_statement_bytes() const {
    int used = 0;
    int highest = 0;
    if (!app) return 0;
    if (auto guard = app->lock_database()) {
      sqlite3_db_status((*guard)->handle(), SQLITE_DBSTATUS_STMT_USED, &used, &highest, 0);
    }
    return used;
  }

  ~ScratchAppState() {
    app.reset();
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }
  ScratchAppState(const ScratchAppState&) = delete;
  ScratchAppState& operator=(const ScratchAppState&) = delete;
};

}  // namespace kestrane::bench
