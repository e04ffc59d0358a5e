// The tool inspection's database paths against bare SQLite doing the same work on the same kind of file, measured in
// the same run, over a file that already holds 10^6 captures in 10^4 collections:
//   - a capture through `record_tool_inspection_capture` into a growing collection, against a bare program that
//     writes the same rows (capture, log row, the collection's statistics, the capture's indices, two outbox rows)
//     with prepared statements in one transaction over a file of its own in the same folder: p99 of each, the ratio
//     (budget 1.5) and the CPU time of each. The two take turns, one capture and one bare write a round (which goes
//     first swaps every round), so that a stall of the disk's fsync lands on both alike;
//   - one page of the capture record page (OK captures, newest first, 50 rows of the second page), against the same
//     COUNT and SELECT run by hand: p95 of each and the ratio, budget 1.2.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "db/database_file.h"
#include "inspection/detail_row.h"
#include "record_page_timing.h"
#include "records/tool_inspection_pages.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"
#include "thread_cpu.h"
#include "times_reporter.h"
#include "work/inspection_capture.h"

namespace {

using kestrane::bench::BareConnection;
using kestrane::bench::latencies;
using kestrane::bench::mean;
using kestrane::bench::measured_or_smoke;
using kestrane::bench::percentile;
using kestrane::bench::ScratchAppState;

std::int64_t stored_captures() {
  return measured_or_smoke<std::int64_t>(1000000, 2000);
}

const kestrane::work::CaptureOperator kOperator{"bench-operator", "Bench Operator"};

// A migrated file with a sensor, a saved profile and `captures` captures spread over collections of 100, a third
// of them NOK, one second apart.
struct InspectionBed {
  ScratchAppState scratch{"inspection-bench"};
  std::string& error = scratch.error;  // the state's, so that its scripts' failures land here too

  explicit InspectionBed(std::int64_t captures) {
    if (!scratch.app) return;
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s1', 7, "
        "'RQLA-50', '305419896', 50.0, 2, '2026-01-01T00:00:00.000Z');"
        "UPDATE tool_inspection_profiles SET sensor_id = 's1', target_torque = 11, torque_unit = 'Nm', "
        "lower_specification30 = 9.5, upper_specification30 = 13, lower_specification5 = 9.5, "
        "upper_specification5 = 13, setup_completed = 1;");
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} / 100 - 1) "
        "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, torque_unit, "
        "display_torque_unit, inspection_mode, sample_count, cpk_sample_window, lower_specification30, "
        "upper_specification30, operator_id, operator_name, created_at_utc, updated_at_utc, schema_version) SELECT "
        "'seed-result-' || i, 'p', 'WS', 'T-' || (i % 50), 'Nm', 'Nm', 'torque_sensor', 30, 20, 9.5, 13, 'op', 'Op', "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 3 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO tool_inspection_details (id, profile_id, result_id, captured_at, target_torque, actual_torque, "
        "torque_unit, display_torque_unit, qc_status, condition, precision_percent, tool_type, source_mode, "
        "operator_id, operator_name, created_at_utc, updated_at_utc, schema_version) SELECT 'seed-' || i, 'p', "
        "'seed-result-' || (i / 100), strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'), 11, "
        "10 + (i % 7) * 0.3, 'Nm', 'Nm', CASE WHEN i % 3 = 0 THEN 'NOK' ELSE 'OK' END, 'plus_minus', 5, 'Pulse', "
        "'torque_sensor', 'op', 'Op', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 3 FROM n",
        captures));
  }

  bool exec(const std::string& sql) { return scratch.exec(sql); }
  std::filesystem::path file() const { return scratch.file(); }
};

int measured_captures() {
  return measured_or_smoke(400, 3);
}

// The memory of the prepared statements on the capture's connection after the last capture.
int& statement_bytes() {
  static int bytes = 0;
  return bytes;
}

using kestrane::bench::SideTimes;

// The bare program's connection to its own file and the statements of one capture's rows, prepared once.
class BareCaptureWriter {
 public:
  explicit BareCaptureWriter(InspectionBed& bed) : bare_(bed.file()) {
    bed.exec(
        "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, torque_unit, "
        "display_torque_unit, inspection_mode, sample_count, cpk_sample_window, lower_specification30, "
        "upper_specification30, operator_id, operator_name, created_at_utc, updated_at_utc, schema_version) VALUES "
        "('bare', 'p', 'WS', 'T', 'Nm', 'Nm', 'torque_sensor', 30, 20, 9.5, 13, 'op', 'Op', "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 3)");
    begin_ = bare_.prepare("BEGIN");
    commit_ = bare_.prepare("COMMIT");
    detail_ = bare_.prepare(
        "INSERT INTO tool_inspection_details (id, profile_id, result_id, captured_at, target_torque, actual_torque, "
        "torque_unit, display_torque_unit, qc_status, condition, precision_percent, tool_type, source_mode, "
        "operator_id, operator_name, created_at_utc, updated_at_utc, schema_version) VALUES (?1, 'p', 'bare', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 11, ?2, 'Nm', 'Nm', 'OK', 'plus_minus', 5, 'Pulse', 'torque_sensor', "
        "'op', 'Op', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 3)");
    log_ = bare_.prepare(
        "INSERT INTO system_logs (id, level, message, entity_id, created_at_utc) VALUES (?1 || '-log', 'info', "
        "'Created Tool Inspection detail', ?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    statistics_ = bare_.prepare(
        "UPDATE tool_inspection_results SET average5 = 11, sigma5 = 0.5, cpk5 = 1.2, cmk5 = 1.2, average30 = 11, "
        "sigma30 = 0.5, cpk30 = 1.2, cmk30 = 1.2 WHERE id = 'bare'");
    indices_ =
        bare_.prepare("UPDATE tool_inspection_details SET cp = 1.3, cpk = 1.2, cm = 1.3, cmk = 1.2 WHERE id = ?1");
    outbox_ = bare_.prepare(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, sync_state, created_at_utc, updated_at_utc) VALUES (?1 || ?2, ?2, ?1, ?3, '{}', 'pending', "
        "'local-node', 'mysql', 'pending', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  }
  ~BareCaptureWriter() {
    for (sqlite3_stmt* s : {begin_, commit_, detail_, log_, statistics_, indices_, outbox_}) sqlite3_finalize(s);
  }
  BareCaptureWriter(const BareCaptureWriter&) = delete;
  BareCaptureWriter& operator=(const BareCaptureWriter&) = delete;

  const std::string& error() const { return bare_.error; }

  // The rows of the capture `id` in one transaction.
  bool write(const std::string& id, double torque) {
    bool ok = bare_.run(begin_);
    sqlite3_bind_text(detail_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(detail_, 2, torque);
    ok = ok && bare_.run(detail_);
    sqlite3_bind_text(log_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && bare_.run(log_) && bare_.run(statistics_);
    sqlite3_bind_text(indices_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && bare_.run(indices_);
    sqlite3_bind_text(outbox_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(outbox_, 2, "tool_inspection_detail", -1, SQLITE_STATIC);
    sqlite3_bind_text(outbox_, 3, "create", -1, SQLITE_STATIC);
    ok = ok && bare_.run(outbox_);
    sqlite3_bind_text(outbox_, 2, "tool_inspection_result", -1, SQLITE_STATIC);
    sqlite3_bind_text(outbox_, 3, "upsert", -1, SQLITE_STATIC);
    return ok && bare_.run(outbox_) && bare_.run(commit_);
  }

 private:
  BareConnection bare_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* detail_ = nullptr;
  sqlite3_stmt* log_ = nullptr;
  sqlite3_stmt* statistics_ = nullptr;
  sqlite3_stmt* indices_ = nullptr;
  sqlite3_stmt* outbox_ = nullptr;
};

// A round: a capture through the real routine over one file and the bare program's writes over a second file of the
// same size, the capture first in even rounds and the bare program in odd ones. Wall and CPU time of each.
void BM_InspectionCaptureAgainstBare(benchmark::State& state) {
  InspectionBed capture_bed(stored_captures());
  if (!capture_bed.error.empty()) {
    state.SkipWithError(capture_bed.error.c_str());
    return;
  }
  InspectionBed bare_bed(stored_captures());
  BareCaptureWriter writer(bare_bed);
  if (!bare_bed.error.empty() || !writer.error().empty()) {
    state.SkipWithError(bare_bed.error.empty() ? writer.error().c_str() : bare_bed.error.c_str());
    return;
  }
  kestrane::work::ToolInspectionCaptureInput input;
  input.source_mode = "torque_sensor";
  std::optional<std::string> collection;
  SideTimes capture_times{latencies()["capture"], latencies()["capture user"], latencies()["capture system"]};
  SideTimes bare_times{latencies()["bare capture"], latencies()["bare capture user"],
                       latencies()["bare capture system"]};
  int i = 0;
  for (auto _ : state) {
    const int round = i++;
    const double torque = 10.0 + 0.01 * (round % 200);
    input.actual_torque = torque;
    const std::string bare_id = fmt::format("bare-{}", round);
    const auto capture = [&] {
      return capture_times.time([&] {
        return kestrane::work::record_tool_inspection_capture(capture_bed.scratch.app->work, input, kOperator,
                                                              collection);
      });
    };
    const auto bare = [&] { return bare_times.time([&] { return writer.write(bare_id, torque); }); };
    const auto [captured, bare_ok] = kestrane::bench::in_turns(round, capture, bare);
    if (!captured) {
      state.SkipWithError(kestrane::work::capture_error_description(captured.error()).c_str());
      break;
    }
    if (!bare_ok) {
      state.SkipWithError(writer.error().c_str());
      break;
    }
    collection = captured->collection_result_id;
  }
  statement_bytes() = capture_bed.scratch.prepared_statement_bytes();
}

void BM_InspectionRecordPage(benchmark::State& state) {
  InspectionBed bed(stored_captures());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  const auto query = kestrane::bench::second_page_of_50("OK");
  kestrane::bench::time_program_pages(
      state, *bed.scratch.app, 50,
      [&](kestrane::db::Connection& connection) {
        return kestrane::records::page_tool_inspection_details(connection, query);
      },
      latencies()["page"]);
}

void BM_BareRecordPage(benchmark::State& state) {
  InspectionBed bed(stored_captures());
  if (!bed.error.empty()) {
    state.SkipWithError(bed.error.c_str());
    return;
  }
  const std::string from =
      std::string(kestrane::inspection::kDetailRowFrom) + " WHERE d.deleted_at_utc IS NULL AND d.qc_status = ?";
  const std::string rows_sql = "SELECT " + kestrane::inspection::detail_row_select_list() + " FROM " + from +
                               " ORDER BY d.captured_at DESC LIMIT ? OFFSET ?";
  kestrane::bench::time_bare_pages(state, bed.file(), "SELECT COUNT(*) FROM " + from, rows_sql, "OK", 50, 50,
                                   latencies()["bare page"]);
}

}  // namespace

BENCHMARK(BM_InspectionCaptureAgainstBare)->Iterations(measured_captures())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectionRecordPage)
    ->Iterations(measured_or_smoke<benchmark::IterationCount>(20, 2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRecordPage)
    ->Iterations(measured_or_smoke<benchmark::IterationCount>(20, 2))
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes&) {
    kestrane::bench::print_against_bare("inspection", "capture", "capture", "bare capture", 0.99, 1.5, 3);
    std::printf("inspection: capture p50 %.3f ms, bare p50 %.3f ms\n", percentile(latencies()["capture"], 0.5),
                percentile(latencies()["bare capture"], 0.5));
    std::printf(
        "inspection: CPU per write, capture %.3f ms user + %.3f ms system, bare %.3f ms user + %.3f ms "
        "system\n",
        mean(latencies()["capture user"]), mean(latencies()["capture system"]), mean(latencies()["bare capture user"]),
        mean(latencies()["bare capture system"]));
    std::printf("inspection: statements prepared on the capture's connection %.1f KiB\n", statement_bytes() / 1024.0);
    kestrane::bench::print_against_bare("inspection", "page", "page", "bare page", 0.95, 1.2, 3);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
