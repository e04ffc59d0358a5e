// A torque angle capture as the work page sends it (600 curve points), from its input to its CaptureResult, with two
// enabled sync target kinds (mysql and mssql), through `save_torque_angle_capture` over an application state on a
// migrated SQLite file with a sensor and a torque angle profile. Reference in the same run: a bare SQLite program on
// a migrated file of its own in the same folder, opened as the program opens its file (same flags, foreign keys on,
// same busy timeout, the write-ahead log that start-up sets in the file and SQLite's default synchronous setting),
// inserting the same rows (record, 600 curve rows, statistics snapshot, two outbox rows of one payload, log row) with
// prepared statements in one transaction. The two take turns, one capture and one bare write a round (which goes
// first swaps every round), so that a stall of the disk's fsync lands on both alike instead of on whichever side
// happens to run while it lasts. Both run at a small backlog (the older outbox rows marked synced), and at 10^4 and
// 10^5 pending rows. Reported per backlog: p50 and p99 latency of both, the ratio of the p99s and the CPU time of
// each (the measuring thread's); the budget is a p99 of at most 1.5 times the bare program's at the small backlog and
// at 10^5 pending. A second benchmark reads the resident memory after 1,000 captures and after 100,000.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "db/connection.h"
#include "db/database_file.h"
#include "latencies.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"
#include "thread_cpu.h"
#include "times_reporter.h"
#include "work/capture_result.h"
#include "work/torque_angle_capture.h"

namespace {

using kestrane::bench::latencies;
using kestrane::bench::mean;
using kestrane::bench::measured_or_smoke;
using kestrane::bench::percentile;
using kestrane::bench::ScratchAppState;

constexpr int kChartPoints = 600;
// Captures between two passes that mark the new outbox rows synced (outside the timing), so that the backlog a
// benchmark names stays what it is.
constexpr int kMaintenanceEvery = 50;
constexpr std::string_view kBacklogEntity = "bench_backlog";

// Latencies and CPU times in milliseconds per "<kind>/<backlog>" and "<kind> cpu/<backlog>" (in latencies()), and the
// resident memory figures, printed at the end.
struct ResidentMemory {
  int early_count = 0;
  double early_mib = 0.0;
  int late_count = 0;
  double late_mib = 0.0;
};
// The memory of the prepared statements on the capture's connection after the last round, by backlog.
std::map<std::string, int>& statement_memory() {
  static std::map<std::string, int> bytes;
  return bytes;
}

std::optional<ResidentMemory>& resident_memory() {
  static std::optional<ResidentMemory> figures;
  return figures;
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0;
  long pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

kestrane::work::TorqueAngleCaptureInput capture_input() {
  kestrane::work::TorqueAngleCaptureInput input;
  input.workpiece_number = "WP-BENCH";
  input.peak_torque_raw = 1000;
  input.final_angle_degrees = 360.0;
  input.chart_samples.reserve(kChartPoints);
  for (int i = 0; i < kChartPoints; ++i) {
    const double angle = 360.0 * i / (kChartPoints - 1);
    input.chart_samples.push_back(
        {.sample_index = i, .time_seconds = 0.01 * i, .torque = 10.0 * i / (kChartPoints - 1), .angle = angle});
  }
  return input;
}

const kestrane::work::CaptureOperator kOperator{"bench-operator", "Bench Operator"};

// A migrated file with a sensor, a torque angle profile and two enabled sync target kinds, and the payload text of
// one real capture stored on it (the bare program queues that text).
struct CaptureBed {
  ScratchAppState scratch{"capture-bench"};
  std::string& error = scratch.error;  // the state's, so that its scripts' failures land here too
  std::string payload;

  CaptureBed() {
    if (!scratch.app) return;
    if (!exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s1', 7, "
              "'RQLA-100', '305419896', 100.0, 2, '2026-01-01T00:00:00.000Z');"
              "INSERT INTO torque_angle_profiles (id, name, workstation, combination_no, work_mode, start_torque, "
              "target_torque, torque_unit, sensor_id, torque_condition, torque_precision_percent, target_angle, "
              "angle_condition, angle_precision, control_mode, multiplier_enabled, created_at_utc, local_torque_ratio, "
              "local_gear_ratio) VALUES ('p1', 'ta', 'WS-2', 'C-9', 'peak', 5.0, 10.0, 'Nm', 's1', '+ -', 10.0, 360.0, "
              "'>', 3.0, 'Torque', 0, '2026-01-01T00:00:00.000Z', NULL, NULL);"
              "INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) VALUES "
              "('t1', 'central', 'mysql', 'mysql://central', 1, '2026-01-01T00:00:00.000Z'), "
              "('t2', 'quality', 'mssql', 'mssql://quality', 1, '2026-01-01T00:00:00.000Z');")) {
      return;
    }
    auto result = kestrane::work::save_torque_angle_capture(scratch.app->work, capture_input(), kOperator);
    if (!result) {
      error = "first capture failed: " + kestrane::work::capture_error_description(result.error());
      return;
    }
    auto guard = scratch.app->lock_database();
    if (!guard) {
      error = guard.error();
      return;
    }
    auto statement = (*guard)->prepare("SELECT payload_json FROM sync_outbox LIMIT 1");
    auto has_row = statement ? statement->step() : std::unexpected(statement.error());
    if (!has_row || !*has_row) {
      error = has_row ? "the first capture queued no outbox row" : has_row.error().message;
      return;
    }
    auto text = statement->column_text(0);
    if (!text) {
      error = text.error().message;
      return;
    }
    payload = *text;
  }

  bool exec(const std::string& sql) { return scratch.exec(sql); }
  std::filesystem::path file() const { return scratch.file(); }

  // Every outbox row synced, then `pending` pending rows of their own entity type.
  bool set_backlog(std::int64_t pending) {
    return exec("UPDATE sync_outbox SET sync_state = 'synced' WHERE sync_state <> 'synced';") &&
           exec(fmt::format("DELETE FROM sync_outbox WHERE entity_type = '{0}';"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                            "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, "
                            "source_node_id, target_kind, created_at_utc) SELECT 'backlog-' || i, '{0}', 'e-' || i, "
                            "'create', '{{}}', 'pending', 'local-workstation', 'mysql', "
                            "'2026-01-01T00:00:00.000Z' FROM n WHERE {1} > 0;",
                            kBacklogEntity, pending));
  }

  // Set up with `pending` backlog rows; otherwise the benchmark is skipped with the reason and false answered.
  bool ready(benchmark::State& state, std::int64_t pending) {
    if (error.empty() && set_backlog(pending)) return true;
    state.SkipWithError(error.c_str());
    return false;
  }

  // The outbox rows of the measured captures marked synced, the backlog rows left as they are.
  bool sync_new_rows() {
    return exec(
        fmt::format("UPDATE sync_outbox SET sync_state = 'synced' WHERE sync_state <> 'synced' AND "
                    "entity_type <> '{}';",
                    kBacklogEntity));
  }
};

// The bare program: its own connection, opened as the program opens its file, and the statements of one capture's
// rows prepared once.
class BareWriter {
 public:
  explicit BareWriter(const std::filesystem::path& file, std::string payload)
      : bare_(file), payload_(std::move(payload)) {
    record_ = bare_.prepare(
        "INSERT INTO torque_angle_records (id, local_sequence, source_node_id, workstation_id, workstation_slot, "
        "operator_id, operator_name, device_id, device_model, sensor_tool_type, device_serial, sensor_ability_nm, "
        "sensor_channel, combination_no, workpiece_number, target_torque, target_angle, actual_torque, actual_angle, "
        "torque_unit, display_torque_unit, torque_condition, torque_precision_percent, angle_condition, "
        "angle_precision, control_mode, multiplier_enabled, multiplier_ratio, gear_ratio, qc_status, "
        "measured_at_utc, created_at_utc, updated_at_utc, schema_version) VALUES (?1, ?2, 'local-workstation', "
        "'WS-2', 0, ?3, ?4, NULL, 'RQLA-100', 2, '305419896', 100.0, 7, 'C-9', 'WP-BENCH', 10.0, 360.0, ?5, ?6, "
        "'Nm', 'Nm', '+ -', 10.0, '>', 3.0, 'Torque', 0, 1.0, 1.0, 'OK', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 3)");
    chart_ = bare_.prepare(
        "INSERT INTO torque_angle_chart_samples (id, torque_angle_record_id, sample_index, time_seconds, torque, "
        "angle, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    snapshot_ = bare_.prepare(
        "INSERT INTO torque_angle_statistics_snapshots (id, torque_angle_record_id, sample_count, maximum_torque, "
        "final_angle, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    outbox_ = bare_.prepare(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, created_at_utc) VALUES (?1, 'torque_angle_record', ?2, 'create', ?3, 'pending', "
        "'local-workstation', ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    log_ = bare_.prepare(
        "INSERT INTO system_logs (id, level, message, entity_id, created_at_utc) VALUES (?1, 'info', "
        "'torque angle record saved', ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    begin_ = bare_.prepare("BEGIN DEFERRED");
    commit_ = bare_.prepare("COMMIT");
    if (bare_.error.empty()) {
      sqlite3_stmt* max = bare_.prepare("SELECT COALESCE(MAX(local_sequence), 0) FROM torque_angle_records");
      if (max != nullptr && sqlite3_step(max) == SQLITE_ROW) sequence_ = sqlite3_column_int64(max, 0);
      sqlite3_finalize(max);
    }
  }
  ~BareWriter() {
    for (sqlite3_stmt* statement : {record_, chart_, snapshot_, outbox_, log_, begin_, commit_}) {
      sqlite3_finalize(statement);
    }
  }
  BareWriter(const BareWriter&) = delete;
  BareWriter& operator=(const BareWriter&) = delete;

  const std::string& error() const { return bare_.error; }

  // One capture's rows in one transaction; false (with error()) on any failure, rolled back.
  bool write(const kestrane::work::TorqueAngleCaptureInput& input) {
    const std::string record_id = ids_.next();
    bool ok = bare_.run(begin_);
    if (ok) {
      sqlite3_bind_text(record_, 1, record_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(record_, 2, ++sequence_);
      sqlite3_bind_text(record_, 3, kOperator.operator_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(record_, 4, kOperator.operator_name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(record_, 5, input.peak_torque_raw / 100.0);
      sqlite3_bind_double(record_, 6, input.final_angle_degrees);
      ok = bare_.run(record_);
    }
    ok = ok && kestrane::bench::insert_chart_samples(bare_, chart_, ids_, record_id, input.chart_samples);
    if (ok) {
      const std::string id = ids_.next();
      sqlite3_bind_text(snapshot_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(snapshot_, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(snapshot_, 3, static_cast<std::int64_t>(input.chart_samples.size()));
      sqlite3_bind_double(snapshot_, 4, input.peak_torque_raw / 100.0);
      sqlite3_bind_double(snapshot_, 5, input.final_angle_degrees);
      ok = bare_.run(snapshot_);
    }
    for (const char* kind : {"mysql", "mssql"}) {
      if (!ok) break;
      const std::string id = ids_.next();
      sqlite3_bind_text(outbox_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(outbox_, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(outbox_, 3, payload_.c_str(), static_cast<int>(payload_.size()), SQLITE_STATIC);
      sqlite3_bind_text(outbox_, 4, kind, -1, SQLITE_STATIC);
      ok = bare_.run(outbox_);
    }
    if (ok) {
      const std::string id = ids_.next();
      sqlite3_bind_text(log_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(log_, 2, record_id.c_str(), -1, SQLITE_TRANSIENT);
      ok = bare_.run(log_);
    }
    if (ok) ok = bare_.run(commit_);
    if (!ok) sqlite3_exec(bare_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  kestrane::bench::BareConnection bare_;
  std::string payload_;
  std::int64_t sequence_ = 0;
  kestrane::bench::RandomIds ids_;
  sqlite3_stmt* record_ = nullptr;
  sqlite3_stmt* chart_ = nullptr;
  sqlite3_stmt* snapshot_ = nullptr;
  sqlite3_stmt* outbox_ = nullptr;
  sqlite3_stmt* log_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

std::string backlog_label(std::int64_t pending) {
  return pending == 0 ? "small" : std::to_string(pending);
}

int measured_captures() {
  return measured_or_smoke(300, 3);
}

using kestrane::bench::SideTimes;

SideTimes side_times(std::string_view kind, std::int64_t pending) {
  auto& all = latencies();
  const std::string backlog = backlog_label(pending);
  SideTimes side{all[fmt::format("{}/{}", kind, backlog)], all[fmt::format("{} user/{}", kind, backlog)],
                 all[fmt::format("{} system/{}", kind, backlog)]};
  side.wall.clear();
  side.user.clear();
  side.system.clear();
  return side;
}

// A round: the capture through the real routine (latency from its input to the CaptureResult) and the bare program
// writing the same rows over a file of its own with the same backlog; the capture goes first in even rounds, the bare
// program in odd ones. The marking of the new outbox rows every 50 rounds stays outside the timing on both sides.
void BM_CaptureAgainstBare(benchmark::State& state) {
  const std::int64_t pending = state.range(0);
  CaptureBed capture_bed;
  if (!capture_bed.ready(state, pending)) return;
  CaptureBed bare_bed;
  if (!bare_bed.ready(state, pending)) return;
  BareWriter writer(bare_bed.file(), bare_bed.payload);
  if (!writer.error().empty()) {
    state.SkipWithError(writer.error().c_str());
    return;
  }
  const auto input = capture_input();
  SideTimes capture_times = side_times("capture", pending);
  SideTimes bare_times = side_times("bare", pending);
  int done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (done > 0 && done % kMaintenanceEvery == 0 && !(capture_bed.sync_new_rows() && bare_bed.sync_new_rows())) {
      state.SkipWithError(capture_bed.error.empty() ? bare_bed.error.c_str() : capture_bed.error.c_str());
      break;
    }
    state.ResumeTiming();
    const auto capture = [&] {
      return capture_times.time(
          [&] { return kestrane::work::save_torque_angle_capture(capture_bed.scratch.app->work, input, kOperator); });
    };
    const auto bare = [&] { return bare_times.time([&] { return writer.write(input); }); };
    const auto [result, bare_ok] = kestrane::bench::in_turns(done, capture, bare);
    if (!result) {
      state.SkipWithError(kestrane::work::capture_error_description(result.error()).c_str());
      break;
    }
    if (!bare_ok) {
      state.SkipWithError(writer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    ++done;
  }
  statement_memory()[backlog_label(pending)] = capture_bed.scratch.prepared_statement_bytes();
}

// Resident memory after 1,000 captures and after 100,000 (smoke: 5 and 20; KESTRANE_CAPTURE_RSS_TOTAL sets the
// second count). Every 1,000 captures the stored rows
// are deleted outside the timing, so that the file and SQLite's page cache stay the same size and what grows is the
// program's own memory.
void BM_CaptureResidentMemory(benchmark::State& state) {
  CaptureBed bed;
  if (!bed.ready(state, 0)) return;
  const int early = measured_or_smoke(1'000, 5);
  // KESTRANE_CAPTURE_RSS_TOTAL shortens a measuring run by hand (a capture takes several milliseconds of fsync).
  const char* total_override = std::getenv("KESTRANE_CAPTURE_RSS_TOTAL");
  const long requested = total_override != nullptr ? std::strtol(total_override, nullptr, 10) : 0;
  const int total = requested > early && requested <= std::numeric_limits<int>::max() ? static_cast<int>(requested)
                                                                                      : measured_or_smoke(100'000, 20);
  const int clear_every = measured_or_smoke(1'000, 5);
  const auto input = capture_input();
  for (auto _ : state) {
    ResidentMemory figures{.early_count = early, .late_count = total};
    for (int i = 1; i <= total; ++i) {
      auto result = kestrane::work::save_torque_angle_capture(bed.scratch.app->work, input, kOperator);
      if (!result) {
        state.SkipWithError(kestrane::work::capture_error_description(result.error()).c_str());
        return;
      }
      if (i % clear_every == 0 &&
          !bed.exec("DELETE FROM torque_angle_chart_samples; DELETE FROM torque_angle_statistics_snapshots; "
                    "DELETE FROM torque_angle_records; DELETE FROM sync_outbox; DELETE FROM system_logs;")) {
        state.SkipWithError(bed.error.c_str());
        return;
      }
      if (i == early) figures.early_mib = resident_mib();
    }
    figures.late_mib = resident_mib();
    resident_memory() = figures;
  }
}

using kestrane::bench::iterations;
BENCHMARK(BM_CaptureAgainstBare)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(measured_captures())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then per backlog the latencies of both, the ratio of the p99s and the CPU times, the
  // budgets and the resident memory figures.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes&) {
    std::map<std::string, double> ratios;
    for (const char* backlog : {"small", "10000", "100000"}) {
      const auto p99 =
          kestrane::bench::percentile_pair(std::string("capture/") + backlog, std::string("bare/") + backlog, 0.99);
      if (!p99) continue;
      std::printf("captures: backlog %s: capture p50 %.2f ms, bare p50 %.2f ms\n", backlog,
                  percentile(p99->measured, 0.5), percentile(p99->reference, 0.5));
      std::printf("captures: backlog %s: capture p99 %.2f ms, bare p99 %.2f ms, ratio %.2f\n", backlog, p99->value,
                  p99->reference_value, p99->ratio);
      // The tail the p99 is read from: on a shared disk a few commits that waited for a flush.
      const auto worst = [](std::vector<double> values) {
        std::sort(values.begin(), values.end(), std::greater<>());
        values.resize(std::min<std::size_t>(values.size(), 5));
        std::string text;
        for (const double value : values) text += fmt::format("{}{:.1f}", text.empty() ? "" : " ", value);
        return text;
      };
      std::printf("captures: backlog %s: worst five, capture %s ms, bare %s ms\n", backlog,
                  worst(p99->measured).c_str(), worst(p99->reference).c_str());
      const auto cpu = [&](const char* kind, const char* part) {
        return mean(latencies()[fmt::format("{} {}/{}", kind, part, backlog)]);
      };
      std::printf(
          "captures: backlog %s: CPU per write, capture %.3f ms user + %.3f ms system, bare %.3f ms user + "
          "%.3f ms system\n",
          backlog, cpu("capture", "user"), cpu("capture", "system"), cpu("bare", "user"), cpu("bare", "system"));
      std::printf("captures: backlog %s: statements prepared on the capture's connection %.1f KiB\n", backlog,
                  statement_memory()[backlog] / 1024.0);
      ratios[backlog] = p99->ratio;
    }
    for (const auto& [backlog, label] :
         {std::pair<std::string, const char*>{"small", "a small backlog"}, {"100000", "10^5 pending"}}) {
      if (const auto ratio = ratios.find(backlog); ratio != ratios.end()) {
        std::printf("captures: budget p99 <= 1.5x bare at %s: %s\n", label,
                    kestrane::bench::verdict(ratio->second <= 1.5));
      }
    }
    if (const auto& rss = resident_memory()) {
      std::printf("captures: RSS after %d captures %.1f MiB, after %d captures %.1f MiB, growth %.1f MiB\n",
                  rss->early_count, rss->early_mib, rss->late_count, rss->late_mib, rss->late_mib - rss->early_mib);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
