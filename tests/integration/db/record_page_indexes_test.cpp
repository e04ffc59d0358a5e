// The record pages' indexes arrive by a version step over a file of the version before, with records in it: every
// stored row stays as it was, and the pages' orders are then read from the indexes instead of sorted.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// The record tables the pages read, each with its time column.
struct PagedTable {
  std::string table;
  std::string time_column;
};
const std::vector<PagedTable>& paged_record_tables() {
  static const std::vector<PagedTable> tables{
      {"static_torque_records", "measured_at_utc"},   {"dynamic_torque_records", "measured_at_utc"},
      {"torque_angle_records", "measured_at_utc"},    {"torque_test_records", "measured_at_utc"},
      {"batch_operation_records", "measured_at_utc"}, {"tool_inspection_details", "captured_at"},
  };
  return tables;
}

std::vector<std::string> select_rows(Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  while (stmt && stmt->step().value_or(false)) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) row += '|';
      row += stmt->column_is_null(i) ? "<NULL>" : stmt->column_text(i).value_or("<?>");
    }
    out.push_back(row);
  }
  return out;
}

// Every row of `table` in rowid order, each column as quote() writes it.
std::string table_rows_text(Connection& db, const std::string& table) {
  std::string select;
  for (const std::string& column : select_rows(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
    select += (select.empty() ? "" : " || '|' || ") + std::string("quote(\"") + column + "\")";
  }
  std::string out;
  for (const std::string& row : select_rows(db, "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid")) {
    out += row + "\n";
  }
  return out;
}

// Inserts row `n` of `table`: every required column without a default gets a value of its type, the time column a
// time of its own, and the row is deleted when `deleted`.
void insert_paged_row(Connection& db, const PagedTable& paged, int n, bool deleted) {
  std::string names;
  std::string values;
  const auto add = [&](const std::string& name, const std::string& value) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  };
  for (const std::string& row : select_rows(db, "SELECT name, type FROM pragma_table_info('" + paged.table +
                                                    "') WHERE (\"notnull\" = 1 OR pk = 1) "
                                                    "AND dflt_value IS NULL")) {
    const std::string name = row.substr(0, row.find('|'));
    const std::string type = row.substr(row.find('|') + 1);
    if (name == paged.time_column) {
      add(name, "'2026-03-0" + std::to_string(n) + "T08:00:00.000Z'");
    } else if (type == "INTEGER") {
      add(name, std::to_string(n));
    } else if (type == "REAL") {
      add(name, std::to_string(n) + ".25");
    } else {
      add(name, "'" + paged.table + "-" + name + "-" + std::to_string(n) + "'");
    }
  }
  if (deleted) add("deleted_at_utc", "'2026-03-09T00:00:00.000Z'");
  auto done = db.exec("INSERT INTO " + paged.table + " (" + names + ") VALUES (" + values + ")");
  ASSERT_TRUE(done) << paged.table << ": " << done.error().message;
}

// The plan SQLite makes for `sql`, its detail lines joined.
std::string query_plan_of(Connection& db, const std::string& sql) {
  std::string out;
  for (const std::string& row : select_rows(db, "EXPLAIN QUERY PLAN " + sql))
    out += row.substr(row.rfind('|') + 1) + ";";
  return out;
}

const std::vector<std::string> kLiveRowIndexes{
    "ix_batch_operation_records_deleted|batch_operation_records|deleted_at_utc|NOT NULL",
    "ix_batch_operation_records_live_time|batch_operation_records|measured_at_utc,local_sequence|NULL",
    "ix_dynamic_torque_records_deleted|dynamic_torque_records|deleted_at_utc|NOT NULL",
    "ix_dynamic_torque_records_live_time|dynamic_torque_records|measured_at_utc,local_sequence|NULL",
    "ix_static_torque_records_deleted|static_torque_records|deleted_at_utc|NOT NULL",
    "ix_static_torque_records_live_time|static_torque_records|measured_at_utc,local_sequence|NULL",
    "ix_tool_inspection_details_live_captured|tool_inspection_details|captured_at|NULL",
    "ix_torque_angle_records_deleted|torque_angle_records|deleted_at_utc|NOT NULL",
    "ix_torque_angle_records_live_time|torque_angle_records|measured_at_utc,local_sequence|NULL",
    "ix_torque_test_records_deleted|torque_test_records|deleted_at_utc|NOT NULL",
    "ix_torque_test_records_live_time|torque_test_records|measured_at_utc,local_sequence|NULL",
};

// The record pages' indexes as name, table, columns and the condition on the deletion mark.
std::vector<std::string> live_row_indexes(Connection& db) {
  return select_rows(db,
                     "SELECT m.name, m.tbl_name, (SELECT group_concat(name, ',') FROM (SELECT name FROM "
                     "pragma_index_info(m.name) ORDER BY seqno)), substr(m.sql, instr(m.sql, 'WHERE deleted_at_utc IS "
                     "') + 24) FROM sqlite_master m WHERE m.type = 'index' AND (m.name LIKE 'ix_%_live_%' OR m.name "
                     "LIKE 'ix_%_deleted') ORDER BY m.name");
}

TEST(RecordPageIndexes, AFileOfTheVersionBeforeWithRecordsKeepsEveryRowAndGainsTheIndexes) {
  TempDir dir;
  std::map<std::string, std::string> before;
  std::string ledger_before;
  {
    Connection db = migrated(dir.file());
    // The file as the version before left it: none of the indexes, no ledger row for them or for any later version
    // (whose steps use IF NOT EXISTS and run again).
    for (const std::string& index : kLiveRowIndexes) {
      ASSERT_TRUE(db.exec("DROP INDEX " + index.substr(0, index.find('|'))));
    }
    ASSERT_TRUE(db.exec("DELETE FROM schema_migrations WHERE version >= 42"));
    ASSERT_EQ(int_of(db, "SELECT MAX(version) FROM schema_migrations"), 41);
    ASSERT_TRUE(live_row_indexes(db).empty());
    for (const PagedTable& paged : paged_record_tables()) {
      for (int n = 1; n <= 3; ++n) insert_paged_row(db, paged, n, n == 2);
    }
    for (const std::string& table :
         select_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'schema_migrations'")) {
      before[table] = table_rows_text(db, table);
    }
    ledger_before = table_rows_text(db, "schema_migrations");
  }

  Connection db = migrated(dir.file());
  EXPECT_EQ(live_row_indexes(db), kLiveRowIndexes);
  for (const auto& [table, rows] : before) EXPECT_EQ(table_rows_text(db, table), rows) << table;
  for (const PagedTable& paged : paged_record_tables()) {
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM " + paged.table), 3) << paged.table;
  }
  // The ledger gains the versions and keeps its rows.
  const std::string ledger = table_rows_text(db, "schema_migrations");
  EXPECT_TRUE(ledger.starts_with(ledger_before)) << ledger;
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM schema_migrations"), kLatestSchemaVersion);
  EXPECT_EQ(int_of(db, "SELECT MAX(version) FROM schema_migrations"), kLatestSchemaVersion);

  // A second start finds the version done and changes nothing.
  const std::string dumped = dump(dir.file());
  { Connection again = migrated(dir.file()); }
  EXPECT_EQ(dump(dir.file()), dumped);
}

// The pages' orders over the live rows, and the count of the live rows as the pages make it (all rows less the
// deleted ones), are read from the indexes: no sort and no step through the table.
TEST(RecordPageIndexes, ThePagesOrdersAndLiveCountsReadTheIndexes) {
  TempDir dir;
  Connection db = migrated(dir.file());
  for (const PagedTable& paged : paged_record_tables()) {
    for (int n = 1; n <= 3; ++n) insert_paged_row(db, paged, n, n == 2);
  }
  ASSERT_TRUE(db.exec("ANALYZE"));
  struct Case {
    std::string sql;
    std::vector<std::string> indexes;
  };
  const std::string live = " r WHERE r.deleted_at_utc IS NULL";
  const auto live_count = [](const std::string& table) {
    return "SELECT (SELECT COUNT(*) FROM " + table + ") - (SELECT COUNT(*) FROM " + table +
           " WHERE deleted_at_utc IS NOT NULL)";
  };
  const std::vector<Case> cases{
      {"SELECT r.id FROM static_torque_records" + live +
           " ORDER BY r.measured_at_utc DESC, r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ix_static_torque_records_live_time"}},
      {"SELECT r.id FROM static_torque_records" + live +
           " ORDER BY r.measured_at_utc ASC, r.local_sequence ASC LIMIT 50 OFFSET 0",
       {"ix_static_torque_records_live_time"}},
      {"SELECT r.id FROM static_torque_records" + live + " ORDER BY r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ux_static_torque_local_sequence"}},
      {live_count("static_torque_records"), {"ux_static_torque_local_sequence", "ix_static_torque_records_deleted"}},
      {"SELECT r.id FROM dynamic_torque_records" + live +
           " ORDER BY r.measured_at_utc DESC, r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ix_dynamic_torque_records_live_time"}},
      {live_count("dynamic_torque_records"), {"ux_dynamic_torque_local_sequence", "ix_dynamic_torque_records_deleted"}},
      {"SELECT r.id FROM torque_angle_records" + live +
           " ORDER BY r.measured_at_utc DESC, r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ix_torque_angle_records_live_time"}},
      {live_count("torque_angle_records"), {"ux_torque_angle_local_sequence", "ix_torque_angle_records_deleted"}},
      {"SELECT r.id FROM torque_test_records" + live +
           " ORDER BY r.measured_at_utc DESC, r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ix_torque_test_records_live_time"}},
      {live_count("torque_test_records"), {"ux_torque_test_local_sequence", "ix_torque_test_records_deleted"}},
      {"SELECT r.id FROM batch_operation_records" + live +
           " ORDER BY r.measured_at_utc DESC, r.local_sequence DESC LIMIT 50 OFFSET 0",
       {"ix_batch_operation_records_live_time"}},
      {"SELECT r.id FROM batch_operation_records" + live + " ORDER BY r.local_sequence DESC",
       {"ux_batch_operation_local_sequence"}},
      {live_count("batch_operation_records"),
       {"ux_batch_operation_local_sequence", "ix_batch_operation_records_deleted"}},
      {"SELECT d.id FROM tool_inspection_details d WHERE d.deleted_at_utc IS NULL ORDER BY d.captured_at DESC "
       "LIMIT 50 OFFSET 0",
       {"ix_tool_inspection_details_live_captured"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string plan = query_plan_of(db, c.sql);
    for (const std::string& index : c.indexes) EXPECT_NE(plan.find(index), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    std::istringstream steps(plan);
    for (std::string step; std::getline(steps, step, ';');) {
      if (step.starts_with("SCAN") && step != "SCAN CONSTANT ROW") {
        EXPECT_NE(step.find("USING"), std::string::npos) << "a step through the table: " << plan;
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::db::testing
