#pragma once

// What the benchmarks that time the program's SQLite work against a bare program share: latencies collected per
// name (latencies.h), and the bare program's connection, opened as the program opens its file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "latencies.h"

namespace kestrane::bench {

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

// Random version-4 UUID texts, as the program's row ids are, from a generator seeded once.
class RandomIds {
 public:
  std::string next() {
    const std::uint64_t high = (random_() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    const std::uint64_t low = (random_() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
                       low >> 48, low & 0xFFFFFFFFFFFFull);
  }

 private:
  std::mt19937_64 random_{std::random_device{}()};
};

// The chart rows of the record `record_id` by hand, one step of `chart` a sample: ?1 a new id, ?2 the record's id,
// ?3..?6 the sample's index, time, torque and angle. False at the first failure (kept in `bare.error`).
template <class Samples>
bool insert_chart_samples(BareConnection& bare, sqlite3_stmt* chart, RandomIds& ids, const std::string& record_id,
                          const Samples& samples) {
  for (const auto& sample : samples) {
    const std::string id = ids.next();
    sqlite3_bind_text(chart, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(chart, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(chart, 3, sample.sample_index);
    sqlite3_bind_double(chart, 4, sample.time_seconds);
    sqlite3_bind_double(chart, 5, sample.torque);
    sqlite3_bind_double(chart, 6, sample.angle);
    if (!bare.run(chart)) return false;
  }
  return true;
}

// One records page by hand, as the program's page runs it: the COUNT with `status` bound to ?1, then the rows with
// `status`, the limit and the offset bound to ?1..?3, every column read (texts copied). Answers the COUNT and the
// number of rows; the statements are reset, not finalized.
struct BarePageRead {
  std::int64_t total = 0;
  std::size_t rows = 0;
};
inline BarePageRead read_bare_page(sqlite3_stmt* count, sqlite3_stmt* rows, const char* status, std::int64_t limit,
                                   std::int64_t offset) {
  BarePageRead read;
  sqlite3_bind_text(count, 1, status, -1, SQLITE_STATIC);
  if (sqlite3_step(count) == SQLITE_ROW) read.total = sqlite3_column_int64(count, 0);
  sqlite3_reset(count);
  sqlite3_bind_text(rows, 1, status, -1, SQLITE_STATIC);
  sqlite3_bind_int64(rows, 2, limit);
  sqlite3_bind_int64(rows, 3, offset);
  std::vector<std::string> texts;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(rows); ++column) {
      if (sqlite3_column_type(rows, column) == SQLITE_TEXT) {
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, column)));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_double(rows, column));
      }
    }
    ++read.rows;
  }
  sqlite3_reset(rows);
  benchmark::DoNotOptimize(texts);
  return read;
}

}  // namespace kestrane::bench
