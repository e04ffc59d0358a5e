// The batch work's database paths against bare SQLite doing the same work on the same kind of file, measured in the
// same run:
//   - a step completion (600 curve points) through `record_batch_step_completion` over an application state whose
//     file already holds 10^5 batch records, against a bare program that writes the same rows (record, 600 curve
//     rows, outbox row, log row, counter update) with prepared statements in one transaction: p99 of each and the
//     ratio, budget 1.5;
//   - one page of the batch record page (filtered by result, sorted by time, 50 rows of the second page) over 10^6
//     records, against the same COUNT and SELECT run by hand: p95 of each and the ratio, budget 1.2;
//   - the full list at 10^4 and 10^5 records (the batch work page reloads it after every completion), reported.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "db/database_file.h"
#include "record_page_timing.h"
#include "records/record_pages.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"
#include "times_reporter.h"
#include "work/batch_completion.h"

namespace {

using kestrane::bench::BareConnection;
using kestrane::bench::elapsed_ms;
using kestrane::bench::latencies;
using kestrane::bench::measured_or_smoke;
using kestrane::bench::percentile;
using kestrane::bench::ScratchAppState;
using Clock = std::chrono::steady_clock;

// Times the program's batch database work and the same work done by hand, each benchmark on a
// freshly seeded scratch file of its own. A BatchBed creates and fills the file, the benchmark
// loop or a shared page-timing helper measures the calls, and the times go into latencies() under
// a name. After the runs the reporter's callback in main looks the names up again in pairs,
// program against bare, and prints percentiles and ratios. Both sides of a pair have to use the
// same row count and run count for their ratio to mean anything.
constexpr int kChartPoints = 600;

// The id and name are repeated as literals in BareCompletion's record INSERT, so that both sides
// store the same operator.
const kestrane::work::CaptureOperator kOperator{"bench-operator", "Bench Operator"};

// Builds a straight ramp: sample 0 is at 0 s and torque 0, sample 599 at 14.975 s and exactly 50,
// because the divisor is the last index and not the count. The step id names the row that BatchBed
// inserts.
kestrane::work::CompleteBatchOperationStepInput completion_input() {
  kestrane::work::CompleteBatchOperationStepInput input;
  input.step_id = "step";
  input.source_record_kind = "batch_operation_live_sample";
  input.source_record_id = "bench";
  input.actual_torque = 50.0;
  input.qc_status = "OK";
  for (int i = 0; i < kChartPoints; ++i) {
    input.chart_samples.push_back({.sample_index = i,
                                   .time_seconds = 0.025 * i,
                                   .torque = 50.0 * i / (kChartPoints - 1),
                                   .angle = 0.0,
                                   .raw_angle = std::nullopt});
  }
  return input;
}

// A migrated file with a sensor, a one-step combination whose step never completes, and `records` batch records
// (a third of them NOK), each time one second apart.
struct BatchBed {
  // Has to be declared before error, which is a reference into it and is bound during
  // construction.
  ScratchAppState scratch{"batch-bench"};
  std::string& error = scratch.error;  // the state's, so that its scripts' failures land here too

  explicit BatchBed(std::int64_t records) {
    // Without an application state there is nothing to seed. The benchmarks test error before they
    // use the bed.
    if (!scratch.app) return;
    // Rows go in from parent to child: combination, then step, then schedule. The expected count
    // of 1000000000 is far above the few hundred completions of a run, so the step keeps accepting
    // them.
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s1', 7, "
        "'RQLA-100', '305419896', 100.0, 2, '2026-01-01T00:00:00.000Z');"
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, pset_id, name, completion_action, "
        "created_at_utc, updated_at_utc, setup_completed) VALUES ('combo', 'default-batch-group', 'B-1', 7, 7, "
        "'Recipe', 'stop', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 1);"
        "INSERT INTO batch_steps (id, combination_id, step_number, category, target_torque, torque_unit, sensor_id, "
        "torque_condition, torque_precision, created_at_utc, updated_at_utc) VALUES ('step', 'combo', 1, "
        "'static_torque', 50.0, 'Nm', 's1', 'plus_minus', 10.0, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z');"
        "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, created_at_utc, "
        "updated_at_utc) VALUES ('sched', 'combo', 'step', 1000000000, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z');");
    // Generates all records in one statement by counting from 1 to the wanted number. The
    // recursion yields its first row even for a count of 0, which the final WHERE then suppresses.
    // Every third i is NOK, so 1000000 records hold 333333 of them, and record 60 is measured at
    // 00:01:00 on the first day.
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO batch_operation_records (id, local_sequence, source_node_id, operator_id, operator_name, "
        "batch_group_id, batch_group_name, batch_combination_id, batch_combination_name, batch_step_id, step_number, "
        "category, workstation, work_target, target_torque, actual_torque, torque_unit, display_torque_unit, "
        "qc_status, source_record_kind, source_record_id, measured_at_utc, created_at_utc, updated_at_utc, "
        "schema_version, pset_id, batch_no) SELECT 'seed-' || i, i, 'local-node', 'op', 'Operator', "
        "'default-batch-group', 'Group', 'combo', 'Recipe', 'step', 1, 'static_torque', 'WS-01', 'AUTO-BATCH', 50.0, "
        "49.5, 'Nm', 'Nm', CASE WHEN i % 3 = 0 THEN 'NOK' ELSE 'OK' END, 'batch_operation_live_sample', 'src', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'), '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z', 3, 7, 'B-1' FROM n WHERE {0} > 0",
        records));
  }

  bool exec(const std::string& sql) { return scratch.exec(sql); }
  std::filesystem::path file() const { return scratch.file(); }
};

// The rows of one completion written by hand.
class BareCompletion {
 public:
  // Prepares all statements once, so that write() times binding and stepping and not SQL parsing.
  // Values that stay the same from one completion to the next are literals in the SQL; ids, the
  // sequence number and the samples are bound.
  explicit BareCompletion(const std::filesystem::path& file) : bare_(file) {
    begin_ = bare_.prepare("BEGIN");
    commit_ = bare_.prepare("COMMIT");
    // The row is read and dropped: the record INSERT has these values as literals, and the query
    // is here for its cost.
    combination_ = bare_.prepare("SELECT pset_id, NULLIF(work_serial, '') FROM batch_combinations WHERE id = 'combo'");
    // Gives the next number after the largest one stored: 100001 on a file seeded with 100000
    // records, and 1 on an empty table, where MAX is NULL.
    sequence_ = bare_.prepare("SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM batch_operation_records");
    record_ = bare_.prepare(
        "INSERT INTO batch_operation_records (id, local_sequence, source_node_id, operator_id, operator_name, "
        "batch_group_id, batch_group_name, batch_combination_id, batch_combination_name, batch_step_id, step_number, "
        "category, workstation, work_target, target_torque, actual_torque, torque_unit, display_torque_unit, "
        "qc_status, sensor_model, sensor_tool_type, sensor_serial, sensor_ability_nm, sensor_channel, "
        "torque_condition, torque_precision, source_record_kind, source_record_id, measured_at_utc, created_at_utc, "
        "updated_at_utc, schema_version, pset_id, batch_no) VALUES (?1, ?2, 'local-node', 'bench-operator', "
        "'Bench Operator', 'default-batch-group', 'Group', 'combo', 'Recipe', 'step', 1, 'static_torque', 'WS-01', "
        "'AUTO-BATCH', 50.0, 50.0, 'Nm', 'Nm', 'OK', 'RQLA-100', 2, '305419896', 100.0, 7, 'plus_minus', 10.0, "
        "'batch_operation_live_sample', 'bench', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 3, 7, 'B-1')");
    chart_ = bare_.prepare(
        "INSERT INTO batch_operation_chart_samples (id, batch_operation_record_id, sample_index, time_seconds, "
        "torque, angle, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    outbox_ = bare_.prepare(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, created_at_utc) VALUES (?1, 'batch_operation_record', ?2, 'create', '{}', 'pending', "
        "'local-node', 'mysql', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    log_ = bare_.prepare(
        "INSERT INTO system_logs (id, level, message, entity_id, created_at_utc) VALUES (?1, 'info', "
        "'Created batch_operation_record', ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    // Once the count has reached its limit the UPDATE changes no row but still succeeds, so
    // write() would not notice; the large expected count in BatchBed keeps that from happening.
    count_ = bare_.prepare(
        "UPDATE batch_step_schedules SET detected_count = detected_count + 1, updated_at_utc = "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE step_id = 'step' AND detected_count < expected_count");
  }
  ~BareCompletion() {
    // Finalizing a null pointer does nothing, so statements that failed to prepare need no test.
    // The connection is a member and closes after this body, when its statements are gone.
    for (sqlite3_stmt* s : {begin_, commit_, combination_, sequence_, record_, chart_, outbox_, log_, count_}) {
      sqlite3_finalize(s);
    }
  }
  BareCompletion(const BareCompletion&) = delete;
  BareCompletion& operator=(const BareCompletion&) = delete;

  const std::string& error() const { return bare_.error; }

  // Writes one completion in a single transaction and answers whether it was committed. Each step
  // runs only if the ones before it succeeded, and the commit belongs to the timed work.
  bool write(const kestrane::work::CompleteBatchOperationStepInput& input) {
    const std::string record_id = ids_.next();
    bool ok = bare_.run(begin_) && bare_.run(combination_);
    std::int64_t sequence = 0;
    if (ok) {
      // Stepped directly and not through run(), which resets the statement before its column could
      // be read. The value has to be fetched between the step and the reset.
      ok = sqlite3_step(sequence_) == SQLITE_ROW;
      sequence = sqlite3_column_int64(sequence_, 0);
      sqlite3_reset(sequence_);
    }
    // The record goes in before its chart rows, which refer to it by id; the connection has
    // foreign keys switched on.
    if (ok) {
      sqlite3_bind_text(record_, 1, record_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(record_, 2, sequence);
      ok = bare_.run(record_);
    }
    if (ok) {
      const std::string id = ids_.next();
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the bound value does not
      // depend on the local id string.
      sqlite3_bind_text(outbox_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(outbox_, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
      ok = bare_.run(outbox_);
    }
    if (ok) {
      const std::string id = ids_.next();
      sqlite3_bind_text(log_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(log_, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
      ok = bare_.run(log_);
    }
    ok = ok && kestrane::bench::insert_chart_samples(bare_, chart_, ids_, record_id, input.chart_samples);
    if (ok) ok = bare_.run(count_) && bare_.run(commit_);
    // Ends the transaction after a failure, so that a later BEGIN does not find one still open. If
    // BEGIN itself was what failed, this has nothing to undo and its result is ignored.
    if (!ok) sqlite3_exec(bare_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  BareConnection bare_;
  kestrane::bench::RandomIds ids_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* combination_ = nullptr;
  sqlite3_stmt* sequence_ = nullptr;
  sqlite3_stmt* record_ = nullptr;
  sqlite3_stmt* chart_ = nullptr;
  sqlite3_stmt* outbox_ = nullptr;
  sqlite3_stmt* log_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

// The first number is for a measurement, the second for a smoke run, which just has to get through
// the code. Both completion benchmarks take their size from here and so stay comparable.
std::int64_t completion_records() {
  return measured_or_smoke<std::int64_t>(100'000, 100);
}
std::int64_t page_records() {
  return measured_or_smoke<std::int64_t>(1'000'000, 1'000);
}
// With 300 samples about three lie above the 99th percentile; far fewer runs would turn p99 into
// the single slowest call.
int completion_runs() {
  return measured_or_smoke(300, 3);
}
// 100 samples leave about five above the 95th percentile that main prints for the pages.
int page_runs() {
  return measured_or_smoke(100, 3);
}

void BM_BatchCompletion(benchmark::State& state) {
  BatchBed bed(completion_records());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  const auto input = completion_input();
  std::vector<double>& out = latencies()["completion"];
  for (auto _ : state) {
    // The call takes its input by move, so every iteration needs a fresh copy, made outside both
    // clocks. The summary uses the steady_clock times in out; the pause keeps the library's own
    // figure in line with them.
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    const auto start = Clock::now();
    auto progress = kestrane::work::record_batch_step_completion(bed.scratch.app->work, std::move(copy), kOperator);
    out.push_back(elapsed_ms(start));
    if (!progress) {
      state.SkipWithError(kestrane::work::capture_error_description(progress.error()).c_str());
      break;
    }
  }
}

void BM_BareCompletionInserts(benchmark::State& state) {
  BatchBed bed(completion_records());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  // Opens a second connection to the bed's file. Declared after the bed, it is closed before the
  // scratch state goes away.
  BareCompletion bare(bed.file());
  const auto input = completion_input();
  std::vector<double>& out = latencies()["bare completion"];
  // write() takes the input by const reference, so there is no copy to keep out of the timing
  // here.
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = bare.write(input);
    out.push_back(elapsed_ms(start));
    if (!ok) {
      state.SkipWithError(bare.error().c_str());
      break;
    }
  }
}

// The page the records page asks for: NOK records, newest first, the second page of 50.
void BM_BatchRecordPage(benchmark::State& state) {
  BatchBed bed(page_records());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  // A third of the seeded records are NOK, so even a smoke run with 1000 of them has 333, enough
  // to fill the second page.
  const auto query = kestrane::bench::second_page_of_50("NOK");
  kestrane::bench::time_program_pages(
      state, *bed.scratch.app, 50,
      [&](kestrane::db::Connection& connection) {
        return kestrane::records::page_mode_records(connection, kestrane::records::kBatchOperationMode, query);
      },
      latencies()["page"]);
}

void BM_BareRecordPage(benchmark::State& state) {
  BatchBed bed(page_records());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  // The plain question marks number themselves from left to right: status is 1, limit 2 and offset
  // 3. In a full measurement, skipping 50 rows leaves the 51st to 100th newest NOK records,
  // seed-999849 down to seed-999702. The seeding writes no chart rows, so the per-row sample count
  // runs but finds nothing.
  kestrane::bench::time_bare_pages(
      state, bed.file(),
      "SELECT COUNT(*) FROM batch_operation_records r WHERE r.deleted_at_utc IS NULL AND r.qc_status = ?",
      "SELECT r.id, r.local_sequence, r.batch_combination_name, r.batch_step_id, r.step_number, r.category, "
      "r.batch_group_name, r.workstation, r.work_target, r.target_torque, r.target_angle, r.actual_torque, "
      "r.actual_angle, r.torque_unit, r.display_torque_unit, r.qc_status, r.source_record_kind, r.source_record_id, "
      "r.operator_id, r.operator_name, r.measured_at_utc, r.sensor_model, r.sensor_tool_type, r.sensor_serial, "
      "r.sensor_ability_nm, r.sensor_channel, r.tool_type, r.torque_condition, r.torque_precision, "
      "r.angle_condition, r.angle_precision, r.control_mode, (SELECT COUNT(*) FROM batch_operation_chart_samples c "
      "WHERE c.batch_operation_record_id = r.id), r.batch_no FROM batch_operation_records r WHERE "
      "r.deleted_at_utc IS NULL AND r.qc_status = ? ORDER BY r.measured_at_utc DESC, r.local_sequence DESC "
      "LIMIT ? OFFSET ?",
      "NOK", 50, 50, latencies()["bare page"]);
}

// The full list as the batch work page reloads it.
void BM_BatchFullList(benchmark::State& state) {
  BatchBed bed(state.range(0));
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  // The name carries the record count, as in "full list 10000", which keeps the two sizes apart;
  // main finds them by the prefix.
  std::vector<double>& out = latencies()[fmt::format("full list {}", state.range(0))];
  for (auto _ : state) {
    const auto start = Clock::now();
    // Waiting for the database lock, reading the list and turning it into JSON all fall within the
    // measured time. The guard lives to the end of the iteration, so the lock is also held during
    // the conversion.
    auto guard = bed.scratch.app->lock_database();
    auto list = kestrane::records::list_mode_records(**guard, kestrane::records::kBatchOperationMode);
    const auto json = list ? kestrane::records::record_rows_json(*list) : kestrane::base::Json();
    out.push_back(elapsed_ms(start));
    if (!list) {
      state.SkipWithError(list.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(json);
  }
}

// A fixed iteration count makes the library enter the function once. Left to find a count itself,
// it would call the function repeatedly, seeding a new file each time and mixing the trial calls
// into the stored latencies.
BENCHMARK(BM_BatchCompletion)->Iterations(completion_runs())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCompletionInserts)->Iterations(completion_runs())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchRecordPage)->Iterations(page_runs())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRecordPage)->Iterations(page_runs())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchFullList)
    ->Arg(measured_or_smoke<std::int64_t>(10'000, 10))
    ->Arg(measured_or_smoke<std::int64_t>(100'000, 100))
    ->Iterations(measured_or_smoke(5, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops with exit code 1 on an argument the library does not know, before any file is seeded.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The callback ignores the times handed to it and works from latencies(), because percentiles
  // need the single calls and not averages.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes&) {
    // The completion pair is compared at p99 against a budget of 1.5, the page pair at p95 against
    // 1.2. The quoted names have to match the keys the benchmarks used.
    kestrane::bench::print_against_bare("batch", "completion", "completion", "bare completion", 0.99, 1.5, 2);
    kestrane::bench::print_against_bare("batch", "page", "page", "bare page", 0.95, 1.2, 2);
    // The full lists have no bare counterpart, so just their median is printed, without a ratio or
    // a budget.
    for (const auto& [name, values] : latencies()) {
      if (name.starts_with("full list ")) {
        std::printf("batch: %s records p50 %.2f ms\n", name.c_str(), percentile(values, 0.5));
      }
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
