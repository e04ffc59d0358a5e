// The PLC settings revision read from a real database file migrated by the program's own migration: the stored
// value as the triggers move it, the values a read refuses, and the outcome the worker replies with.

#include "plc/settings_revision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db_test_support.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using db::testing::migrated;
using db::testing::TempDir;

class PlcSettingsRevision : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto connection = database.lock();
    ASSERT_TRUE(connection.has_value());
    auto done = (*connection)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  db::Result<std::uint32_t> read() {
    auto connection = database.lock();
    EXPECT_TRUE(connection.has_value());
    return read_plc_settings_revision(**connection);
  }
  // Stores what the table's own constraint would refuse, as a damaged or foreign file may hold.
  void store_unchecked(const std::string& value) {
    exec("PRAGMA ignore_check_constraints = ON; UPDATE plc_settings_revision SET revision = " + value +
         " WHERE id = 1; PRAGMA ignore_check_constraints = OFF");
  }

  TempDir dir;
  base::NamedLock<db::Connection> database{"SQLite connection", base::LockClass::SqliteConnection,
                                           migrated(dir.file())};
};

TEST_F(PlcSettingsRevision, ReadsTheStoredValueAsTheTriggersRaiseIt) {
  // The table starts at 1; the migration's seeds change watched rows once.
  EXPECT_EQ(read(), 2u);
  exec("UPDATE batch_groups SET name = 'g1'");
  EXPECT_EQ(read(), 3u);
  EXPECT_EQ(read_revision_outcome(database), PlcCommandOutcome(3u));

  exec("UPDATE plc_settings_revision SET revision = 4294967295 WHERE id = 1");
  EXPECT_EQ(read(), 4294967295u);
  exec("UPDATE batch_groups SET name = 'g2'");
  EXPECT_EQ(read(), 1u);
}

TEST_F(PlcSettingsRevision, TheWholeUnsignedRangeIsReadAndNothingOutsideIt) {
  struct Row {
    std::string stored;
    std::optional<std::uint32_t> read;
  };
  const Row rows[] = {
      {"0", 0u},  // below the triggers' range, still a revision a register can show
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"'seven'", std::nullopt},
      {"2.5", std::nullopt},
      {"X'07'", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    store_unchecked(row.stored);
    const auto revision = read();
    if (row.read) {
      EXPECT_EQ(revision, *row.read);
      EXPECT_EQ(read_revision_outcome(database), PlcCommandOutcome(*row.read));
    } else {
      EXPECT_FALSE(revision.has_value());
      EXPECT_EQ(read_revision_outcome(database), std::unexpected(PlcCommandError::Database));
    }
  }
  // A refused value leaves the cached statement usable for the next read.
  store_unchecked("9");
  EXPECT_EQ(read(), 9u);
}

TEST_F(PlcSettingsRevision, AMissingRowOrAPoisonedConnectionIsADatabaseFailure) {
  exec("DELETE FROM plc_settings_revision");
  const auto missing = read();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, 101);  // SQLITE_DONE: the query found no row
  EXPECT_EQ(read_revision_outcome(database), std::unexpected(PlcCommandError::Database));

  exec("INSERT INTO plc_settings_revision (id, revision) VALUES (1, 3)");
  EXPECT_EQ(read_revision_outcome(database), PlcCommandOutcome(3u));
  testing::poison(database);
  EXPECT_EQ(read_revision_outcome(database), std::unexpected(PlcCommandError::Database));
}

}  // namespace
}  // namespace kestrane::plc
