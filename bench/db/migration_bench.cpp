// Start-up migration cost.
//
// BM_MigrateEmptyFile runs the whole start-up migration on a new file; its reference, BM_BareSchemaScripts,
// executes the same SQL scripts on a new file with bare sqlite3_exec calls in one transaction (no column checks,
// no ledger queries). BM_MigrateLargeLegacyFile migrates an early-release file holding 100,000 static torque
// records and 10,000 unsent outbox rows (generated here, outside the timing); its reference,
// BM_BareRewriteOfLargeFile, is one bare UPDATE pass over the same records and outbox rows. BM_MigrateCurrentFile
// is the every-start cost on an up-to-date file, shown against the same bare scripts.
// The password hasher is a stand-in: the Argon2id cost belongs to the account module's own figures.
// In smoke mode (smoke_mode.h) each runs once, over 2,000 records and 200 outbox rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/torque_unit.h"
#include "db/connection.h"
#include "db/migration.h"
#include "db/schema_sql.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

namespace fs = std::filesystem;
using kestrane::db::Connection;

kestrane::db::SeedOptions bench_options() {
  return {std::string("bench-password"),
          [](std::string_view) -> std::expected<std::string, std::string> { return std::string("$argon2id$bench"); }};
}

fs::path scratch_dir() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kestrane-db-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return dir;
}

void remove_database(const fs::path& file) {
  fs::remove(file);
  fs::remove(file.string() + "-journal");
}

void exec_or_throw(sqlite3* db, std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// Opens `file` as the program does and migrates it, closing it again; throws with the failure's message.
void open_and_migrate(const fs::path& file, const kestrane::db::SeedOptions& options) {
  auto connection = Connection::open(file);
  if (!connection) throw std::runtime_error(connection.error().message);
  auto done = kestrane::db::migrate_database(*connection, options);
  if (!done) throw std::runtime_error(done.error().message);
}

void BM_MigrateEmptyFile(benchmark::State& state) {
  const fs::path file = scratch_dir() / "empty.sqlite3";
  const auto options = bench_options();
  for (auto _ : state) {
    state.PauseTiming();
    remove_database(file);
    state.ResumeTiming();
    open_and_migrate(file, options);
  }
}

// A second start on an up-to-date file: every every-start step runs, no version does.
void BM_MigrateCurrentFile(benchmark::State& state) {
  const fs::path file = scratch_dir() / "current.sqlite3";
  const auto options = bench_options();
  remove_database(file);
  open_and_migrate(file, options);
  for (auto _ : state) {
    open_and_migrate(file, options);
  }
}

// The unit factors that the runner offers to the scripts of versions 26 and 27 as temp.torque_unit_factors (lower-case
// names, "n.m" for newton metres), made here with one bare statement.
std::string bare_unit_factors_sql() {
  std::string sql =
      "CREATE TEMP TABLE torque_unit_factors (name TEXT PRIMARY KEY, factor REAL NOT NULL);"
      "INSERT INTO temp.torque_unit_factors (name, factor) VALUES ('n.m', 1.0)";
  for (const kestrane::core::TorqueUnitInfo& unit : kestrane::core::kTorqueUnits) {
    char factor[32];
    std::snprintf(factor, sizeof factor, "%.17g", unit.newton_metres);
    sql += ", (lower('" + std::string(unit.canonical_name) + "'), " + factor + ")";
  }
  return sql + ";";
}

void BM_BareSchemaScripts(benchmark::State& state) {
  namespace sql = kestrane::db::schema_sql;
  const fs::path file = scratch_dir() / "bare.sqlite3";
  const std::string unit_factors = bare_unit_factors_sql();
  for (auto _ : state) {
    state.PauseTiming();
    remove_database(file);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec_or_throw(db, "BEGIN");
    exec_or_throw(db, sql::kDefinitions);
    // The columns that the column checks append on a new file.
    exec_or_throw(db, R"sql(
      ALTER TABLE torque_angle_records ADD COLUMN work_mode TEXT NOT NULL DEFAULT 'peak';
      ALTER TABLE torque_angle_records ADD COLUMN start_torque REAL NOT NULL DEFAULT 0.0;
      ALTER TABLE swing_torque_wrench_records ADD COLUMN combination_no TEXT;
      ALTER TABLE tool_inspection_results ADD COLUMN global_torque_factor REAL;
      ALTER TABLE tool_inspection_results ADD COLUMN global_multiplier_ratio REAL;
      ALTER TABLE sync_outbox ADD COLUMN source_node_id TEXT NOT NULL DEFAULT 'local-node';
      ALTER TABLE sync_outbox ADD COLUMN target_kind TEXT NOT NULL DEFAULT 'mysql';
      ALTER TABLE sync_outbox ADD COLUMN sync_state TEXT NOT NULL DEFAULT 'pending';
      ALTER TABLE sync_outbox ADD COLUMN attempt_count INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE sync_outbox ADD COLUMN last_error TEXT;
      ALTER TABLE sync_outbox ADD COLUMN next_retry_at_utc TEXT;
      ALTER TABLE sync_outbox ADD COLUMN updated_at_utc TEXT;
      ALTER TABLE sync_outbox ADD COLUMN claim_generation INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE sync_outbox ADD COLUMN lease_expires_at_utc TEXT;
    )sql");
    exec_or_throw(db,
                  "INSERT INTO users (id, username, display_name, password_hash, permission, created_at_utc, "
                  "updated_at_utc) VALUES ('legacy-default-admin', 'admin', 'admin', 'x', '[A]', 'now', 'now')");
    for (std::string_view script : {sql::kIndexAndSeedHead, sql::kSeedDefaultCombination, sql::kIndexAndSeedTail,
                                    sql::kVersion21, sql::kVersion23}) {
      exec_or_throw(db, script);
    }
    exec_or_throw(db, unit_factors);
    exec_or_throw(db, sql::kVersion26);
    exec_or_throw(db, sql::kVersion27);
    exec_or_throw(db, "DROP TABLE temp.torque_unit_factors");
    exec_or_throw(db, sql::kVersion29Table);
    for (std::size_t i = 0; i < sql::kVersion29TriggerCount; ++i)
      exec_or_throw(db, sql::plc_revision_trigger_sql(sql::kVersion29Triggers[i]));
    for (std::string_view script :
         {sql::kVersion29Tail, sql::kVersion30, sql::kVersion31, sql::kVersion32, sql::kVersion33, sql::kVersion35,
          sql::kVersion36, sql::kVersion38, sql::kVersion39, sql::kVersion40, sql::kVersion41}) {
      exec_or_throw(db, script);
    }
    exec_or_throw(db, "COMMIT");
    sqlite3_close(db);
  }
}

std::string read_fixture(const char* name) {
  std::ifstream in(fs::path(KESTRANE_BENCH_FIXTURE_DIR) / "db" / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (out.str().empty()) throw std::runtime_error(std::string("missing fixture ") + name);
  return out.str();
}

constexpr int kLegacyRecords = 100'000;
constexpr int kLegacyOutboxRows = 10'000;

// An early-release file with many records and unsent outbox rows, made once per run.
const fs::path& large_legacy_template() {
  static fs::path file = [] {
    fs::path path = scratch_dir() / "large-legacy-template.sqlite3";
    remove_database(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec_or_throw(db, read_fixture("layout_v11_daily_inspection.sql"));
    const int records = kestrane::bench::measured_or_smoke(kLegacyRecords, 2'000);
    const int outbox_rows = kestrane::bench::measured_or_smoke(kLegacyOutboxRows, 200);
    exec_or_throw(db, R"sql(
      BEGIN;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                          std::to_string(records) + R"sql()
      INSERT INTO static_torque_records
      SELECT 'bulk-' || i, 100 + i, 'local-node', CASE WHEN i % 2 THEN 'local-workstation' ELSE 'WS-3' END, 1, 'u-2',
        'Lin', 's-hex', CASE WHEN i % 3 THEN 'rqm' ELSE 'RVN-K400' END, printf('%08X', i * 2654435761 % 4294967296),
        'P-' || i, 10.0, 10.0 + (i % 7) * 0.1, 'Nm', 'plus_minus', 5.0, 'OK', '2024-06-01T00:00:00.000Z',
        '2024-06-01T00:00:00.000Z', '2024-06-01T00:00:00.000Z', NULL, 2
      FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                          std::to_string(outbox_rows) + R"sql()
      INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, created_at_utc, sync_state)
      SELECT 'bulk-o-' || i, 'static_torque_record', 'bulk-' || i, 'create',
        json_object('id', 'bulk-' || i, 'device_model', 'rqm', 'device_serial', printf('%08X', i * 2654435761 % 4294967296),
                    'actual_torque', 10.5, 'qc_status', 'OK'),
        'pending', '2024-06-01T00:00:00.000Z', 'pending'
      FROM n;
      COMMIT;
    )sql");
    sqlite3_close(db);
    return path;
  }();
  return file;
}

void BM_MigrateLargeLegacyFile(benchmark::State& state) {
  const fs::path file = scratch_dir() / "large.sqlite3";
  const auto options = bench_options();
  for (auto _ : state) {
    state.PauseTiming();
    remove_database(file);
    fs::copy_file(large_legacy_template(), file);
    state.ResumeTiming();
    open_and_migrate(file, options);
  }
}

void BM_BareRewriteOfLargeFile(benchmark::State& state) {
  const fs::path file = scratch_dir() / "large-bare.sqlite3";
  for (auto _ : state) {
    state.PauseTiming();
    remove_database(file);
    fs::copy_file(large_legacy_template(), file);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec_or_throw(db, "BEGIN");
    exec_or_throw(db,
                  "UPDATE static_torque_records SET device_model = upper(device_model), "
                  "device_serial = lower(device_serial)");
    exec_or_throw(db,
                  "UPDATE sync_outbox SET payload_json = json(payload_json) WHERE sync_state <> 'synced' AND "
                  "json_valid(payload_json)");
    exec_or_throw(db, "COMMIT");
    sqlite3_close(db);
  }
}

using kestrane::bench::iterations;
using kestrane::bench::min_time;
BENCHMARK(BM_MigrateEmptyFile)->Unit(benchmark::kMillisecond)->MinTime(min_time(1.0));
BENCHMARK(BM_MigrateCurrentFile)->Unit(benchmark::kMillisecond)->MinTime(min_time(1.0));
BENCHMARK(BM_BareSchemaScripts)->Unit(benchmark::kMillisecond)->MinTime(min_time(1.0));
BENCHMARK(BM_MigrateLargeLegacyFile)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));
BENCHMARK(BM_BareRewriteOfLargeFile)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then each migration figure as a ratio of its reference.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    using kestrane::bench::print_ratio;
    print_ratio(times, "empty file: migration / bare scripts", "BM_MigrateEmptyFile", "BM_BareSchemaScripts");
    print_ratio(times, "up-to-date file: second start / bare scripts on a new file", "BM_MigrateCurrentFile",
                "BM_BareSchemaScripts");
    print_ratio(times, "large legacy file: migration / bare rewrite", "BM_MigrateLargeLegacyFile",
                "BM_BareRewriteOfLargeFile");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
  return 0;
}
