// Starts that must fail: the file is left byte for byte as it was, and the error says why.

#include <sys/wait.h>
#include <unistd.h>

#include "db_test_support.h"

namespace kestrane::db::testing {
namespace {

// Provokes starts that cannot succeed and compares the file's hash before and after, next to
// starts that look similar but must succeed. The locked and password cases go through
// open_database, the capacity case through migrate_database on a connection of its own, since it
// looks at the error's message and code. Connections used for setup are closed before the hash is
// taken. The locked case needs a second process and two pipes, one per direction, to hold the lock
// while the start runs.
TEST(StartupFailure, FileLockedByAnotherProcessFailsCleanlyAndChangesNothing) {
  TempDir dir;
  { Connection first = migrated(dir.file()); }
  const std::string before = sha256_of(dir.file());

  // A child process holds an exclusive lock until the parent closes the release pipe.
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(locked[0]);
    // The child must drop its own copy of the write end, or its read on the release pipe would
    // never see the end of file when the parent closes.
    close(release[1]);
    auto holder = Connection::open(dir.file());
    // _exit runs no destructors, so the child leaves dir to the parent; codes 2 and 3 tell a
    // missing lock from a failed write.
    if (!holder || !holder->exec("BEGIN EXCLUSIVE")) _exit(2);
    char byte = 1;
    if (write(locked[1], &byte, 1) != 1) _exit(3);
    (void)read(release[0], &byte, 1);
    (void)holder->exec("ROLLBACK");
    _exit(0);
  }
  // With the parent's copy closed, a child that dies early ends the read below with 0 instead of
  // blocking it.
  close(locked[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);

  auto opened = open_database(dir.path(), seed_options());

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(locked[0]);

  // Checked after the child is reaped, because a failed ASSERT returns from the test at once.
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("database is locked"), std::string::npos) << opened.error();
  EXPECT_EQ(sha256_of(dir.file()), before);
}

TEST(StartupFailure, EmptyUserTableWithoutPasswordNamesTheVariableAndLeavesTheFile) {
  TempDir dir;
  { auto created = Connection::open(dir.file()); }
  ASSERT_TRUE(std::filesystem::exists(dir.file()));
  const std::string before = sha256_of(dir.file());
  auto opened = open_database(dir.path(), seed_options(std::nullopt));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("KESTRANE_INITIAL_ADMIN_PASSWORD"), std::string::npos) << opened.error();
  EXPECT_EQ(sha256_of(dir.file()), before);
  // A password of blanks is no password either.
  auto blank = open_database(dir.path(), seed_options(std::string("   ")));
  ASSERT_FALSE(blank);
  EXPECT_EQ(sha256_of(dir.file()), before);
}

TEST(StartupFailure, PasswordIsNotNeededOnceUsersExist) {
  TempDir dir;
  { Connection first = migrated(dir.file()); }
  auto again = open_database(dir.path(), seed_options(std::nullopt));
  ASSERT_TRUE(again) << again.error();
}

TEST(StartupFailure, OnlySoftDeletedUsersGetNoNewAdministrator) {
  TempDir dir;
  {
    Connection first = migrated(dir.file());
    ASSERT_TRUE(first.exec("UPDATE users SET deleted_at_utc = '2026-01-01T00:00:00.000Z'"));
  }
  Connection second = migrated(dir.file(), seed_options(std::nullopt));
  // Soft-deleted rows count as existing users: the start needs no password and adds no one.
  EXPECT_EQ(int_of(second, "SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(int_of(second, "SELECT COUNT(*) FROM users WHERE deleted_at_utc IS NULL"), 0);
}

TEST(StartupFailure, ThousandCombinationsBeforeParameterSetIdsStopTheStart) {
  TempDir dir;
  load_fixture(dir.file(), "layout_v30_parameter_sets.sql");
  {
    auto connection = Connection::open(dir.file());
    ASSERT_TRUE(connection);
    // 996 bulk rows join the four of the fixture: 1000 combinations for 999 ids.
    ASSERT_TRUE(connection->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 996) "
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
        "created_at_utc, updated_at_utc, setup_completed) SELECT 'bulk-' || i, 'g', 'W', i, 'n', 'stop', "
        "'2026-02-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z', 1 FROM n"));
    ASSERT_EQ(int_of(*connection, "SELECT COUNT(*) FROM batch_combinations"), 1000);
  }
  const std::string before = sha256_of(dir.file());
  auto connection = Connection::open(dir.file());
  ASSERT_TRUE(connection);
  auto failed = migrate_database(*connection, seed_options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "batch_pset_capacity_exceeded");
  EXPECT_EQ(failed.error().primary_code(), 19);  // SQLITE_CONSTRAINT
  EXPECT_EQ(sha256_of(dir.file()), before);
  // Every version of the failed run stays unrecorded, the earlier ones of the same run included.
  EXPECT_EQ(int_of(*connection, "SELECT MAX(version) FROM schema_migrations"), 30);

  // With one combination fewer, the numbering goes through and the ids run 1 to 999.
  ASSERT_TRUE(connection->exec("DELETE FROM batch_combinations WHERE id = 'bulk-996'"));
  // The failed run leaves the connection usable, and 1000 - 1 = 999 rows fill the range.
  auto migrated_again = migrate_database(*connection, seed_options());
  ASSERT_TRUE(migrated_again) << migrated_again.error().message;
  EXPECT_EQ(int_of(*connection, "SELECT MIN(pset_id) FROM batch_combinations"), 1);
  EXPECT_EQ(int_of(*connection, "SELECT MAX(pset_id) FROM batch_combinations"), 999);
}

}  // namespace
}  // namespace kestrane::db::testing
