// `save_sync_target` enabling the kind "mssql" through the dispatcher, session check, data key (the key file) and
// endpoint encryption included, over an outbox of 100,000 events of the kind "mysql" that "mssql" lacks, against
// the same copy done by a bare program on the same file: in one transaction, the same SELECT of the sources and one
// prepared INSERT per source with a fresh UUID bound. Both run in the same process, one after the other, the copies
// removed again before every timed run (outside the timing).
// Budget: the command's p50 at most 1.5 times the bare copy's p50.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "auth/session.h"
#include "bare_sqlite.h"
#include "commands/registration.h"
#include "core/uuid_v4.h"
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

constexpr std::string_view kToken = "4c1e9b3f-2d5a-4f8e-a7c4-0e1d2f3a4b5c";

std::int64_t source_rows() {
  return kestrane::bench::measured_or_smoke<std::int64_t>(100000, 1000);
}

// The program's state over a new file with its real command registry, a signed-in administrator and the outbox
// filled with events of "mysql" only, each with a payload of a measurement's size.
struct Fixture : kestrane::bench::SignedInScratch {
  Fixture() : SignedInScratch("sync-target-bench") {
    if (!sign_in(kToken)) return;
    scratch.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(source_rows()) +
        ") INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, target_kind, "
        "created_at_utc) SELECT printf('source-%08d', i), 'torque_test_record', printf('record-%08d', i), 'create', "
        "printf('{\"id\":\"record-%08d\",\"local_sequence\":%d,\"workstation_id\":\"WS-1\",\"operator_name\":"
        "\"operator\",\"device_id\":\"sensor-9\",\"target_torque\":12.0,\"let_go_torque\":12.25,\"torque_unit\":"
        "\"N.m\",\"qc_status\":\"OK\",\"measured_at_utc\":\"2026-03-04T05:06:07.089Z\"}', i, i), 'pending', "
        "'mysql', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('+%d seconds', i)) FROM n");
  }

  // The copies of the previous run removed, outside the timing.
  bool reset() { return scratch.exec("DELETE FROM sync_outbox WHERE target_kind = 'mssql'"); }

  // One enabling save, waited for; false unless it answered the saved target.
  bool enable() {
    Json args{{"sessionToken", kToken},
              {"input",
               {{"target_kind", "mssql"},
                {"api_url", "https://sync.example.com/api/v1/batches"},
                {"enabled", true},
                {"bearer_token", "bench-bearer-token"},
                {"clear_bearer_token", false}}}};
    const auto result = call("save_sync_target", std::move(args));
    if (!result) return false;
    return (*result)["enabled"] == true;
  }

  std::int64_t copies() {
    auto database = scratch.app->lock_database();
    if (!database) return -1;
    return kestrane::db::query_int64(**database, "SELECT COUNT(*) FROM sync_outbox WHERE target_kind = 'mssql'")
        .value_or(-1);
  }
};

constexpr auto fixture = &kestrane::bench::shared_fixture<Fixture>;

// The same copy by hand: the sources read with the same SELECT, then one prepared INSERT per source.
class BareCopy {
 public:
  explicit BareCopy(const std::filesystem::path& file) : bare_(file) {
    select_ = bare_.prepare(
        "SELECT entity_type, entity_id, operation, payload_json, source_node_id, created_at_utc FROM sync_outbox AS "
        "source WHERE source.target_kind <> 'mssql' AND NOT EXISTS (SELECT 1 FROM sync_outbox AS existing WHERE "
        "existing.entity_type = source.entity_type AND existing.entity_id = source.entity_id AND "
        "existing.operation = source.operation AND existing.target_kind = 'mssql') "
        "ORDER BY source.created_at_utc, source.rowid");
    insert_ = bare_.prepare(
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, sync_state, created_at_utc, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, "
        "'mssql', 'pending', ?7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
        "ON CONFLICT (entity_type, entity_id, operation, target_kind) DO NOTHING");
    begin_ = bare_.prepare("BEGIN IMMEDIATE");
    commit_ = bare_.prepare("COMMIT");
  }
  ~BareCopy() {
    for (sqlite3_stmt* statement : {select_, insert_, begin_, commit_}) sqlite3_finalize(statement);
  }
  BareCopy(const BareCopy&) = delete;
  BareCopy& operator=(const BareCopy&) = delete;

  const std::string& error() const { return bare_.error; }

  bool copy() {
    if (!bare_.error.empty() || !bare_.run(begin_)) return false;
    std::vector<std::array<std::string, 6>> sources;
    while (sqlite3_step(select_) == SQLITE_ROW) {
      std::array<std::string, 6> row;
      for (int column = 0; column < 6; ++column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, column));
        row[static_cast<std::size_t>(column)] = text != nullptr ? text : "";
      }
      sources.push_back(std::move(row));
    }
    sqlite3_reset(select_);
    for (const auto& row : sources) {
      auto id = kestrane::core::new_uuid_v4();
      if (!id) {
        bare_.error = id.error();
        return false;
      }
      sqlite3_bind_text(insert_, 1, id->data(), static_cast<int>(id->size()), SQLITE_TRANSIENT);
      for (int column = 0; column < 6; ++column) {
        const std::string& value = row[static_cast<std::size_t>(column)];
        sqlite3_bind_text(insert_, column + 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      }
      if (!bare_.run(insert_)) return false;
    }
    return bare_.run(commit_);
  }

 private:
  BareConnection bare_;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

void BM_EnableCommand(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.dispatcher) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!f.reset()) break;
    const Clock::time_point start = Clock::now();
    if (!f.enable()) break;
    latencies()["command"].push_back(elapsed_ms(start));
    if (f.copies() != source_rows()) {
      f.error = "the command copied " + std::to_string(f.copies()) + " rows";
      break;
    }
  }
  if (!f.error.empty()) state.SkipWithError(f.error.c_str());
}

void BM_BareCopy(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.scratch.app) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  static BareCopy bare(f.scratch.file());
  for (auto _ : state) {
    if (!f.reset()) break;
    const Clock::time_point start = Clock::now();
    if (!bare.copy()) {
      f.error = bare.error();
      break;
    }
    latencies()["bare"].push_back(elapsed_ms(start));
    if (f.copies() != source_rows()) {
      f.error = "the bare copy made " + std::to_string(f.copies()) + " rows";
      break;
    }
  }
  if (!f.error.empty()) state.SkipWithError(f.error.c_str());
}

}  // namespace

BENCHMARK(BM_EnableCommand)->Iterations(kestrane::bench::iterations(7))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopy)->Iterations(kestrane::bench::iterations(7))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The data key in the scratch folder's key file, never in the caller's keyring.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (const auto pair = kestrane::bench::percentile_pair("command", "bare", 0.5)) {
    std::printf(
        "\nsync target: %zu enabling saves over %lld outbox rows of the other kind: command p50 %.1f ms max %.1f ms, "
        "bare copy p50 %.1f ms max %.1f ms, p50 ratio %.2f\n",
        pair->measured.size(), static_cast<long long>(source_rows()), pair->value, percentile(pair->measured, 1.0),
        pair->reference_value, percentile(pair->reference, 1.0), pair->ratio);
    std::printf("sync target: budget enable p50 <= 1.5 x the bare copy p50: %s\n",
                kestrane::bench::verdict(pair->ratio <= 1.5));
  }
  benchmark::Shutdown();
  return 0;
}
