// The copy of the outbox events of other target kinds to a kind that is enabled, on a real migrated database file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/record_store/sync_outbox.h"
#include "db_test_support.h"

namespace kestrane::record_store {
namespace {

using db::testing::migrated;
using db::testing::TempDir;

struct PlantedRow {
  std::string id;
  std::string entity_id;
  std::string operation;
  std::string payload;
  std::string target_kind;
  std::string sync_state;
  std::string created_at;
};

void plant(db::Connection& connection, const PlantedRow& row) {
  auto insert = connection.prepare(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
      "target_kind, sync_state, attempt_count, last_error, claim_generation, next_retry_at_utc, created_at_utc, "
      "updated_at_utc) VALUES (?1, 'torque_test_record', ?2, ?3, ?4, ?5, 'node-' || ?1, ?6, ?5, 4, 'earlier failure', "
      "7, '2030-01-01T00:00:00.000Z', ?7, '2000-01-01T00:00:00.000Z')");
  ASSERT_TRUE(insert) << insert.error().message;
  const std::string values[] = {row.id,         row.entity_id,   row.operation, row.payload,
                                row.sync_state, row.target_kind, row.created_at};
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(insert->bind(i + 1, values[i]));
  auto ran = insert->run();
  ASSERT_TRUE(ran) << ran.error().message;
}

// Every row of `kind` in rowid order, as one text per row of the columns a copy sets.
std::vector<std::string> rows_of(db::Connection& connection, const std::string& kind) {
  auto select = connection.prepare(
      "SELECT id, entity_id, operation, payload_json, status, source_node_id, sync_state, attempt_count, "
      "quote(last_error), claim_generation, quote(next_retry_at_utc), quote(lease_expires_at_utc), created_at_utc, "
      "updated_at_utc FROM sync_outbox WHERE target_kind = ?1 ORDER BY rowid");
  EXPECT_TRUE(select);
  EXPECT_TRUE(select->bind(1, kind));
  std::vector<std::string> rows;
  while (select->step().value_or(false)) {
    std::string row;
    for (int column = 0; column < 14; ++column) {
      if (column > 0) row += "|";
      if (column == 0) {
        // The id: a fresh version 4 UUID, shown by its form.
        const std::string id = select->column_text(0).value_or("");
        static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        row += std::regex_match(id, kUuid) ? "<uuid>" : id;
      } else if (column == 13) {
        const std::string updated = select->column_text(13).value_or("");
        static const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
        row += (std::regex_match(updated, kStamp) && updated > "2020-01-01") ? "<now>" : updated;
      } else if (select->column_type(column) == db::ValueType::Integer) {
        row += std::to_string(select->column_int64(column).value_or(-1));
      } else {
        row += select->column_text(column).value_or("?");
      }
    }
    rows.push_back(row);
  }
  return rows;
}

class OutboxCopyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  db::Connection connection_ = migrated(dir_.file());
};

TEST_F(OutboxCopyTest, CopiesOnlyTheEventsTheKindLacksOldestSourceFirstAndFresh) {
  const PlantedRow planted[] = {
      // Only "mysql" holds it; a later event of the same entity with another operation is an event of its own.
      {"a-mysql", "A", "create", "{\"a\":1}", "mysql", "pending", "2026-01-01T00:00:03.000Z"},
      {"a-delete", "A", "delete", "{\"a\":2}", "mysql", "pending", "2026-01-01T00:00:05.000Z"},
      // Synced and in attention elsewhere: still copied, as fresh pending events.
      {"b-synced", "B", "create", "{\"b\":1}", "mysql", "synced", "2026-01-01T00:00:01.000Z"},
      {"c-attention", "C", "create", "{\"c\":1}", "mysql", "attention", "2026-01-01T00:00:02.000Z"},
      // "mssql" has it already.
      {"d-mysql", "D", "create", "{\"d\":\"mysql\"}", "mysql", "pending", "2026-01-01T00:00:00.500Z"},
      {"d-mssql", "D", "create", "{\"d\":\"mssql\"}", "mssql", "pending", "2026-01-01T00:00:06.000Z"},
      // Two other kinds hold it: the older row is the one copied.
      {"e-mysql", "E", "create", "{\"e\":\"mysql\"}", "mysql", "pending", "2026-01-01T00:00:04.000Z"},
      {"e-other", "E", "create", "{\"e\":\"other\"}", "other", "synced", "2026-01-01T00:00:00.000Z"},
  };
  for (const PlantedRow& row : planted) plant(connection_, row);

  auto copied = enqueue_events_for_target_kind(connection_, "mssql");
  ASSERT_TRUE(copied) << copied.error().message;

  // In the order of the sources' creation; ids new, payload, node and creation time the source's, the delivery
  // columns their defaults, updated now.
  const std::vector<std::string> expected = {
      "<uuid>|E|create|{\"e\":\"other\"}|pending|node-e-other|pending|0|NULL|0|NULL|NULL|2026-01-01T00:00:00.000Z|<"
      "now>",
      "<uuid>|B|create|{\"b\":1}|pending|node-b-synced|pending|0|NULL|0|NULL|NULL|2026-01-01T00:00:01.000Z|<now>",
      "<uuid>|C|create|{\"c\":1}|pending|node-c-attention|pending|0|NULL|0|NULL|NULL|2026-01-01T00:00:02.000Z|<now>",
      "<uuid>|A|create|{\"a\":1}|pending|node-a-mysql|pending|0|NULL|0|NULL|NULL|2026-01-01T00:00:03.000Z|<now>",
      "<uuid>|A|delete|{\"a\":2}|pending|node-a-delete|pending|0|NULL|0|NULL|NULL|2026-01-01T00:00:05.000Z|<now>",
  };
  std::vector<std::string> mssql = rows_of(connection_, "mssql");
  ASSERT_FALSE(mssql.empty());
  EXPECT_EQ(mssql.front().substr(0, 8), "d-mssql|");  // the row the kind had stays as it was, first
  mssql.erase(mssql.begin());
  EXPECT_EQ(mssql, expected);
  EXPECT_EQ(db::testing::int_of(connection_, "SELECT COUNT(DISTINCT id) FROM sync_outbox"), 13);
  // The sources are untouched.
  EXPECT_EQ(db::testing::int_of(connection_, "SELECT COUNT(*) FROM sync_outbox WHERE attempt_count = 4"), 8);

  // Again: nothing left to copy.
  const std::vector<std::string> before = rows_of(connection_, "mssql");
  ASSERT_TRUE(enqueue_events_for_target_kind(connection_, "mssql"));
  EXPECT_EQ(rows_of(connection_, "mssql").size(), before.size());
}

TEST_F(OutboxCopyTest, AnEmptyOutboxAndAKindHoldingEverythingCopyNothing) {
  ASSERT_TRUE(enqueue_events_for_target_kind(connection_, "mssql"));
  EXPECT_EQ(db::testing::int_of(connection_, "SELECT COUNT(*) FROM sync_outbox"), 0);
  plant(connection_, {"x", "X", "create", "{}", "mssql", "pending", "2026-01-01T00:00:00.000Z"});
  ASSERT_TRUE(enqueue_events_for_target_kind(connection_, "mssql"));
  EXPECT_EQ(db::testing::int_of(connection_, "SELECT COUNT(*) FROM sync_outbox"), 1);
}

TEST_F(OutboxCopyTest, TheFirstDatabaseErrorEndsTheCopyWithItsText) {
  plant(connection_, {"a", "A", "create", "{}", "mysql", "pending", "2026-01-01T00:00:00.000Z"});
  plant(connection_, {"b", "B", "create", "{}", "mysql", "pending", "2026-01-01T00:00:01.000Z"});
  ASSERT_TRUE(
      connection_.exec("CREATE TRIGGER refuse_b BEFORE INSERT ON sync_outbox WHEN NEW.entity_id = 'B' "
                       "BEGIN SELECT RAISE(ABORT, 'copies of B are refused'); END"));
  auto copied = enqueue_events_for_target_kind(connection_, "mssql");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "copies of B are refused");
  // Without a transaction of the caller's, the copy made before the error stays: rolling back is the caller's.
  EXPECT_EQ(db::testing::int_of(connection_, "SELECT COUNT(*) FROM sync_outbox WHERE target_kind = 'mssql'"), 1);
}

}  // namespace
}  // namespace kestrane::record_store
