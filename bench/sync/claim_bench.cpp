// One batch's database work in a sync run: the claim of 100 rows, the next attempt time and the 100 "synced"
// outcomes, each under the database lock as the run takes it, through the record store's functions, over an
// outbox of 100,000 synced and 10,000 pending rows of one kind; against the same statement texts (the record
// store's own constants) prepared once and stepped on a bare connection to the same file, opened as the program
// opens it, the claimed rows read column by column as the store reads them.
//
// Every batch starts from the same outbox: after each batch, untimed, its rows are set back to pending (so the
// synced and pending counts stay as planted). The two sides take turns, the program first in even batches and the
// bare connection first in odd ones, so that the disk's flushes and other work on the machine fall on both alike.
// Each side checks that it claimed 100 rows and that every outcome changed its row.
// Budget: the program's p50 per batch at most 1.5 times the bare p50; the p95 of both are reported.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bare_sqlite.h"
#include "db/record_store/sync_delivery.h"
#include "scratch_app_state.h"
#include "smoke_mode.h"

namespace {

using kestrane::bench::BareConnection;
using kestrane::bench::elapsed_ms;
using kestrane::bench::latencies;
using kestrane::bench::percentile;
using Clock = std::chrono::steady_clock;
namespace store = kestrane::record_store;

const std::int64_t kSynced = kestrane::bench::measured_or_smoke<std::int64_t>(100'000, 1'000);
const std::int64_t kPending = kestrane::bench::measured_or_smoke<std::int64_t>(10'000, 300);
const int kBatches = kestrane::bench::measured_or_smoke(400, 4);
constexpr std::int64_t kBatch = 100;
constexpr std::string_view kNow = "2026-12-01T00:00:00.000Z";

// A payload of the size of a small record's (about 1 KiB).
std::string planted_payload_sql() {
  return "'{\"id\":\"' || printf('record-%08d', i) || '\",\"notes\":\"' || printf('%.1000c', 'x') || '\"}'";
}

struct Fixture {
  kestrane::bench::ScratchAppState scratch{"sync-claim-bench"};
  std::string& error = scratch.error;

  Fixture() {
    if (!scratch.app) return;
    // Synced rows first (older), then the pending ones; the kinds' rows of one event share an entity id, and a
    // tenth of the synced rows are of the other kind.
    scratch.exec(fmt::format(
        "BEGIN; "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
        "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
        "target_kind, sync_state, attempt_count, claim_generation, updated_at_utc, created_at_utc) "
        "SELECT printf('%08x-0000-4000-8000-%012x', i, i), "
        "CASE i % 3 WHEN 0 THEN 'static_torque_record' WHEN 1 THEN 'torque_angle_record' "
        "ELSE 'daily_inspection_result' END, printf('record-%08d', i), 'create', {2}, s, 'local-node', "
        "CASE WHEN i < {1} AND i % 10 = 9 THEN 'mssql' ELSE 'mysql' END, s, CASE s WHEN 'synced' THEN 1 ELSE 0 END, "
        "CASE s WHEN 'synced' THEN 1 ELSE 0 END, CASE s WHEN 'synced' THEN '2026-06-01T00:00:00.000Z' END, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds') "
        "FROM (SELECT i, CASE WHEN i < {1} THEN 'synced' ELSE 'pending' END AS s FROM n); "
        "COMMIT;",
        kSynced + kPending, kSynced, planted_payload_sql()));
  }

  // The rows of the last batch back to pending, as planted.
  bool reset(const std::vector<std::string>& ids) {
    auto guard = scratch.app->database.take();
    if (!guard) {
      error = "the database lock failed";
      return false;
    }
    auto statement = (*guard)->prepare_cached(
        "UPDATE sync_outbox SET sync_state = 'pending', status = 'pending', updated_at_utc = NULL, "
        "lease_expires_at_utc = NULL WHERE id = ?1");
    if (!statement) {
      error = statement.error().message;
      return false;
    }
    for (const std::string& id : ids) {
      if (auto bound = statement->bind(1, id); !bound) {
        error = bound.error().message;
        return false;
      }
      if (auto done = statement->run(); !done) {
        error = done.error().message;
        return false;
      }
      statement->reset();
    }
    return true;
  }

  // One batch through the record store, as the run does it; the claimed ids in `ids`.
  bool batch(std::vector<std::string>& ids) {
    std::vector<store::ClaimedOutboxRow> rows;
    {
      auto guard = scratch.app->database.take();
      if (!guard) return fail("the database lock failed");
      auto claimed = store::claim_sync_outbox_rows(**guard, "mysql", kNow, kBatch);
      if (!claimed) return fail(claimed.error().message);
      rows = std::move(*claimed);
    }
    if (static_cast<std::int64_t>(rows.size()) != kBatch) return fail(fmt::format("claimed {} rows", rows.size()));
    auto guard = scratch.app->database.take();
    if (!guard) return fail("the database lock failed");
    auto next_attempt = store::sync_next_attempt_time(**guard, kNow, std::nullopt);
    if (!next_attempt) return fail(next_attempt.error().message);
    ids.clear();
    for (const store::ClaimedOutboxRow& row : rows) {
      const store::SyncEventOutcome outcome{row.id, row.claim_generation, store::SyncOutcomeKind::Synced, {}};
      auto changed = store::write_sync_outcome(**guard, outcome, kNow, *next_attempt);
      if (!changed) return fail(changed.error().message);
      if (!*changed) return fail("an outcome changed nothing");
      ids.push_back(row.id);
    }
    return true;
  }

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// The same statements by hand.
class BareBatch {
 public:
  explicit BareBatch(const std::filesystem::path& file) : bare_(file) {
    claim_ = bare_.prepare(std::string(store::kSyncClaimSql).c_str());
    next_ = bare_.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, ?2)");
    synced_ = bare_.prepare(std::string(store::kSyncSyncedSql).c_str());
  }
  ~BareBatch() {
    sqlite3_finalize(claim_);
    sqlite3_finalize(next_);
    sqlite3_finalize(synced_);
  }
  BareBatch(const BareBatch&) = delete;
  BareBatch& operator=(const BareBatch&) = delete;

  std::string& error() { return bare_.error; }

  bool batch(std::vector<std::string>& ids) {
    if (!bare_.error.empty()) return false;
    struct Row {
      std::string id, entity_type, entity_id, operation, payload_json, target_kind, sync_state;
      std::int64_t attempt_count = 0;
      std::optional<std::string> updated_at_utc;
      std::int64_t claim_generation = 0;
      std::string created_at_utc;
      std::int64_t rowid = 0;
    };
    const auto text = [](sqlite3_stmt* statement, int column) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    };
    std::vector<Row> rows;
    rows.reserve(kBatch);
    sqlite3_bind_text(claim_, 1, "mysql", -1, SQLITE_STATIC);
    sqlite3_bind_text(claim_, 2, kNow.data(), static_cast<int>(kNow.size()), SQLITE_STATIC);
    sqlite3_bind_int64(claim_, 3, kBatch);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(claim_)) == SQLITE_ROW) {
      Row row;
      row.id = text(claim_, 0);
      row.entity_type = text(claim_, 1);
      row.entity_id = text(claim_, 2);
      row.operation = text(claim_, 3);
      row.payload_json = text(claim_, 4);
      row.target_kind = text(claim_, 5);
      row.sync_state = text(claim_, 6);
      row.attempt_count = sqlite3_column_int64(claim_, 7);
      if (sqlite3_column_type(claim_, 8) != SQLITE_NULL) row.updated_at_utc = text(claim_, 8);
      row.claim_generation = sqlite3_column_int64(claim_, 9);
      row.created_at_utc = text(claim_, 10);
      row.rowid = sqlite3_column_int64(claim_, 11);
      rows.push_back(std::move(row));
    }
    sqlite3_reset(claim_);
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(bare_.db));
    if (static_cast<std::int64_t>(rows.size()) != kBatch) return fail(fmt::format("claimed {} rows", rows.size()));
    sqlite3_bind_text(next_, 1, kNow.data(), static_cast<int>(kNow.size()), SQLITE_STATIC);
    sqlite3_bind_text(next_, 2, "+0.001 seconds", -1, SQLITE_STATIC);
    if (sqlite3_step(next_) != SQLITE_ROW) return fail(sqlite3_errmsg(bare_.db));
    const std::string next_attempt = text(next_, 0);
    sqlite3_reset(next_);
    benchmark::DoNotOptimize(next_attempt);
    ids.clear();
    for (const Row& row : rows) {
      sqlite3_bind_text(synced_, 1, row.id.c_str(), static_cast<int>(row.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(synced_, 2, kNow.data(), static_cast<int>(kNow.size()), SQLITE_STATIC);
      sqlite3_bind_int64(synced_, 3, row.claim_generation);
      if (!bare_.run(synced_)) return false;
      if (sqlite3_changes(bare_.db) != 1) return fail("an outcome changed nothing");
      ids.push_back(row.id);
    }
    return true;
  }

 private:
  bool fail(std::string text) {
    bare_.error = std::move(text);
    return false;
  }

  BareConnection bare_;
  sqlite3_stmt* claim_ = nullptr;
  sqlite3_stmt* next_ = nullptr;
  sqlite3_stmt* synced_ = nullptr;
};

void BM_SyncBatchAgainstBareStatements(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty() || !f.scratch.app) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  static BareBatch bare(f.scratch.file());
  std::vector<std::string> ids;
  // One untimed batch each: the first read of the file fills the page cache for whichever side runs first.
  if (!f.batch(ids) || !f.reset(ids) || !bare.batch(ids) || !f.reset(ids)) {
    const std::string text = f.error.empty() ? "bare: " + bare.error() : "program: " + f.error;
    state.SkipWithError(text.c_str());
    return;
  }
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool program_turn = (turn == 0) == (batch % 2 == 0);
        const Clock::time_point start = Clock::now();
        if (program_turn ? !f.batch(ids) : !bare.batch(ids)) {
          state.SkipWithError((program_turn ? f.error : bare.error()).c_str());
          return;
        }
        latencies()[program_turn ? "program" : "bare"].push_back(elapsed_ms(start));
        if (!f.reset(ids)) {
          state.SkipWithError(f.error.c_str());
          return;
        }
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_SyncBatchAgainstBareStatements)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& program = latencies()["program"];
  const auto& bare = latencies()["bare"];
  if (!program.empty() && !bare.empty()) {
    const double p50 = percentile(program, 0.5);
    const double bare_p50 = percentile(bare, 0.5);
    const double ratio = bare_p50 > 0 ? p50 / bare_p50 : 0.0;
    std::printf(
        "\nsync claim: %lld synced and %lld pending rows, %zu batches of %lld: claim plus outcomes p50 %.3f ms p95 "
        "%.3f ms, bare statements p50 %.3f ms p95 %.3f ms, p50 ratio %.2f\n",
        static_cast<long long>(kSynced), static_cast<long long>(kPending), program.size(),
        static_cast<long long>(kBatch), p50, percentile(program, 0.95), bare_p50, percentile(bare, 0.95), ratio);
    std::printf("sync claim: budget claim plus outcomes p50 <= 1.5 x the bare statements' p50: %s\n",
                ratio <= 1.5 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
