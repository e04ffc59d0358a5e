#pragma once

// What the benchmarks that time the program's SQLite work against a bare program share: latencies collected per
// name, their percentiles, and the bare program's connection, opened as the program opens its file.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/connection.h"

namespace kestrane::bench {

// Latencies in milliseconds by name, printed by the benchmark's summary.
inline std::map<std::string, std::vector<double>>& latencies() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

// The value at `fraction` (0..1) of the sorted values, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A bare connection opened as the program opens its file: read-write, foreign keys on, the same busy timeout.
// The first failure is kept in `error`; later calls do nothing.
struct BareConnection {
  sqlite3* db = nullptr;
  std::string error;

  explicit BareConnection(const std::filesystem::path& file) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      error = db != nullptr ? sqlite3_errmsg(db) : "open failed";
      return;
    }
    sqlite3_busy_timeout(db, kestrane::db::Connection::kBusyTimeoutMs);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }
  ~BareConnection() { sqlite3_close_v2(db); }
  BareConnection(const BareConnection&) = delete;
  BareConnection& operator=(const BareConnection&) = delete;

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (error.empty() && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
    }
    return statement;
  }
  // Steps `statement` once and resets it.
  bool run(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      error = sqlite3_errmsg(db);
      return false;
    }
    return true;
  }
};

}  // namespace kestrane::bench
