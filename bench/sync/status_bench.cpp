// `get_sync_status` through the dispatcher, session check included, over an outbox of 10^6 rows (four in ten
// pending, one in progress, one in attention, four synced; the two kinds alternating), against what a bare program
// does for the same answer on the same file: the two COUNT statements, prepared once, stepped on a connection of its
// own opened as the program opens its file. The two take turns, one call and one bare pair a round, the command
// first in even rounds and the bare pair first in odd ones, so that the page cache and other work on the machine
// fall on both alike. Every answer is checked against the planted counts.
// Budget: the command's p50 at most 1.2 times the bare pair's p50; the p95 of both are reported.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "auth/session.h"
#include "bare_sqlite.h"
#include "commands/registration.h"
#include "scratch_app_state.h"
#include "shared_fixture.h"
#include "signed_in_dispatcher.h"
#include "smoke_mode.h"

namespace {

using kestrane::base::Json;
using kestrane::bench::BareConnection;
using kestrane::bench::elapsed_ms;
using kestrane::bench::latencies;
using kestrane::bench::percentile;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "4c2e8a1f-7b3d-4f6e-9a0c-5d1b2e3f4a6b";

const std::int64_t kRows = kestrane::bench::measured_or_smoke<std::int64_t>(1'000'000, 10'000);
const int kRounds = kestrane::bench::measured_or_smoke(200, 2);

// Row i is pending for i % 10 in 0..3, in progress for 4, in attention for 5 and synced for 6..9.
std::int64_t planted_pending() {
  return (kRows / 10) * 5 + std::min<std::int64_t>(kRows % 10, 5);
}
std::int64_t planted_attention() {
  return (kRows / 10) + (kRows % 10 > 5 ? 1 : 0);
}

// The program's state over a new file with the planted outbox, its real command registry and a signed-in
// administrator.
struct Fixture : kestrane::bench::SignedInScratch {
  Fixture() : SignedInScratch("sync-status-bench") {
    if (!scratch.app) return;
    // One transaction; entity ids shared by the two kinds' rows of one event, as a record queued for both.
    const bool planted = scratch.exec(fmt::format(
        "BEGIN; "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, sync_state, attempt_count, updated_at_utc, created_at_utc) "
        "SELECT printf('row-%08d', i), 'static_torque_record', printf('record-%08d', i / 2), 'create', "
        "'{{\"id\":' || i || '}}', s, 'local-node', CASE i % 2 WHEN 0 THEN 'mysql' ELSE 'mssql' END, s, "
        "CASE s WHEN 'pending' THEN 0 ELSE 1 END, '2026-06-01T00:00:00.000Z', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i / 2) || ' seconds') "
        "FROM (SELECT i, CASE WHEN i % 10 < 4 THEN 'pending' WHEN i % 10 = 4 THEN 'in_progress' "
        "WHEN i % 10 = 5 THEN 'attention' ELSE 'synced' END AS s FROM n); "
        "COMMIT; ANALYZE;",
        kRows));
    if (!planted) return;
    sign_in(kToken);
  }

  // One `get_sync_status` from the main window, waited for; false with `error` set unless it answered the planted
  // counts.
  bool status() {
    const auto result = call("get_sync_status", Json{{"sessionToken", kToken}});
    if (!result) return false;
    const Json expected{{"pending_outbox_count", planted_pending()},
                        {"attention_outbox_count", planted_attention()},
                        {"mysql_sync_planned", true},
                        {"mssql_adapter_planned", true}};
    if (*result != expected) {
      error = "get_sync_status answered " + result->dump() + ", planted " + expected.dump();
      return false;
    }
    return true;
  }
};

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

// The same two counts by hand.
class BareCounts {
 public:
  explicit BareCounts(const std::filesystem::path& file) : bare_(file) {
    pending_ = bare_.prepare("SELECT COUNT(*) FROM sync_outbox WHERE sync_state IN ('pending', 'in_progress')");
    attention_ = bare_.prepare("SELECT COUNT(*) FROM sync_outbox WHERE sync_state = 'attention'");
  }
  ~BareCounts() {
    sqlite3_finalize(pending_);
    sqlite3_finalize(attention_);
  }
  BareCounts(const BareCounts&) = delete;
  BareCounts& operator=(const BareCounts&) = delete;

  std::string& error() { return bare_.error; }

  bool count() {
    if (!bare_.error.empty()) return false;
    const std::optional<std::int64_t> pending = single(pending_);
    const std::optional<std::int64_t> attention = single(attention_);
    if (!pending || !attention) return false;
    if (*pending != planted_pending() || *attention != planted_attention()) {
      bare_.error = fmt::format("the bare counts read {} and {}", *pending, *attention);
      return false;
    }
    return true;
  }

 private:
  std::optional<std::int64_t> single(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_ROW) {
      bare_.error = sqlite3_errmsg(bare_.db);
      sqlite3_reset(statement);
      return std::nullopt;
    }
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    return value;
  }

  BareConnection bare_;
  sqlite3_stmt* pending_ = nullptr;
  sqlite3_stmt* attention_ = nullptr;
};

void BM_SyncStatusAgainstBareCounts(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.dispatcher) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  static BareCounts bare(f.scratch.file());
  // One untimed turn each: the first read of the file fills the page cache for whichever side runs first.
  if (!f.status() || !bare.count()) {
    state.SkipWithError((f.error.empty() ? bare.error() : f.error).c_str());
    return;
  }
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool command_turn = (turn == 0) == (round % 2 == 0);
        const Clock::time_point start = Clock::now();
        if (command_turn ? !f.status() : !bare.count()) {
          state.SkipWithError((command_turn ? f.error : bare.error()).c_str());
          return;
        }
        latencies()[command_turn ? "command" : "bare"].push_back(elapsed_ms(start));
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_SyncStatusAgainstBareCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (const auto pair = kestrane::bench::percentile_pair("command", "bare", 0.5)) {
    std::printf(
        "\nsync status: %lld outbox rows, %zu rounds: command p50 %.3f ms p95 %.3f ms, bare counts p50 %.3f ms p95 "
        "%.3f ms, p50 ratio %.2f\n",
        static_cast<long long>(kRows), pair->measured.size(), pair->value, percentile(pair->measured, 0.95),
        pair->reference_value, percentile(pair->reference, 0.95), pair->ratio);
    std::printf("sync status: budget command p50 <= 1.2 x the bare counts' p50: %s\n",
                kestrane::bench::verdict(pair->ratio <= 1.2));
  }
  benchmark::Shutdown();
  return 0;
}
