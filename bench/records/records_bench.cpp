// The records page's reads through the dispatcher, session check included, over a file of 1,000,000 static torque
// records: the default page of `list_static_torque_records_page`, a 2,000-row page filtered by result and by dates,
// and `count_record_modes` with no filter. Reference in the same run: the same statements with the same bindings
// through the bare SQLite C API on a connection of its own to the same file (so with the same indexes), reading
// every column of every row. Budgets: the default page's p95 at most 50 ms; the 2,000-row filtered page's p95 at most
// 1.2 times its reference's; and the line kept from before, p95 of each command at most 1.2 times its reference's.
//
// Then how long a capture waits for the database while 2,000-row pages load back to back on another thread: the
// time to take "SQLite connection" and then SQLite's write lock on the file (BEGIN IMMEDIATE, rolled back at once),
// everything a capture waits for before its own write. Budget: p99 at most 20 ms.
//
// The file is generated once with a recursive CTE into <build>/bench-data/records-<count>/ and kept between runs
// (generating a million rows takes a while); a file of another count or an unreadable one is made again. Smoke mode
// uses 5,000 records.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "bare_sqlite.h"
#include "commands/registration.h"
#include "db/connection.h"
#include "db/database_file.h"
#include "records/record_counts.h"
#include "records/record_pages.h"
#include "records/record_query.h"
#include "shared_fixture.h"
#include "signed_in_dispatcher.h"
#include "smoke_mode.h"

namespace {

using namespace kestrane;
using kestrane::bench::BareConnection;
using kestrane::bench::elapsed_ms;
using kestrane::bench::latencies;
using kestrane::bench::measured_or_smoke;
using kestrane::bench::percentile;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "6d0c8a4e-3b7f-4f57-9a51-0c2f4e8b9d11";

std::int64_t record_count() {
  return measured_or_smoke<std::int64_t>(1'000'000, 5'000);
}

// The generated file: record n (1-based) is measured 30 s after record n - 1 from 2026-01-01 00:00:00 UTC, one in
// ten is NOK, one in a thousand is deleted, twenty workstations.
constexpr std::string_view kGenerateRecords = R"sql(
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1)
INSERT INTO static_torque_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, operator_id,
  operator_name, device_id, device_model, sensor_tool_type, device_serial, sensor_ability_nm, sensor_channel,
  combination_no, workpiece_number, start_torque, work_mode, target_torque, actual_torque, torque_unit,
  display_torque_unit, condition, precision_percent, multiplier_enabled, multiplier_ratio, qc_status, measured_at_utc,
  created_at_utc, updated_at_utc, deleted_at_utc, schema_version)
SELECT printf('rec-%08d', x), x, 'bench-node', 'WS-' || (x % 20), 1, 'operator-1', 'Operator', 'sensor-1', 'QX-50',
  1, '0000ABCD', 50.0, 3, NULL, 'WP-' || x, NULL, 'peak', 40.0, 36.0 + (x % 90) / 10.0, 'Nm', 'Nm', 'plus_minus',
  10.0, 0, 1.0, CASE WHEN x % 10 = 0 THEN 'NOK' ELSE 'OK' END,
  strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (x * 30) || ' seconds'),
  strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (x * 30) || ' seconds'),
  strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (x * 30) || ' seconds'),
  CASE WHEN x % 1000 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-01') END, 3
FROM n
)sql";

std::filesystem::path data_directory() {
  return std::filesystem::path(KESTRANE_BINARY_DIR) / "bench-data" / fmt::format("records-{}", record_count());
}

// Opens the kept file, or makes it again when it is missing or holds another number of records.
std::expected<db::Connection, std::string> open_data_file() {
  const std::filesystem::path directory = data_directory();
  const db::SeedOptions seed{
      std::string("bench-password"),
      [](std::string_view) -> std::expected<std::string, std::string> { return std::string("$argon2id$bench"); }};
  if (std::filesystem::exists(directory / db::kDatabaseFileName)) {
    auto connection = db::open_database(directory, seed);
    if (connection) {
      auto stored = db::query_int64(*connection, "SELECT COUNT(*) FROM static_torque_records");
      if (stored && *stored == record_count()) return connection;
    }
    std::filesystem::remove_all(directory);
  }
  std::fprintf(stderr, "records bench: generating %lld records in %s\n", static_cast<long long>(record_count()),
               directory.c_str());
  auto connection = db::open_database(directory, seed);
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(kGenerateRecords);
  if (!statement) return std::unexpected(statement.error().message);
  if (auto bound = statement->bind(1, record_count()); !bound) return std::unexpected(bound.error().message);
  auto transaction = connection->begin();
  if (!transaction) return std::unexpected(transaction.error().message);
  if (auto done = statement->step(); !done) return std::unexpected(done.error().message);
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error().message);
  // The one large transaction left a log as large as the file; fold it in and cut it back.
  if (auto folded = connection->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !folded) {
    return std::unexpected(folded.error().message);
  }
  return connection;
}

// The program's state over the data file with its real command registry and a signed-in administrator.
struct Fixture {
  std::shared_ptr<app::AppState> state;
  app::CloseConfirmation close_confirmation;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::string error;

  Fixture() {
    auto connection = open_data_file();
    if (!connection) {
      error = connection.error();
      return;
    }
    state = app::AppState::create(std::move(*connection), data_directory() / db::kDatabaseFileName);
    if (auto signed_in = bench::sign_in_administrator(*state, kToken); !signed_in) {
      error = signed_in.error();
      return;
    }
    dispatcher = std::make_unique<app::Dispatcher>(commands::build_command_registry({}), close_confirmation);
    dispatcher->install_state(state);
  }

  // One call from the main window, waited for; false when it did not answer a value.
  bool call(const std::string& name, base::Json args) {
    const auto result = bench::call_and_wait(*dispatcher, name, std::move(args));
    if (!result) std::fprintf(stderr, "%s failed: %s\n", name.c_str(), result.error().c_str());
    return result.has_value();
  }
};

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

// The bare program's own connection to the same file.
BareConnection& bare() {
  static BareConnection connection(data_directory() / db::kDatabaseFileName);
  return connection;
}

void bind_bare(sqlite3_stmt* statement, const records::SqlParams& params) {
  int index = 1;
  for (const records::SqlValue& value : params) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      sqlite3_bind_double(statement, index, *real);
    } else {
      sqlite3_bind_null(statement, index);
    }
    ++index;
  }
}

// Runs `sql` with `params`, reading every column of every row; the number of rows, or -1 on a failure.
std::int64_t run_bare(const std::string& sql, const records::SqlParams& params) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(bare().db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare prepare failed: %s\n", sqlite3_errmsg(bare().db));
    return -1;
  }
  bind_bare(statement, params);
  std::int64_t rows = 0;
  std::int64_t sink = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          sink += sqlite3_column_int64(statement, c);
          break;
        case SQLITE_FLOAT:
          sink += static_cast<std::int64_t>(sqlite3_column_double(statement, c));
          break;
        case SQLITE_TEXT:
          sink += sqlite3_column_bytes(statement, c) + (sqlite3_column_text(statement, c) != nullptr);
          break;
        default:
          break;
      }
    }
    ++rows;
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(sink);
  return rc == SQLITE_DONE ? rows : -1;
}

// The page statements of the static torque mode for `query`, as the command runs them: the filtered COUNT (all rows
// less the deleted ones when nothing filters), then the page with the same values plus LIMIT and OFFSET.
void bare_static_page(const records::RecordListQuery& query) {
  const auto& mode = records::kStaticTorqueMode;
  const records::FilterSet filters = records::mode_filters(mode, query);
  if (filters.clauses.empty()) {
    run_bare(records::live_records_count_sql(mode.table), {});
  } else {
    run_bare(fmt::format("SELECT COUNT(*) FROM {}{}", records::mode_count_expression(mode),
                         records::join_filter_clauses(filters.clauses)),
             filters.params);
  }
  records::SqlParams params = records::clone_sql_params(filters.params);
  const std::string paging = records::push_record_paging(query, params);
  const std::string order = records::build_record_order_by(query, mode.filter_columns.time, "r.local_sequence");
  run_bare(records::mode_select_sql(mode) + records::join_filter_clauses(filters.clauses) + "\nORDER BY " + order +
               "\n" + paging,
           params);
}

void bare_counts(const records::RecordListQuery& query) {
  for (const auto& statement : records::record_mode_count_statements(query)) {
    if (!statement.live_table.empty() && statement.filters.clauses.empty()) {
      run_bare(records::live_records_count_sql(statement.live_table), {});
      continue;
    }
    run_bare(fmt::format("SELECT COUNT(*) FROM {}{}", statement.expression,
                         records::join_filter_clauses(statement.filters.clauses)),
             statement.filters.params);
  }
}

struct Case {
  std::string label;
  std::string command;
  base::Json query;
  bool counts = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"default page", "list_static_torque_records_page", base::Json::object()},
      {"2000-row page, result and dates",
       "list_static_torque_records_page",
       {{"result", "OK"}, {"start_date", "2026-01-02"}, {"end_date", "2026-12-31"}, {"page", 3}, {"page_size", 2000}}},
      {"record counts", "count_record_modes", base::Json::object(), true},
  };
  return all;
}

void BM_Command(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const Case& c = cases().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(c.label);
  auto& samples = latencies()[c.label + "/command"];
  // One untimed call first, as the bare side gets: the first read of the file fills the system's page cache for
  // whichever side runs first.
  if (!f.call(c.command, {{"sessionToken", kToken}, {"query", c.query}})) {
    state.SkipWithError("the command failed");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!f.call(c.command, {{"sessionToken", kToken}, {"query", c.query}})) {
      state.SkipWithError("the command failed");
      return;
    }
    samples.push_back(elapsed_ms(start));
  }
}

void BM_Bare(benchmark::State& state) {
  if (!fixture().error.empty() || !bare().error.empty()) {
    state.SkipWithError("no data file");
    return;
  }
  const Case& c = cases().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(c.label);
  auto query = records::RecordListQuery::from_json(c.query);
  if (!query) {
    state.SkipWithError(query.error().c_str());
    return;
  }
  auto& samples = latencies()[c.label + "/bare"];
  const auto run = [&] {
    if (c.counts) {
      bare_counts(*query);
    } else {
      bare_static_page(*query);
    }
  };
  run();  // untimed, as on the command's side
  for (auto _ : state) {
    const auto start = Clock::now();
    run();
    samples.push_back(elapsed_ms(start));
  }
}

// While a thread loads 2,000-row pages through the dispatcher back to back, this thread waits for the database as a
// capture would: "SQLite connection", then SQLite's write lock on the file; it records how long each wait took.
std::vector<double>& capture_waits() {
  static std::vector<double> waits;
  return waits;
}

void BM_CaptureWaitDuringPageLoad(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const Case& page = cases().at(1);
  std::atomic<bool> stop = false;
  std::atomic<bool> loading = false;
  std::atomic<std::int64_t> pages = 0;
  std::thread loader([&] {
    loading = true;
    while (!stop.load()) {
      f.call(page.command, {{"sessionToken", kToken}, {"query", page.query}});
      ++pages;
    }
  });
  while (!loading.load()) std::this_thread::yield();
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto start = Clock::now();
    {
      auto database = f.state->lock_database();
      if (!database) {
        state.SkipWithError("the database lock failed");
        break;
      }
      auto transaction = (*database)->begin(db::TransactionMode::Immediate);
      if (!transaction) {
        state.SkipWithError(transaction.error().message.c_str());
        break;
      }
      capture_waits().push_back(elapsed_ms(start));
      (void)transaction->rollback();
    }
  }
  stop = true;
  loader.join();
  state.counters["pages"] = static_cast<double>(pages.load());
}

}  // namespace

BENCHMARK(BM_Command)->DenseRange(0, 2)->Iterations(kestrane::bench::iterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare)->DenseRange(0, 2)->Iterations(kestrane::bench::iterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureWaitDuringPageLoad)->Iterations(kestrane::bench::iterations(300))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nrecords: %lld static torque records\n", static_cast<long long>(record_count()));
  bool met = true;
  bool measured = false;
  std::map<std::string, double> command_p95;
  std::map<std::string, double> ratios;
  for (const Case& c : cases()) {
    const auto p95 = kestrane::bench::percentile_pair(c.label + "/command", c.label + "/bare", 0.95);
    if (!p95) continue;
    std::printf("records: %s: command p95 %.3f ms, bare p95 %.3f ms, ratio %.2f\n", c.label.c_str(), p95->value,
                p95->reference_value, p95->ratio);
    command_p95[c.label] = p95->value;
    ratios[c.label] = p95->ratio;
    met = met && p95->ratio <= 1.2;
    measured = true;
  }
  if (measured) std::printf("records: budget p95 <= 1.2x bare: %s\n", met ? "met" : "MISSED");
  if (const auto found = command_p95.find(cases().at(0).label); found != command_p95.end()) {
    std::printf("records: budget default page p95 <= 50 ms: %s (%.3f ms)\n", found->second <= 50.0 ? "met" : "MISSED",
                found->second);
  }
  if (const auto found = ratios.find(cases().at(1).label); found != ratios.end()) {
    std::printf("records: budget 2000-row filtered page p95 <= 1.2x bare: %s (%.2f)\n",
                found->second <= 1.2 ? "met" : "MISSED", found->second);
  }
  if (!capture_waits().empty()) {
    std::printf(
        "records: capture wait for the connection during 2000-row page loads: p50 %.3f ms, p95 %.3f ms, "
        "p99 %.3f ms, max %.3f ms\n",
        percentile(capture_waits(), 0.5), percentile(capture_waits(), 0.95), percentile(capture_waits(), 0.99),
        percentile(capture_waits(), 1.0));
    std::printf("records: budget capture wait p99 <= 20 ms: %s\n",
                percentile(capture_waits(), 0.99) <= 20.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
