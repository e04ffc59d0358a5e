// The sync outbox's delivery indexes: a file of the version before, with outbox rows in every state, gains them by a
// version step that changes no row; the claim reads its due rows and each one's entity line from them alone; and it
// claims the same rows, batch after batch, with them as without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/record_store/sync_delivery.h"
#include "db/schema_sql.h"
#include "db_test_support.h"

namespace kestrane::record_store {
namespace {

using db::Connection;
using db::testing::dump;
using db::testing::int_of;
using db::testing::migrated;
using db::testing::TempDir;
using db::testing::text_of;

constexpr const char* kNow = "2026-06-01T12:00:00.000Z";
constexpr const char* kDeliveryIndexes[] = {"ix_sync_outbox_due", "ix_sync_outbox_entity_line"};

// Outbox rows of both kinds in every state the claim tells apart, in rowid order.
struct PlantedRow {
  const char* id;
  const char* entity_type;
  const char* entity_id;
  const char* operation;
  const char* target_kind;
  const char* sync_state;
  int attempt_count;
  const char* next_retry_at_utc;     // SQL: NULL or a quoted time
  const char* lease_expires_at_utc;  // SQL: NULL or a quoted time
  const char* created_at_utc;
};
const PlantedRow kPlanted[] = {
    // One entity's two events: the second waits for the first.
    {"a1", "static_torque_record", "e1", "create", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:00.000Z"},
    {"a2", "static_torque_record", "e1", "delete", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:01.000Z"},
    // A retry not yet due, and one that is (more attempts, so it comes after the fresh rows).
    {"b1", "static_torque_record", "e2", "create", "mysql", "pending", 1, "'2026-06-01T12:00:00.001Z'", "NULL",
     "2026-06-01T08:00:02.000Z"},
    {"b2", "static_torque_record", "e3", "create", "mysql", "pending", 2, "'2026-06-01T12:00:00.000Z'", "NULL",
     "2026-06-01T08:00:03.000Z"},
    // Rows in progress: a lease over, a lease running (its entity's next event held back), no lease.
    {"c1", "static_torque_record", "e4", "create", "mysql", "in_progress", 0, "NULL", "'2026-06-01T11:59:59.999Z'",
     "2026-06-01T08:00:04.000Z"},
    {"c2", "static_torque_record", "e5", "create", "mysql", "in_progress", 0, "NULL", "'2026-06-01T12:02:00.000Z'",
     "2026-06-01T08:00:05.000Z"},
    {"c3", "static_torque_record", "e5", "delete", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:06.000Z"},
    {"c4", "static_torque_record", "e6", "create", "mysql", "in_progress", 0, "NULL", "NULL",
     "2026-06-01T08:00:07.000Z"},
    // The older and the newer inspection names are one line: an event in attention holds back the other name's.
    {"d1", "daily_inspection_result", "r1", "upsert", "mysql", "attention", 1, "NULL", "NULL",
     "2026-06-01T08:00:08.000Z"},
    {"d2", "tool_inspection_result", "r1", "upsert", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:09.000Z"},
    // A synced event holds back nothing, across the names either.
    {"d3", "tool_inspection_detail", "r2", "create", "mysql", "synced", 1, "NULL", "NULL", "2026-06-01T08:00:10.000Z"},
    {"d4", "daily_inspection_detail", "r2", "create", "mysql", "pending", 0, "NULL", "NULL",
     "2026-06-01T08:00:11.000Z"},
    // The other kind's rows are neither claimed nor hold back this kind's.
    {"e1", "static_torque_record", "e7", "create", "mssql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:12.000Z"},
    {"e2", "static_torque_record", "e7", "delete", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:13.000Z"},
    // Two events of one entity made in the same millisecond: the lower rowid goes first.
    {"f1", "torque_angle_record", "e8", "create", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:14.000Z"},
    {"f2", "torque_angle_record", "e8", "delete", "mysql", "pending", 0, "NULL", "NULL", "2026-06-01T08:00:14.000Z"},
    // Fresh rows older than the others, so that the order by attempts and then by time shows.
    {"g1", "batch_category", "k1", "upsert", "mysql", "pending", 0, "NULL", "NULL", "2026-05-31T00:00:00.000Z"},
    {"g2", "batch_category", "k2", "upsert", "mysql", "pending", 1, "NULL", "NULL", "2026-05-30T00:00:00.000Z"},
    {"g3", "batch_category", "k3", "upsert", "mssql", "synced", 1, "NULL", "NULL", "2026-05-29T00:00:00.000Z"},
};

void plant(Connection& db) {
  for (const PlantedRow& row : kPlanted) {
    const std::string sql =
        std::string(
            "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, "
            "target_kind, sync_state, attempt_count, next_retry_at_utc, lease_expires_at_utc, "
            "claim_generation, created_at_utc) VALUES ('") +
        row.id + "', '" + row.entity_type + "', '" + row.entity_id + "', '" + row.operation + "', '{\"id\":\"" +
        row.id + "\"}', '" + row.sync_state + "', '" + row.target_kind + "', '" + row.sync_state + "', " +
        std::to_string(row.attempt_count) + ", " + row.next_retry_at_utc + ", " + row.lease_expires_at_utc + ", " +
        (std::string(row.sync_state) == "in_progress" ? "1" : "0") + ", '" + row.created_at_utc + "')";
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << row.id << ": " << done.error().message;
  }
}

// Every outbox row, every column, in rowid order.
std::string outbox_rows(Connection& db) {
  return text_of(db,
                 "SELECT group_concat(line, char(10)) FROM (SELECT quote(id) || ',' || quote(entity_type) || ',' || "
                 "quote(sync_state) || ',' || quote(status) || ',' || quote(attempt_count) || ',' || "
                 "quote(claim_generation) || ',' || quote(last_error) || ',' || quote(next_retry_at_utc) || ',' || "
                 "quote(lease_expires_at_utc) || ',' || quote(updated_at_utc) || ',' || quote(payload_json) AS line "
                 "FROM sync_outbox ORDER BY rowid)");
}

// Claims batches of `limit` until none is left, every claimed row synced after its batch (so that the events each
// one held back come due), inside a transaction that is rolled back; the batches' ids, each batch sorted (the claim's
// row order is not its promise), and the outbox as the last batch left it.
struct ClaimRun {
  std::vector<std::vector<std::string>> batches;
  std::string rows_after;
};
ClaimRun claim_until_empty(Connection& db, std::int64_t limit) {
  ClaimRun run;
  EXPECT_TRUE(db.exec("BEGIN"));
  for (int round = 0; round < 20; ++round) {
    auto claimed = claim_sync_outbox_rows(db, "mysql", kNow, limit);
    EXPECT_TRUE(claimed) << claimed.error().message;
    if (!claimed || claimed->empty()) break;
    std::vector<std::string> ids;
    for (const ClaimedOutboxRow& row : *claimed) {
      ids.push_back(row.id);
      auto changed = write_sync_outcome(db, SyncEventOutcome{row.id, row.claim_generation, SyncOutcomeKind::Synced, ""},
                                        kNow, kNow);
      EXPECT_TRUE(changed && *changed) << row.id;
    }
    std::sort(ids.begin(), ids.end());
    run.batches.push_back(ids);
  }
  run.rows_after = outbox_rows(db);
  EXPECT_TRUE(db.exec("ROLLBACK"));
  return run;
}

// The plan SQLite makes for the claim, its detail lines joined.
std::string claim_plan(Connection& db) {
  auto statement = db.prepare("EXPLAIN QUERY PLAN " + std::string(kSyncClaimSql));
  EXPECT_TRUE(statement);
  std::string plan;
  while (statement && statement->step().value_or(false)) plan += statement->column_text(3).value_or("?") + ";";
  return plan;
}

TEST(SyncDeliveryIndexes, AFileOfTheVersionBeforeWithOutboxRowsGainsThemAndKeepsEveryRow) {
  TempDir dir;
  std::string before;
  {
    Connection db = migrated(dir.file());
    for (const char* index : kDeliveryIndexes) ASSERT_TRUE(db.exec(std::string("DROP INDEX ") + index));
    ASSERT_TRUE(db.exec("DELETE FROM schema_migrations WHERE version = 43"));
    ASSERT_EQ(int_of(db, "SELECT MAX(version) FROM schema_migrations"), 42);
    plant(db);
  }
  before = dump(dir.file());
  ASSERT_NE(before.find("'{\"id\":\"g3\"}'"), std::string::npos);

  std::string after;
  {
    Connection db = migrated(dir.file());
    EXPECT_EQ(text_of(db,
                      "SELECT group_concat(line, ';') FROM (SELECT m.name || ':' || (SELECT group_concat(name, ',') "
                      "FROM (SELECT name FROM pragma_index_info(m.name) ORDER BY seqno)) AS line FROM sqlite_master m "
                      "WHERE m.type = 'index' AND m.name IN ('ix_sync_outbox_due', 'ix_sync_outbox_entity_line') "
                      "ORDER BY m.name)"),
              "ix_sync_outbox_due:sync_state,target_kind,next_retry_at_utc,lease_expires_at_utc,attempt_count,"
              "created_at_utc,entity_type,entity_id;"
              "ix_sync_outbox_entity_line:entity_type,entity_id,target_kind,sync_state,created_at_utc");
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM schema_migrations"), 43);
    EXPECT_EQ(int_of(db, "SELECT MAX(version) FROM schema_migrations"), 43);
  }
  after = dump(dir.file());
  // The dump after is the dump before with the two indexes and the version's ledger row added, and nothing else.
  std::string stripped = after;
  for (const char* index : kDeliveryIndexes) {
    const std::size_t at = stripped.find(std::string("CREATE INDEX ") + index);
    ASSERT_NE(at, std::string::npos) << index;
    stripped.erase(at, stripped.find(";\n", at) + 2 - at);
  }
  const std::size_t ledger = stripped.find("INSERT INTO schema_migrations VALUES(43,");
  ASSERT_NE(ledger, std::string::npos);
  stripped.erase(ledger, stripped.find('\n', ledger) + 1 - ledger);
  EXPECT_EQ(stripped, before);

  // A second start finds the version done and changes nothing.
  { Connection again = migrated(dir.file()); }
  EXPECT_EQ(dump(dir.file()), after);
}

TEST(SyncDeliveryIndexes, TheClaimReadsThemAloneAndClaimsTheSameRowsAsWithoutThem) {
  TempDir dir;
  Connection db = migrated(dir.file());
  plant(db);
  const std::string planted = outbox_rows(db);

  // Neither the due rows nor an entity's earlier rows are read from the table (a covering index each), and the
  // table is visited only by rowid, for the rows the UPDATE writes.
  const std::string plan = claim_plan(db);
  EXPECT_NE(plan.find("COVERING INDEX ix_sync_outbox_due (sync_state=? AND target_kind=?)"), std::string::npos) << plan;
  EXPECT_NE(plan.find("SEARCH earlier USING COVERING INDEX ix_sync_outbox_entity_line"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;

  // The version's statements without its ledger row, to make the indexes again after a pass without them.
  const std::string version(db::schema_sql::kVersion43);
  const std::string create_indexes = version.substr(0, version.find("INSERT INTO schema_migrations"));
  ASSERT_NE(create_indexes.find("CREATE INDEX"), std::string::npos);

  for (const std::int64_t limit : {1, 3, 100}) {
    const ClaimRun with = claim_until_empty(db, limit);
    EXPECT_EQ(outbox_rows(db), planted);
    for (const char* index : kDeliveryIndexes) ASSERT_TRUE(db.exec(std::string("DROP INDEX ") + index));
    const ClaimRun without = claim_until_empty(db, limit);
    ASSERT_TRUE(db.exec(create_indexes));
    EXPECT_EQ(with.batches, without.batches) << "limit " << limit;
    EXPECT_EQ(with.rows_after, without.rows_after) << "limit " << limit;

    // Every row that is or comes due, once, and none of the others: the retry and the lease not over, the event
    // behind the running lease, the attention row and the one it holds back, the synced rows and the other kind's.
    std::vector<std::string> claimed;
    for (const auto& batch : with.batches) claimed.insert(claimed.end(), batch.begin(), batch.end());
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(claimed, (std::vector<std::string>{"a1", "a2", "b2", "c1", "c4", "d4", "e2", "f1", "f2", "g1", "g2"}))
        << "limit " << limit;
  }
  // One row a batch: fewest attempts first, then oldest, then by rowid; an entity's next event once the one before
  // it is synced.
  const ClaimRun single = claim_until_empty(db, 1);
  std::vector<std::string> order;
  for (const auto& batch : single.batches) order.push_back(batch.front());
  EXPECT_EQ(order, (std::vector<std::string>{"g1", "a1", "a2", "c1", "c4", "d4", "e2", "f1", "f2", "g2", "b2"}));
}

}  // namespace
}  // namespace kestrane::record_store
