#pragma once

// One page of a record page timed two ways, for the benches that hold the program's page against bare SQLite: the
// program's page read under the state's database lock, and the same COUNT and SELECT run by hand over a connection
// of their own (read_bare_page).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "records/record_query.h"

namespace kestrane::bench {

// The page both sides read: records with the QC status `result`, newest first, the second page of 50.
inline records::RecordListQuery second_page_of_50(std::string result) {
  records::RecordListQuery query;
  query.result = std::move(result);
  query.page = 2;
  query.page_size = 50;
  return query;
}

// Times `read_page(connection)` with the state's database lock taken inside the timing, as a page command takes it;
// each page's latency goes to `out`. Stops with the page's error, or when a page holds other than `rows` records.
template <class ReadPage>
void time_program_pages(benchmark::State& state, app::AppState& app, std::size_t rows, ReadPage&& read_page,
                        std::vector<double>& out) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto guard = app.lock_database();
    auto page = read_page(**guard);
    out.push_back(elapsed_ms(start));
    if (!page || page->records.size() != rows) {
      state.SkipWithError(page ? "a short page" : page.error().message.c_str());
      break;
    }
  }
}

// Times `read_bare_page` with the rows of status `status`, `limit` from `offset`, over a bare connection to `file`
// and the statements `count_sql` and `rows_sql` prepared once; each page's latency goes to `out`. Stops when a
// statement cannot be prepared, or when a page holds other than `limit` rows or counts none.
inline void time_bare_pages(benchmark::State& state, const std::filesystem::path& file, const std::string& count_sql,
                            const std::string& rows_sql, const char* status, std::int64_t limit, std::int64_t offset,
                            std::vector<double>& out) {
  BareConnection bare(file);
  sqlite3_stmt* count = bare.prepare(count_sql.c_str());
  sqlite3_stmt* rows = bare.prepare(rows_sql.c_str());
  if (bare.error.empty()) {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const auto page = read_bare_page(count, rows, status, limit, offset);
      out.push_back(elapsed_ms(start));
      if (page.rows != static_cast<std::size_t>(limit) || page.total == 0) {
        state.SkipWithError("a short page");
        break;
      }
    }
  } else {
    state.SkipWithError(bare.error.c_str());
  }
  sqlite3_finalize(count);
  sqlite3_finalize(rows);
}

}  // namespace kestrane::bench
