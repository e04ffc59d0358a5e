// A freshly created file against the hand-kept description of the schema, and the stability of a second start.

#include <algorithm>
#include <vector>

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// Checks a freshly migrated file against a text fixture, and checks that migrating it again leaves
// its dump unchanged. rows_of runs a query and flattens each row into one string with bars between
// the columns; describe_schema feeds it catalogue queries and joins the answers into the line
// format of the fixture, which golden loads without its comment lines. The remaining tests look at
// the recorded versions, at the second start and at open_database on a directory that does not
// exist yet.
std::vector<std::string> rows_of(Connection& connection, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message;
  // A failed prepare skips the loop and gives no rows; an error from step counts as the end of the
  // rows.
  while (stmt && stmt->step().value_or(false)) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) row += '|';
      // NULL becomes empty text, so a key column without a default reads 0|id|TEXT|1||1, with
      // nothing between the fourth and fifth bar.
      auto text = stmt->column_type(i) == ValueType::Null      ? std::string()
                  : stmt->column_type(i) == ValueType::Integer ? std::to_string(stmt->column_int64(i).value())
                                                               : stmt->column_text(i).value();
      row += text;
    }
    rows.push_back(row);
  }
  return rows;
}

// The schema of an open file in the form of tests/fixtures/db/schema_golden.txt.
std::string describe_schema(Connection& connection) {
  std::string out;
  // Tables follow their rowid in sqlite_master, so the golden text depends on the order of their
  // creation; indexes and triggers go by name.
  for (const std::string& table :
       rows_of(connection,
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
               "ORDER BY rowid")) {
    out += "table " + table + "\n";
    for (const std::string& column :
         rows_of(connection,
                 "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')")) {
      out += "  " + column + "\n";
    }
  }
  std::vector<std::string> indexes;
  for (const std::string& row : rows_of(connection,
                                        "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                                        "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name")) {
    std::string name = row.substr(0, row.find('|'));
    std::string table = row.substr(row.find('|') + 1);
    std::string unique, partial;
    for (const std::string& entry :
         rows_of(connection, "SELECT name, \"unique\", partial FROM pragma_index_list('" + table + "')")) {
      // The bar after the name keeps idx_a from matching idx_ab. An entry idx_a|1|0 gives unique 1
      // and, as it ends in 0, an empty partial.
      if (entry.starts_with(name + "|")) {
        unique = entry.substr(name.size() + 1, 1);
        partial = entry.back() == '1' ? "partial" : "";
      }
    }
    std::string columns;
    // Key order is part of an index: seqno keeps (a, b) as a,b, distinct from b,a.
    for (const std::string& column :
         rows_of(connection, "SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno")) {
      columns += (columns.empty() ? "" : ",") + column;
    }
    indexes.push_back("index " + name + "|" + table + "|" + unique + "|" + columns + "|" + partial);
  }
  for (const std::string& index : indexes) out += index + "\n";
  // Just name and table go in, so a changed trigger body does not show here.
  for (const std::string& row :
       rows_of(connection, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name")) {
    out += "trigger " + row + "\n";
  }
  return out;
}

std::string golden() {
  std::string text = file_bytes(std::filesystem::path(KESTRANE_FIXTURE_DIR) / "db" / "schema_golden.txt");
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Each kept line gets its own newline, so the fixture may lack one at its end.
    if (!line.starts_with("#")) out += line + "\n";
  }
  return out;
}

TEST(Schema, NewFileMatchesTheDescribedSchema) {
  TempDir dir;
  Connection connection = migrated(dir.file());
  EXPECT_EQ(describe_schema(connection), golden());
  EXPECT_EQ(int_of(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            60);
  EXPECT_EQ(int_of(connection,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                   "AND name NOT LIKE 'sqlite_autoindex_%'"),
            40);
  EXPECT_EQ(int_of(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 39);
  // describe_schema leaves views out, so this count is the check on them.
  EXPECT_EQ(int_of(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
}

TEST(Schema, NewFileRecordsEveryVersionAndRevisionTwo) {
  TempDir dir;
  Connection connection = migrated(dir.file());
  EXPECT_EQ(int_of(connection, "SELECT COUNT(*) FROM schema_migrations"), 43);
  EXPECT_EQ(int_of(connection, "SELECT MIN(version) FROM schema_migrations"), 1);
  EXPECT_EQ(int_of(connection, "SELECT MAX(version) FROM schema_migrations"), 43);
  EXPECT_EQ(int_of(connection, "SELECT revision FROM plc_settings_revision WHERE id = 1"), 2);
  // Counts timestamps that break the form of 2026-01-01T00:00:00.000Z; a NULL would not be
  // counted.
  EXPECT_EQ(int_of(connection,
                   "SELECT COUNT(*) FROM schema_migrations WHERE applied_at_utc NOT GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'"),
            0);
}

TEST(Schema, SecondStartChangesNothing) {
  TempDir dir;
  { Connection first = migrated(dir.file()); }
  std::string before = dump(dir.file());
  // Two empty dumps would also be equal, so the first must hold a schema.
  ASSERT_NE(before.find("CREATE TABLE"), std::string::npos);
  {
    Connection second = migrated(dir.file());
    EXPECT_EQ(int_of(second, "SELECT revision FROM plc_settings_revision WHERE id = 1"), 2);
  }
  EXPECT_EQ(dump(dir.file()), before);
}

TEST(Schema, OpenDatabaseCreatesTheDirectoryAndFile) {
  TempDir dir;
  std::filesystem::path nested = dir.path() / "a" / "b" / "com.qvx.halvane";
  auto connection = open_database(nested, seed_options());
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_TRUE(std::filesystem::exists(nested / "kestrane.sqlite3"));
  EXPECT_EQ(int_of(*connection, "SELECT COUNT(*) FROM schema_migrations"), 43);
  // The connection enforces the schema's foreign key.
  EXPECT_EQ(int_of(*connection, "PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace kestrane::db::testing
