/*
 * Runs the move of application data from the legacy folders to the new ones on real files in a
 * sandbox, and checks what is left on disk. A test arranges folders below a roaming and a local
 * root, builds a request and starts the move through run_edition_app_data_move, which returns an
 * outcome or an error, or through move_edition_app_data, which turns that into an exit status and
 * a message box. The state file ties the starts together: empty, then "pending", then "complete".
 * Forked children stand in for crashed and competing instances, and tree fingerprints show whether
 * anything changed.
 */
#include "datamove/data_move.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "brand/brand_identity.h"
#include "sandbox.h"

namespace kestrane::datamove {
namespace {

namespace fs = std::filesystem;
using testing::fingerprint;
using testing::patterned_bytes;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// Both identifiers are also the folder names below the two roots.
constexpr const char* kCurrent = "com.qvx.halvane";
constexpr const char* kLegacy = "com.qvx.kestrane";

// Remembers what the move would have shown the user.
class RecordingMessageBox final : public ErrorMessageBox {
 public:
  // The views are copied into strings, because the text behind them need not outlive the call.
  void show_error(std::string_view title, std::string_view text) override {
    shown.emplace_back(std::string(title), std::string(text));
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

// The members are public because the case tables reach them through a DataMoveTest reference,
// which protected access would not allow from the class that TEST_F derives.
class DataMoveTest : public ::testing::Test {
 public:
  // Both roots have to exist before a move; a missing one is refused with "AppData ancestor is
  // missing".
  DataMoveTest() {
    fs::create_directories(roaming());
    fs::create_directories(local());
  }

  fs::path roaming() const { return sandbox_ / "user/roaming"; }
  fs::path local() const { return sandbox_ / "user/local"; }
  fs::path legacy_roaming() const { return roaming() / kLegacy; }
  fs::path legacy_local() const { return local() / kLegacy; }
  fs::path new_roaming() const { return roaming() / kCurrent; }
  fs::path new_local() const { return local() / kCurrent; }
  // Lies beside the application folders and not inside one, so it can exist while the new roaming
  // folder does not.
  fs::path state_file() const { return roaming() / ".com.qvx.halvane.migration-state"; }
  fs::path backups() const { return local() / "QVX-RF-data-backups"; }

  // Without a hook the move runs straight through. With one, the test is called back at named
  // stages and can kill, block or disturb the move at a known point.
  DataMoveRequest request(std::function<void(DataMoveStage)> on_stage = {}) const {
    return DataMoveRequest{kCurrent, AppDataRoots{roaming(), local()}, brand::BRAND_IDENTITIES, std::move(on_stage)};
  }

  // A legacy roaming folder as an older release leaves it: a database bigger than one copy and one compare piece,
  // and a folder of logs. The legacy local folder holds a cache file.
  // A real database in write-ahead-log mode at `file`, written by a child that then ends without closing it, as a
  // killed program leaves it: the committed row is in the log beside the file, not in the file.
  static void write_legacy_database_and_die(const fs::path& file) {
    // make_legacy_data leaves patterned bytes under this name, which SQLite would not accept as a
    // database, so the file goes first.
    fs::remove(file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3* db = nullptr;
      // Closing the last connection would normally copy the log into the database and delete it.
      // Leaving through _exit with the connection open keeps the -wal and -shm files on disk.
      const bool written = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                           sqlite3_exec(db,
                                        "PRAGMA journal_mode = WAL; CREATE TABLE kept (value TEXT); "
                                        "INSERT INTO kept VALUES ('committed')",
                                        nullptr, nullptr, nullptr) == SQLITE_OK;
      ::_exit(written ? 0 : 1);
    }
    // The parent waits for the child, so the files are final before the caller looks at them, and
    // a failed SQL statement shows up as exit status 1.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The database here is patterned bytes and not SQLite data, so a successful move of it shows
  // that the file is copied as bytes and need not open as a database.
  void make_legacy_data() const {
    write_file(legacy_roaming() / "kestrane.sqlite3", patterned_bytes(100'003, 1));
    write_file(legacy_roaming() / "logs/2026-01-01.log", "first day\n");
    write_file(legacy_roaming() / "logs/2026-01-02.log", patterned_bytes(40'000, 2));
    fs::create_directories(legacy_roaming() / "empty-folder");
    write_file(legacy_local() / "cache/ui.bin", patterned_bytes(5'000, 3));
  }

  // A missing backup folder gives an empty list; the directory iterator would throw on it.
  std::vector<fs::path> backup_folders() const {
    std::vector<fs::path> found;
    if (!fs::exists(backups())) return found;
    for (const auto& entry : fs::directory_iterator(backups())) found.push_back(entry.path());
    return found;
  }

  Sandbox sandbox_;
};

// The state file is created even when there is nothing to move, and it stays empty, so NotNeeded
// is not recorded as "complete".
TEST_F(DataMoveTest, FreshInstallCreatesOnlyTheEmptyStateFile) {
  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::NotNeeded);
  ASSERT_TRUE(fs::is_regular_file(state_file()));
  EXPECT_EQ(read_file(state_file()), "");
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_FALSE(fs::exists(new_roaming()));
  EXPECT_FALSE(fs::exists(new_local()));
}

TEST_F(DataMoveTest, MovesLegacyDataThroughAVerifiedBackup) {
  make_legacy_data();
  // Taken before the move, so one pair of fingerprints serves to check the legacy folders, the new
  // folders and the backup.
  const auto legacy_roaming_before = fingerprint(legacy_roaming());
  const auto legacy_local_before = fingerprint(legacy_local());

  RecordingMessageBox box;
  EXPECT_EQ(move_edition_app_data(request(), box), 0);
  EXPECT_TRUE(box.shown.empty());

  // The line end belongs to the state; "complete" without it is refused as invalid.
  EXPECT_EQ(read_file(state_file()), "complete\n");
  EXPECT_EQ(fingerprint(legacy_roaming()), legacy_roaming_before) << "the legacy folders are only read";
  EXPECT_EQ(fingerprint(legacy_local()), legacy_local_before);
  EXPECT_EQ(fingerprint(new_roaming()), legacy_roaming_before);
  EXPECT_EQ(fingerprint(new_local()), legacy_local_before);

  auto folders = backup_folders();
  ASSERT_EQ(folders.size(), 1u);
  // fmt turns the doubled braces into single ones, so the pattern asks for the identifier, exactly
  // 19 digits and the process id, joined by hyphens. The id is that of this process because the
  // move runs here and not in a child.
  const std::regex name(fmt::format(R"(com\.qvx\.halvane-\d{{19}}-{})", ::getpid()));
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), name)) << folders[0];
  EXPECT_EQ(fingerprint(folders[0] / "roaming"), legacy_roaming_before);
  EXPECT_EQ(fingerprint(folders[0] / "local"), legacy_local_before);

  // The next start finds its database and changes nothing.
  const auto everything = fingerprint(sandbox_.root());
  EXPECT_EQ(move_edition_app_data(request(), box), 0);
  EXPECT_EQ(fingerprint(sandbox_.root()), everything);
}

TEST_F(DataMoveTest, MissingLegacyLocalFolderGivesEmptyBackupAndEmptyNewLocalFolder) {
  write_file(legacy_roaming() / "kestrane.sqlite3", "db");
  write_file(legacy_roaming() / "logs/a.log", "a");
  // An existing but empty new roaming folder is no merge and is accepted.
  fs::create_directories(new_roaming());

  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::Moved);
  auto folders = backup_folders();
  ASSERT_EQ(folders.size(), 1u);
  // A legacy folder that does not exist still gets its empty counterpart in the backup and in the
  // new location, so the layout is the same whatever the source had.
  EXPECT_TRUE(fs::is_directory(folders[0] / "local"));
  EXPECT_TRUE(fs::is_empty(folders[0] / "local"));
  EXPECT_TRUE(fs::is_directory(new_local()));
  EXPECT_TRUE(fs::is_empty(new_local()));
  EXPECT_EQ(read_file(new_roaming() / "kestrane.sqlite3"), "db");
}

// Folders alone are not data: without a single file below them no backup and no new folder is
// made.
TEST_F(DataMoveTest, LegacyFoldersWithoutAnyFileNeedNoMove) {
  fs::create_directories(legacy_roaming() / "logs");
  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::NotNeeded);
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_FALSE(fs::exists(new_roaming()));
}

// The database in the new folder decides. The legacy data is still there and no state file was
// written beforehand, yet nothing is copied and the current content stays.
TEST_F(DataMoveTest, ExistingNewDatabaseMeansNoMove) {
  make_legacy_data();
  write_file(new_roaming() / "kestrane.sqlite3", "current");
  write_file(new_roaming() / "read-api.json", "{}");
  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::NotNeeded);
  EXPECT_EQ(read_file(new_roaming() / "kestrane.sqlite3"), "current");
  EXPECT_FALSE(fs::exists(backups()));
}

// A "complete" state is not enough by itself. With neither new folder present the move runs again;
// with one of them present but no database it is refused, as the table of refusals below shows.
TEST_F(DataMoveTest, CompleteStateWithoutNewFoldersMovesAgain) {
  make_legacy_data();
  write_file(state_file(), "complete\n");
  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::Moved);
  EXPECT_EQ(fingerprint(new_roaming()), fingerprint(legacy_roaming()));
}

// Each refusal shows the message box with its text, ends with status 1 and leaves every byte as it was.
TEST_F(DataMoveTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(DataMoveTest&)> arrange;
    // A function and not a string, because several messages contain a sandbox path that is known
    // only at run time.
    std::function<std::string(DataMoveTest&)> error;
  };
  const std::vector<Case> cases = {
      {"destination holds other data", [](DataMoveTest& t) { write_file(t.new_roaming() / "notes.txt", "mine"); },
       [](DataMoveTest&) {
         return std::string("Existing destination has data but no complete database; no overwrite or merge is allowed");
       }},
      {"new local folder holds data", [](DataMoveTest& t) { fs::create_directories(t.new_local() / "x"); },
       [](DataMoveTest&) {
         // An empty subfolder already counts as data in the destination, whereas a new folder with
         // nothing in it is accepted.
         return std::string("Existing destination has data but no complete database; no overwrite or merge is allowed");
       }},
      {"write-ahead log in capitals",
       [](DataMoveTest& t) { write_file(t.legacy_roaming() / "KESTRANE.SQLITE3-WAL", "wal"); },
       [](DataMoveTest&) {
         // The sidecar name is matched without regard to case, although on a case-sensitive file
         // system this is a different file from the lower-case one.
         return std::string("SQLite sidecar present; close the old application cleanly before migration");
       }},
      {"write-ahead log and its index left by a program that was killed",
       [](DataMoveTest& t) {
         write_legacy_database_and_die(t.legacy_roaming() / "kestrane.sqlite3");
         // Makes sure the killed child really left both sidecars; otherwise the case would not
         // test what its name says.
         ASSERT_TRUE(fs::exists(t.legacy_roaming() / "kestrane.sqlite3-wal"));
         ASSERT_TRUE(fs::exists(t.legacy_roaming() / "kestrane.sqlite3-shm"));
       },
       [](DataMoveTest&) {
         return std::string("SQLite sidecar present; close the old application cleanly before migration");
       }},
      {"pending state", [](DataMoveTest& t) { write_file(t.state_file(), "pending\n"); },
       [](DataMoveTest& t) {
         return "Incomplete or invalid migration; preserve backups and inspect " + t.state_file().string();
       }},
      {"complete without its line end", [](DataMoveTest& t) { write_file(t.state_file(), "complete"); },
       [](DataMoveTest& t) {
         // The state is compared exactly: 9 bytes with the line end are valid, these 8 are not.
         return "Incomplete or invalid migration; preserve backups and inspect " + t.state_file().string();
       }},
      {"complete but the database is gone",
       [](DataMoveTest& t) {
         write_file(t.state_file(), "complete\n");
         // The new local folder makes the difference here. Without it the same state file would
         // lead to a fresh move.
         fs::create_directories(t.new_local());
       },
       [](DataMoveTest&) {
         return std::string("Completed migration database is missing; existing directories were preserved");
       }},
      {"legacy file is a symbolic link",
       [](DataMoveTest& t) { fs::create_symlink("/etc/hostname", t.legacy_roaming() / "logs/linked.log"); },
       [](DataMoveTest& t) { return "Reparse point refused: " + (t.legacy_roaming() / "logs/linked.log").string(); }},
      {"legacy folder is a symbolic link",
       [](DataMoveTest& t) {
         fs::create_directories(t.sandbox_ / "elsewhere");
         write_file(t.sandbox_ / "elsewhere/kestrane.sqlite3", "db");
         // Both real legacy folders are removed, so the link is the one legacy folder left and the
         // refusal must come from it.
         fs::remove_all(t.legacy_local());
         fs::create_directory_symlink(t.sandbox_ / "elsewhere", t.local() / "com.qvx.kestrane");
         fs::remove_all(t.legacy_roaming());
       },
       [](DataMoveTest& t) { return "Expected a directory: " + t.legacy_local().string(); }},
      {"legacy folder holds a pipe",
       [](DataMoveTest& t) { ASSERT_EQ(::mkfifo((t.legacy_roaming() / "pipe").c_str(), 0600), 0); },
       [](DataMoveTest& t) { return "Special file refused: " + (t.legacy_roaming() / "pipe").string(); }},
      {"state file is a symbolic link",
       [](DataMoveTest& t) {
         // The loop has already written a regular state file, and a link can't be created over an
         // existing name. The link's target is an empty file, whose content would be acceptable,
         // so the refusal rests on the link itself.
         fs::remove(t.state_file());
         write_file(t.sandbox_ / "state-elsewhere", "");
         fs::create_symlink(t.sandbox_ / "state-elsewhere", t.state_file());
       },
       [](DataMoveTest&) { return std::string("Invalid migration state file"); }},
      {"new roaming folder is a file", [](DataMoveTest& t) { write_file(t.new_roaming(), "not a folder"); },
       [](DataMoveTest& t) { return "Expected a directory: " + t.new_roaming().string(); }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh tree. The two "elsewhere" entries lie outside the roots and
    // need their own removal, or they would carry over into later cases.
    fs::remove_all(roaming());
    fs::remove_all(local());
    fs::remove_all(sandbox_ / "elsewhere");
    fs::remove_all(sandbox_ / "state-elsewhere");
    fs::create_directories(roaming());
    fs::create_directories(local());
    make_legacy_data();
    // A start creates this file when it is missing, which would show up as a change in the
    // fingerprint. Writing it beforehand lets the comparison cover the whole sandbox.
    write_file(state_file(), "");
    c.arrange(*this);
    // Taken after arrange, so it describes the tree that the refused move finds.
    const auto before = fingerprint(sandbox_.root());

    RecordingMessageBox box;
    EXPECT_EQ(move_edition_app_data(request(), box), 1);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].first, "QVX RF - Data migration");
    // The fixed text comes first and the specific reason last, and the whole is compared, so a
    // change of wording in either part fails here.
    EXPECT_EQ(box.shown[0].second,
              "QVX RF data migration was stopped.\n\nOld data and backups were preserved. No overwrite or merge was "
              "performed.\nClose the old application and inspect the migration state before continuing.\n\n" +
                  c.error(*this));
    EXPECT_EQ(fingerprint(sandbox_.root()), before);
  }
}

TEST_F(DataMoveTest, IdentityAndRootRefusals) {
  const auto before = fingerprint(sandbox_.root());
  // An ASSERT inside the lambda leaves only the lambda, so the later requests are still tried. The
  // fingerprint also shows that these refusals come before the state file is created.
  auto expect_error = [&](DataMoveRequest r, const std::string& text) {
    auto moved = run_edition_app_data_move(r);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message, text);
    EXPECT_EQ(fingerprint(sandbox_.root()), before);
  };
  auto r = request();
  r.app_identifier = "com.qvx.unknown";
  expect_error(r, "Unknown brand migration identity");
  r = request();
  // Local below roaming is refused, as are equal roots in the next request; the two trees must not
  // overlap.
  r.roots.local = roaming() / "inner";
  expect_error(r, "AppData roots must be absolute, distinct and non-nested");
  r = request();
  r.roots.local = roaming();
  expect_error(r, "AppData roots must be absolute, distinct and non-nested");
  r = request();
  r.roots.local = "relative/local";
  expect_error(r, "AppData roots must be absolute, distinct and non-nested");
  r = request();
  r.roots.local = sandbox_ / "user/missing";
  expect_error(r, "AppData ancestor is missing");
  // Created after the last use of expect_error, because the link alters the sandbox and its
  // fingerprint would no longer match.
  fs::create_directory_symlink(sandbox_ / "user", sandbox_ / "user-link");
  r = request();
  // The path leads to the real local folder, but through a link. The error names the link and not
  // the last folder, so the folders on the way are checked too.
  r.roots.local = sandbox_ / "user-link/local";
  auto moved = run_edition_app_data_move(r);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "Expected a directory: " + (sandbox_ / "user-link").string());
}

// A fork whose child runs `body` and ends with its result; the parent gets the child's pid.
pid_t fork_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit keeps the child from returning into the test, where it would run the parent's remaining
  // checks and clean up the sandbox the parent still uses.
  if (pid == 0) ::_exit(body());
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes lie between 0 and 255, so adding 1000 keeps a death by signal apart from them:
  // SIGKILL, which is 9, becomes 1009.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// The child writes the error text of its move to `fd`, so that the parent can check what a user would have seen.
int run_move_reporting_to(const DataMoveRequest& request, int fd) {
  // Success writes nothing, so an empty pipe together with status 0 means the move ended without
  // an error.
  auto moved = run_edition_app_data_move(request);
  if (moved) return 0;
  (void)::write(fd, moved.error().message.data(), moved.error().message.size());
  return 1;
}

// Reads until the end of the pipe, which comes only when no process holds its write end any more.
// The parent has to close its own copy first, or this blocks for good.
std::string drain(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST_F(DataMoveTest, InterruptedMoveIsRefusedUntilRepairedThenResumes) {
  make_legacy_data();
  const auto legacy = fingerprint(legacy_roaming());
  // The first start dies right after the backup is complete and "pending" is on disk.
  pid_t child = fork_child([&] {
    // SIGKILL can't be caught, so the child gets no chance to clean up or to write a later state,
    // just as in a power cut for the program.
    auto moved = run_edition_app_data_move(request([](DataMoveStage stage) {
      if (stage == DataMoveStage::PendingWritten) ::raise(SIGKILL);
    }));
    return moved ? 0 : 1;
  });
  ASSERT_EQ(wait_status(child), 1000 + SIGKILL);
  EXPECT_EQ(read_file(state_file()), "pending\n");
  ASSERT_EQ(backup_folders().size(), 1u);

  // Every later start refuses and touches nothing.
  const auto after_crash = fingerprint(sandbox_.root());
  RecordingMessageBox box;
  EXPECT_EQ(move_edition_app_data(request(), box), 1);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_TRUE(box.shown[0].second.ends_with("Incomplete or invalid migration; preserve backups and inspect " +
                                            state_file().string()));
  EXPECT_EQ(fingerprint(sandbox_.root()), after_crash);

  // Once someone has inspected it and cleared the state, the move runs again from the legacy data.
  fs::remove_all(new_roaming());
  // The new folders are removed together with the state. An empty state beside a half-filled
  // destination would be refused as existing data.
  fs::remove_all(new_local());
  write_file(state_file(), "");
  auto moved = run_edition_app_data_move(request());
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, DataMoveOutcome::Moved);
  EXPECT_EQ(fingerprint(new_roaming()), legacy);
  EXPECT_EQ(backup_folders().size(), 2u) << "the first backup stays";
}

// At PendingWritten the backup is already made and the copy to the new folders is still to come,
// so a write at this point makes the source differ from what was backed up.
TEST_F(DataMoveTest, LegacyWrittenDuringTheMoveLeavesItPending) {
  struct Case {
    const char* name;
    std::function<void(DataMoveTest&)> write;
    // The path the error must name: the file itself when its content grew, but the containing
    // folder when a new file appeared in it.
    std::function<fs::path(DataMoveTest&)> changed;
  };
  const std::vector<Case> cases = {
      {"a log grows",
       [](DataMoveTest& t) {
         std::ofstream(t.legacy_roaming() / "logs/2026-01-01.log", std::ios::app) << "late line\n";
       },
       [](DataMoveTest& t) { return t.legacy_roaming() / "logs/2026-01-01.log"; }},
      {"a file appears", [](DataMoveTest& t) { write_file(t.legacy_local() / "cache/new.bin", "n"); },
       [](DataMoveTest& t) { return t.legacy_local() / "cache"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(roaming());
    fs::remove_all(local());
    fs::create_directories(roaming());
    fs::create_directories(local());
    make_legacy_data();
    // The hook refers to the loop variable, which is fine because the move calls it before
    // returning.
    auto moved = run_edition_app_data_move(request([&](DataMoveStage stage) {
      if (stage == DataMoveStage::PendingWritten) c.write(*this);
    }));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message, "Source changed while it was being copied: " + c.changed(*this).string());
    EXPECT_EQ(read_file(state_file()), "pending\n") << "the next start must refuse, not trust the copy";
  }
}

TEST_F(DataMoveTest, SecondInstanceStopsAtTheHeldStateFile) {
  // Three pipes order the processes: the first child reports on held that it has the state file,
  // waits on go_on, and sends any error text to report.
  make_legacy_data();
  int held[2];
  int go_on[2];
  int report[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  ASSERT_EQ(::pipe(report), 0);

  pid_t first = fork_child([&] {
    return run_move_reporting_to(request([&](DataMoveStage stage) {
                                   if (stage != DataMoveStage::StateFileHeld) return;
                                   char c = 'h';
                                   (void)::write(held[1], &c, 1);
                                   (void)::read(go_on[0], &c, 1);
                                 }),
                                 report[1]);
  });
  char c = 0;
  // Blocks until the first child holds the state file, so the second can't start early and win.
  ASSERT_EQ(::read(held[0], &c, 1), 1);

  int second_report[2];
  ASSERT_EQ(::pipe(second_report), 0);
  pid_t second = fork_child([&] { return run_move_reporting_to(request(), second_report[1]); });
  EXPECT_EQ(wait_status(second), 1);
  ::close(second_report[1]);
  // The second instance fails at once with the would-block error and does not wait for the first.
  // The parent's write end was closed just before, so drain sees the end of the pipe.
  EXPECT_EQ(drain(second_report[0]), os_error_text(EWOULDBLOCK));
  EXPECT_FALSE(fs::exists(new_roaming())) << "the second instance must not have copied anything";

  // Any byte releases the first child. This comes after the checks on the second, since the first
  // creates the new folder once it goes on.
  ASSERT_EQ(::write(go_on[1], &c, 1), 1);
  EXPECT_EQ(wait_status(first), 0);
  EXPECT_EQ(read_file(state_file()), "complete\n");
  EXPECT_EQ(fingerprint(new_roaming()), fingerprint(legacy_roaming()));
  EXPECT_EQ(backup_folders().size(), 1u);
  // The write end of second_report is missing from the list because it is already closed.
  for (int fd : {held[0], held[1], go_on[0], go_on[1], report[0], report[1], second_report[0]}) ::close(fd);
}

TEST_F(DataMoveTest, TwoInstancesStartingTogetherMoveOnce) {
  make_legacy_data();
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 2; ++i) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = fork_child([&] {
      ::close(start[1]);
      // The start signal is the end of the pipe and not a byte: read returns 0 for both children
      // once the last write end is gone. That is why the child has just closed the copy it
      // inherited.
      char c;
      (void)::read(start[0], &c, 1);  // both wait here until the parent closes the pipe
      return run_move_reporting_to(request(), report[1]);
    });
    ::close(report[1]);
    children.emplace_back(pid, report[0]);
  }
  ::close(start[0]);
  ::close(start[1]);

  int succeeded = 0;
  for (auto [pid, fd] : children) {
    // Waiting before draining works because one short error text fits in the pipe's buffer, so the
    // child can't block on writing it.
    int status = wait_status(pid);
    std::string error = drain(fd);
    ::close(fd);
    if (status == 0) {
      ++succeeded;
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(error, os_error_text(EWOULDBLOCK)) << "the only acceptable failure is the held state file";
    }
  }
  // Two successes are possible as well: an instance that starts after the other has finished finds
  // the new database and has nothing to do. The single backup below shows that just one of them
  // copied.
  EXPECT_GE(succeeded, 1);
  EXPECT_EQ(read_file(state_file()), "complete\n");
  EXPECT_EQ(backup_folders().size(), 1u);
  EXPECT_EQ(fingerprint(new_roaming()), fingerprint(legacy_roaming()));
  EXPECT_EQ(fingerprint(new_local()), fingerprint(legacy_local()));
}

TEST_F(DataMoveTest, RefusedMoveWithoutADisplayEndsTheProcessWithStatus1AfterItsMessage) {
  make_legacy_data();
  write_file(new_roaming() / "notes.txt", "mine");
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t child = fork_child([&] {
    ::dup2(err[1], STDERR_FILENO);
    // Standard error already points at the pipe here, so what the box prints reaches the parent.
    StderrMessageBox box;
    return move_edition_app_data(request(), box);
  });
  ::close(err[1]);
  // Drained before the wait; the end of the pipe comes when the child exits.
  const std::string printed = drain(err[0]);
  ::close(err[0]);
  EXPECT_EQ(wait_status(child), 1);
  EXPECT_EQ(printed,
            "QVX RF - Data migration\n\n" +
                data_move_message_text(
                    "Existing destination has data but no complete database; no overwrite or merge is allowed") +
                "\n");
}

TEST_F(DataMoveTest, LargeTreesOutgrowTheSoftDescriptorLimit) {
  // More files than the 32 descriptors allowed below, so a move that held one open for each file
  // under that limit would fail. There is no database among them, and the log files alone still
  // count as data to move.
  for (int i = 0; i < 80; ++i) write_file(legacy_roaming() / fmt::format("logs/{:03}.log", i), fmt::format("{}", i));
  pid_t child = fork_child([&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered; the hard limit keeps its value, so the process may raise the
    // soft one again. Doing this in the child leaves the test process with its own limit.
    limit.rlim_cur = 32;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    auto moved = run_edition_app_data_move(request());
    return moved && *moved == DataMoveOutcome::Moved ? 0 : 1;
  });
  EXPECT_EQ(wait_status(child), 0);
  EXPECT_EQ(fingerprint(new_roaming()), fingerprint(legacy_roaming()));
}

TEST_F(DataMoveTest, RunsForTheUserThroughTheXdgFolders) {
  const fs::path home = sandbox_ / "home";
  fs::create_directories(home);
  testing::ScopedEnv home_env("HOME", home.c_str());
  testing::ScopedEnv data_env("XDG_DATA_HOME", (sandbox_ / "data").c_str());
  testing::ScopedEnv state_env("XDG_STATE_HOME", "relative/state");  // ignored: only absolute values count
  // Lies below the data folder, which serves as the roaming root. No legacy local folder is made.
  write_file(sandbox_ / "data/com.qvx.kestrane/kestrane.sqlite3", "db");

  RecordingMessageBox box;
  EXPECT_EQ(move_edition_app_data(kCurrent, box), 0);
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(read_file(sandbox_ / "data/com.qvx.halvane/kestrane.sqlite3"), "db");
  EXPECT_EQ(read_file(sandbox_ / "data/.com.qvx.halvane.migration-state"), "complete\n");
  // With the relative state folder ignored, the local root falls back to .local/state below the
  // home folder, and both the backups and the new local folder land there.
  EXPECT_TRUE(fs::is_directory(home / ".local/state/QVX-RF-data-backups"));
  EXPECT_TRUE(fs::is_directory(home / ".local/state/com.qvx.halvane"));
}

}  // namespace
}  // namespace kestrane::datamove
