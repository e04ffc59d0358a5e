// The real program's start-up and shutdown, seen from outside: exit statuses, what reaches standard output and
// standard error, and the database file it leaves.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "program_process.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty text, so where it matters that a file is there
// the tests check its existence or compare with content that is not empty.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed when the statement ends, and a program started next sees the full content.
void write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Used to create and sign in the administrator, and also searched for in standard error, where it
// must not appear.
constexpr char kPassword[] = "Initial-Admin-Pw-7f3c";

// Each test gets a folder of its own in which home, data, state and cache all lie. The members are
// public because the `prepare` functions in the case tables reach them through a reference to the
// fixture, which protected access would not allow.
class StartupTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id and the test's name keep test processes running side by side apart. What an
    // earlier process with the same id left behind is removed before the folder is made.
    root_ = std::filesystem::temp_directory_path() / ("kestrane-startup-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    // Only the home exists at first. The data and state folders are left out, so a test can tell
    // whether the program made them.
    std::filesystem::create_directories(root_ / "home");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A headless environment: no display, data and caches under the test's own folder.
  std::map<std::string, std::string> environment(bool with_password) const {
    // DISPLAY is left out on purpose: a plain start then falls back to headless, and the test that
    // wants a display adds the variable itself.
    std::map<std::string, std::string> env{{"HOME", (root_ / "home").string()},
                                           {"XDG_DATA_HOME", (root_ / "data").string()},
                                           {"XDG_STATE_HOME", (root_ / "state").string()},
                                           {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                           {"PATH", "/usr/bin:/bin"}};
    // Needed only where a database has to be created. Leaving it out lets a test prove that a
    // start used an existing one.
    if (with_password) env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = kPassword;
    return env;
  }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.qvx.halvane"; }
  std::filesystem::path legacy_dir() const { return root_ / "data" / "com.qvx.kestrane"; }
  // This file and the lock file lie beside the data folder, not inside it. They stay where they
  // are when the folder is renamed, and the program can write them before that folder exists.
  std::filesystem::path state_file() const { return root_ / "data" / ".com.qvx.halvane.migration-state"; }
  std::filesystem::path backups_dir() const { return root_ / "state" / "QVX-RF-data-backups"; }
  std::filesystem::path instance_lock_file() const { return root_ / "data" / ".com.qvx.halvane.lock"; }

  // Every file and folder below the test's folder with the bytes of each file, to show that a run changed nothing.
  std::map<std::string, std::string> tree() const {
    // Keys are paths relative to the test's folder, in sorted order, so two results compare equal
    // whatever order the file system lists entries in. Added, removed and altered files show;
    // permissions and time stamps do not.
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      const std::string relative = std::filesystem::relative(entry.path(), root_).string();
      entries[relative] = entry.is_regular_file() ? read(entry.path()) : std::string("<dir>");
    }
    return entries;
  }

  // The environment of a start that runs: the read API is kept off in the data folder it uses (the isolated one in
  // release smoke mode).
  std::map<std::string, std::string> running(std::map<std::string, std::string> env) const {
    // The environment comes back unchanged; what this adds is the file it writes, so it must be
    // called before the program starts. In the move test it writes for the first run, skips the
    // second, when only the legacy folder exists, and writes again for the third. Starts that are
    // expected to fail take the plain environment, since this call would create the data folder.
    const auto isolated = env.find("KESTRANE_E2E_APP_DATA_DIR");
    if (isolated != env.end()) {
      write_read_api_off(isolated->second);
    } else if (std::filesystem::exists(data_dir()) || !std::filesystem::exists(legacy_dir())) {
      // Where the earlier edition's data waits to be moved, the new folder must stay empty: its file comes along.
      write_read_api_off(data_dir());
    }
    return env;
  }

  // Starts the headless program, waits for its launch URL, stops it and expects a clean exit.
  void run_once(const std::map<std::string, std::string>& given) {
    // A failed assertion returns only from this helper, so a test that builds on the run has to
    // check HasFatalFailure() afterwards.
    const auto env = running(given);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    // The line shows that start-up is finished. A signal sent earlier could reach a program that
    // is not yet ready to end cleanly.
    const auto line = program.read_stdout_line(30s);
    ASSERT_TRUE(line.has_value()) << program.all_stderr();
    program.send_signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(30s), 0) << program.all_stderr();
    EXPECT_EQ(program.all_stderr(), "");
  }

  std::filesystem::path root_;
};

TEST_F(StartupTest, FatalSetupFailuresEndWithStatus101AndOneLineBeforeAnythingOpens) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&, std::map<std::string, std::string>&)> prepare;
    const char* expected_in_line;
  };
  // Each case fails for one reason only: the first has the password but a file of 4096 letters
  // that is no database, the second has no file and no password either.
  const std::vector<Case> cases = {
      {"corrupt database file",
       [](StartupTest& t, auto&) {
         std::filesystem::create_directories(t.data_dir());
         std::ofstream(t.data_dir() / "kestrane.sqlite3") << std::string(4096, 'x');
       },
       "file is not a database"},
      {"fresh database without an initial administrator password",
       [](StartupTest&, auto& env) { env.erase("KESTRANE_INITIAL_ADMIN_PASSWORD"); },
       "KESTRANE_INITIAL_ADMIN_PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the corrupt file of the first case would still be there, and the second would
    // not start on a fresh folder.
    std::filesystem::remove_all(root_ / "data");
    auto env = environment(/*with_password=*/true);
    c.prepare(*this, env);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    const auto status = program.wait_exit(30s);
    // A program that does not end in time gives no status, and the optional must hold one before
    // it is read below.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    EXPECT_EQ(program.all_stdout(), "") << "no launch URL: the bridge never opened";
    const std::string err = program.all_stderr();
    // One line end in the whole output means one line, ended properly. The checks below then look
    // at its start, at its cause and for the password.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
    EXPECT_NE(err.find(c.expected_in_line), std::string::npos) << err;
    EXPECT_EQ(err.find(kPassword), std::string::npos) << "the password must never be written";
  }
}

TEST_F(StartupTest, AFirstStartWithoutThePasswordLeavesTheHomeAsItWas) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> prepare;
  };
  // A password of blanks and a tab counts as none. In the last case the program has to find its
  // folders from HOME, which also lies inside the test's folder, so anything created there shows
  // in tree().
  const Case cases[] = {
      {"no password", [](auto& env) { env.erase("KESTRANE_INITIAL_ADMIN_PASSWORD"); }},
      {"a blank password", [](auto& env) { env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = " \t "; }},
      {"no password, no XDG folders named",
       [](auto& env) {
         env.erase("KESTRANE_INITIAL_ADMIN_PASSWORD");
         env.erase("XDG_DATA_HOME");
         env.erase("XDG_STATE_HOME");
         env.erase("XDG_CACHE_HOME");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment(/*with_password=*/true);
    c.prepare(env);
    // Taken after the case has prepared its environment and right before the start, so any
    // difference afterwards is the program's doing.
    const auto before = tree();
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    ASSERT_EQ(program.wait_exit(30s), 101) << program.all_stderr();
    const std::string err = program.all_stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("Failed to setup app: no initial administrator password was supplied")) << err;
    EXPECT_NE(err.find("KESTRANE_INITIAL_ADMIN_PASSWORD"), std::string::npos) << err;
    EXPECT_EQ(program.all_stdout(), "");
    EXPECT_EQ(tree(), before) << "no data folder, no database, no lock or move state file";
  }
  // The same home starts once the password is given.
  run_once(environment(true));
}

TEST_F(StartupTest, HeadlessPrintsTheLaunchUrlFirstAndExitsCleanlyOnAnExitSignal) {
  // The address must be loopback, the port may be any number, and the code must be at least 32
  // lower-case hexadecimal digits with nothing after it.
  const std::regex launch_url(R"(^http://127\.0\.0\.1:[0-9]+/launch\?code=[0-9a-f]{32,}$)");
  struct Case {
    const char* name;
    int signal;
    bool with_password;
  };
  // The first run creates the database; the later ones start on the existing file, without the password.
  const Case cases[] = {{"first start, SIGTERM", SIGTERM, true},
                        {"existing database, SIGINT", SIGINT, false},
                        {"existing database, SIGTERM", SIGTERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first run is given the password. The other two would end with status 101 if the
    // first had not left a usable database.
    ProgramProcess program(kestrane_program(), {"--headless"}, running(environment(c.with_password)));
    const auto line = program.read_stdout_line(30s);
    ASSERT_TRUE(line.has_value()) << program.all_stderr();
    EXPECT_TRUE(std::regex_match(*line, launch_url)) << *line;
    program.send_signal(c.signal);
    const auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "the exit request must end the program";
    EXPECT_EQ(*status, 0);
    // Compared after the exit, so it covers the program's whole output and not only what was there
    // when the URL arrived.
    EXPECT_EQ(program.all_stdout(), *line + "\n") << "the launch URL is the only output";
    EXPECT_EQ(program.all_stderr(), "") << "with no service running the shutdown reports nothing";
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "kestrane.sqlite3"));
  }
}

TEST_F(StartupTest, WithoutADisplayThePlainProgramRunsHeadless) {
  // No argument is given and the environment names no display, so the choice of headless is the
  // program's own.
  ProgramProcess program(kestrane_program(), {}, running(environment(true)));
  const auto line = program.read_stdout_line(30s);
  ASSERT_TRUE(line.has_value()) << program.all_stderr();
  EXPECT_TRUE(line->starts_with("http://127.0.0.1:")) << *line;
  program.send_signal(SIGTERM);
  ASSERT_EQ(program.wait_exit(30s), 0);
}

TEST_F(StartupTest, ADisplayThatCannotBeOpenedEndsWithStatus101BeforeTheDatabaseIsTouched) {
  // Uses the plain environment, because running() would create the data folder whose absence is
  // checked at the end.
  auto env = environment(true);
  env["DISPLAY"] = ":987";  // no X server answers there
  ProgramProcess program(kestrane_program(), {}, env);
  ASSERT_EQ(program.wait_exit(30s), 101);
  EXPECT_EQ(program.all_stderr(), "Unable to open the display\n");
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(StartupTest, AnUnknownArgumentIsRefusedWithUsage) {
  ProgramProcess program(kestrane_program(), {"--frobnicate"}, environment(true));
  // A wrong command line has a status of its own, apart from 101 for a failed set-up and 1 for a
  // refused move or a second start.
  ASSERT_EQ(program.wait_exit(30s), 2);
  EXPECT_NE(program.all_stderr().find("usage: kestrane"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing starts on a wrong command line";
}

// The part shared by all refused moves. The reason follows as the last line, so the expected
// output is this text, the case's error and a line end.
constexpr char kMoveStoppedLines[] =
    "QVX RF - Data migration\n\nQVX RF data migration was stopped.\n\nOld data and backups were preserved. No "
    "overwrite "
    "or merge was performed.\nClose the old application and inspect the migration state before continuing.\n\n";

TEST_F(StartupTest, TheLegacyEditionsDataIsMovedOnFirstStartAndTheDatabaseOpensFromTheNewPlace) {
  // A database made by a real run, then put where the earlier edition kept it.
  run_once(environment(true));
  if (HasFatalFailure()) return;
  // From here the home looks as the earlier edition left it: a database under the old name and no
  // folder under the new one.
  std::filesystem::rename(data_dir(), legacy_dir());
  // The rename above does not take this file along, as it lies beside the folder. Without it the
  // next start finds no record of a move.
  std::filesystem::remove(state_file());
  // The earlier edition kept its logs under the state root, a second folder that the move has to
  // bring over.
  write(root_ / "state" / "com.qvx.kestrane" / "logs" / "today.log", "older edition's log");
  const std::string legacy_database = read(legacy_dir() / "kestrane.sqlite3");

  // Without the initial password a new database could not be created: starting proves the moved one was opened.
  run_once(environment(false));
  if (HasFatalFailure()) return;
  // The state file ends as "complete"; one that says "pending" stops a start, as the test of
  // refused moves shows.
  EXPECT_EQ(read(state_file()), "complete\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "kestrane.sqlite3"));
  EXPECT_EQ(read(root_ / "state" / "com.qvx.halvane" / "logs" / "today.log"), "older edition's log");
  EXPECT_EQ(read(legacy_dir() / "kestrane.sqlite3"), legacy_database) << "the legacy folder is only read";
  std::vector<std::filesystem::path> backups;
  for (const auto& entry : std::filesystem::directory_iterator(backups_dir())) backups.push_back(entry.path());
  // Must hold before the first element is used. One backup is expected because only one start
  // moved anything.
  ASSERT_EQ(backups.size(), 1u);
  // Only the beginning of the name is compared; what follows the dash is left open.
  EXPECT_TRUE(backups[0].filename().string().starts_with("com.qvx.halvane-"));
  // The backup keeps the two sources apart: the data folder goes under "roaming", the state folder
  // with the logs under "local". Both are compared with the older content.
  EXPECT_EQ(read(backups[0] / "roaming" / "kestrane.sqlite3"), legacy_database);
  EXPECT_EQ(read(backups[0] / "local" / "logs" / "today.log"), "older edition's log");

  // The next start finds its own database and moves nothing again.
  run_once(environment(false));
  // A default-constructed directory iterator is the end position, so this counts the entries. A
  // second move would have added another backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups_dir()), {}), 1);
}

TEST_F(StartupTest, ARefusedMoveShowsItsMessageOnStandardErrorAndEndsWithStatus1ChangingNothing) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&, std::map<std::string, std::string>&)> prepare;
    std::string error;
  };
  // Each entry spoils one thing in a layout that could otherwise be moved. The write-ahead log is
  // named in capitals, so it must be recognised whatever its letter case. The errors are strings
  // and not literals because two of them end in a path of this test's folder.
  const Case cases[] = {
      {"new folder holds other data",
       [](StartupTest& t, auto&) { write(t.data_dir() / "notes.txt", "someone's notes"); },
       "Existing destination has data but no complete database; no overwrite or merge is allowed"},
      {"an earlier move stopped half way", [](StartupTest& t, auto&) { write(t.state_file(), "pending\n"); },
       "Incomplete or invalid migration; preserve backups and inspect " + state_file().string()},
      {"the older program left its write-ahead log",
       [](StartupTest& t, auto&) { write(t.legacy_dir() / "KESTRANE.SQLITE3-WAL", "log"); },
       "SQLite sidecar present; close the old application cleanly before migration"},
      {"the data root is a file",
       [](StartupTest& t, auto& env) {
         write(t.root_ / "data-file", "plain file");
         env["XDG_DATA_HOME"] = (t.root_ / "data-file").string();
       },
       "Expected a directory: " + (root_ / "data-file").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so what the previous one wrote is cleared before the layout is
    // built again.
    std::filesystem::remove_all(root_ / "data");
    std::filesystem::remove_all(root_ / "state");
    std::filesystem::remove(root_ / "data-file");
    write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
    // The state file, like the state folder made next, is part of the layout before the snapshot
    // is taken, so finding it afterwards does not count as a change. The second case overwrites it
    // with "pending".
    write(state_file(), "");
    std::filesystem::create_directories(root_ / "state");
    auto env = environment(true);
    c.prepare(*this, env);
    // Has to follow `prepare`, or the case's own files would look like changes made by the
    // program.
    const auto before = tree();

    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    // A refused move ends with status 1, while the set-up failures in the other tests end with
    // 101.
    ASSERT_EQ(program.wait_exit(30s), 1);
    EXPECT_EQ(program.all_stderr(), kMoveStoppedLines + c.error + "\n");
    EXPECT_EQ(program.all_stdout(), "");
    EXPECT_EQ(tree(), before) << "no backup, no copy, no database";
  }
}

TEST_F(StartupTest, AnyEndToEndVariableSkipsTheMove) {
  // Data that an ordinary start would try to move, so the missing state file at the end shows that
  // the move was skipped and not that there was nothing to do.
  write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
  auto env = environment(true);
  env["KESTRANE_E2E_RELEASE_SMOKE"] = "";
  ProgramProcess program(kestrane_program(), {"--headless"}, env);
  // The start still fails, but later and for another reason: the move is passed over, and the
  // set-up then refuses the incomplete smoke settings.
  ASSERT_EQ(program.wait_exit(30s), 101);
  EXPECT_EQ(program.all_stderr(),
            "Failed to setup app: release E2E app-data override requires the explicit smoke-test flag\n");
  EXPECT_FALSE(std::filesystem::exists(state_file())) << "the move did not even look";
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// Release smoke mode: the run works on an isolated directory below the temporary directory whose marker holds the
// nonce, and on nothing of the user's.
class ReleaseSmokeStartupTest : public StartupTest {
 public:
  // The same text goes into the marker file and into the environment, and the program compares the
  // two. It is 32 lower-case hexadecimal digits, the form the preload check accepts.
  static constexpr char kNonce[] = "5f0c6c1e9a7b4d2e8c3f1a0b6d4e2c9a";

  // TMPDIR points here in smoke_environment(), so isolated() lies below the temporary directory as
  // the program sees it, while the fixture still removes everything with its own folder.
  std::filesystem::path temp() const { return root_ / "tmp"; }
  std::filesystem::path isolated() const { return temp() / "smoke"; }

  std::map<std::string, std::string> smoke_environment() const {
    // The isolated folder starts without a database, so the initial password is needed here as
    // well.
    auto env = environment(true);
    env["TMPDIR"] = temp().string();
    env["KESTRANE_E2E_APP_DATA_DIR"] = isolated().string();
    env["KESTRANE_E2E_RELEASE_SMOKE"] = "1";
    env["KESTRANE_E2E_RELEASE_SMOKE_NONCE"] = kNonce;
    return env;
  }
};

TEST_F(ReleaseSmokeStartupTest, TheSmokeVariablesSelectTheIsolatedDirectory) {
  // The marker holds the nonce and nothing else; a line end after it would be refused, as the next
  // test shows.
  write(isolated() / ".kestrane-e2e-release-smoke", kNonce);
  write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
  // running() finds the isolated folder in the environment and writes its file there. Had it used
  // the normal data folder, the check below that this folder does not exist would fail.
  run_once(smoke_environment());
  EXPECT_TRUE(std::filesystem::is_regular_file(isolated() / "kestrane.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  EXPECT_FALSE(std::filesystem::exists(state_file())) << "no move in smoke mode";
}

TEST_F(ReleaseSmokeStartupTest, RefusedSmokeSettingsEndStartUpAsASetupFailure) {
  struct Case {
    const char* name;
    std::function<void(ReleaseSmokeStartupTest&, std::map<std::string, std::string>&)> prepare;
    const char* error;
  };
  // Each entry alters one part of a set-up that is otherwise accepted. A marker of nonce plus line
  // end does not match, so nothing is trimmed before comparing, and the temporary directory is not
  // counted as lying below itself.
  const Case cases[] = {
      {"flag other than 1", [](auto&, auto& env) { env["KESTRANE_E2E_RELEASE_SMOKE"] = "true"; },
       "release E2E app-data override requires the explicit smoke-test flag"},
      {"marker with a line end",
       [](ReleaseSmokeStartupTest& t, auto&) {
         write(t.isolated() / ".kestrane-e2e-release-smoke", std::string(kNonce) + "\n");
       },
       "release smoke app-data marker does not match the nonce"},
      {"the temporary directory itself",
       [](ReleaseSmokeStartupTest& t, auto& env) { env["KESTRANE_E2E_APP_DATA_DIR"] = t.temp().string(); },
       "release smoke app-data directory must be below the system temporary directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes whatever the case before changed or left, so each starts with a correct marker and
    // no database.
    std::filesystem::remove_all(temp());
    write(isolated() / ".kestrane-e2e-release-smoke", kNonce);
    auto env = smoke_environment();
    c.prepare(*this, env);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    ASSERT_EQ(program.wait_exit(30s), 101);
    EXPECT_EQ(program.all_stderr(), std::string("Failed to setup app: ") + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(isolated() / "kestrane.sqlite3"));
  }
}

// A requested fault-UI preload is admitted first of all; a refusal ends the program before anything is touched.
TEST_F(ReleaseSmokeStartupTest, ARefusedPreloadEndsWithStatus101BeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::function<void(ReleaseSmokeStartupTest&, std::map<std::string, std::string>&)> prepare;
    const char* error;
  };
  // The first case replaces the whole environment, so that only the preload nonce is left of the
  // smoke variables. The second changes both nonces alike: they still match each other and fail
  // only for their form. Of the two wrong markers, one has the right length with other content,
  // the other is 33 characters long instead of 32. The last case alters nothing and gets as far as
  // the script's content.
  const Case cases[] = {
      {"only the preload nonce",
       [](ReleaseSmokeStartupTest& t, auto& env) {
         env = t.environment(true);
         env["KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE"] = kNonce;
       },
       "Native preload requires the matching release smoke handshake"},
      {"upper-case nonce",
       [](auto&, auto& env) {
         env["KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE"] = "5F0C6C1E9A7B4D2E8C3F1A0B6D4E2C9A";
         env["KESTRANE_E2E_RELEASE_SMOKE_NONCE"] = "5F0C6C1E9A7B4D2E8C3F1A0B6D4E2C9A";
       },
       "Native preload requires a canonical nonce"},
      {"marker of another run",
       [](ReleaseSmokeStartupTest& t, auto&) {
         write(t.isolated() / ".kestrane-e2e-release-smoke", "00000000000000000000000000000000");
       },
       "Native preload marker does not match the nonce"},
      {"marker with a line end",
       [](ReleaseSmokeStartupTest& t, auto&) {
         write(t.isolated() / ".kestrane-e2e-release-smoke", std::string(kNonce) + "\n");
       },
       "Native preload marker length does not match the nonce"},
      {"a script this build does not admit", [](auto&, auto&) {}, "Native preload fixed content digest mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "data");
    std::filesystem::remove_all(temp());
    write(isolated() / ".kestrane-e2e-release-smoke", kNonce);
    // The nonce and the marker are right here, so the digest of this script is all that is left to
    // refuse.
    write(isolated() / ".kestrane-fault-ui-preload.js", "(nonce) => { window.faultUiNonce = nonce; }");
    auto env = smoke_environment();
    env["KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE"] = kNonce;
    // Runs after the full set-up, so a case can overwrite any variable or file, the preload nonce
    // included.
    c.prepare(*this, env);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    ASSERT_EQ(program.wait_exit(30s), 101);
    // The line begins differently from "Failed to setup app: ", which tells this early check from
    // a failure of the set-up itself.
    EXPECT_EQ(program.all_stderr(), std::string("native Fault UI preload admission failed: ") + c.error + "\n");
    EXPECT_EQ(program.all_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists(isolated() / "kestrane.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
  }
}

// One program per data folder: a second start on the same data is refused before it opens or changes anything.
TEST_F(StartupTest, ASecondStartOnTheSameDataIsRefusedWithStatus1WhileTheFirstGoesOn) {
  ProgramProcess first(kestrane_program(), {"--headless"}, running(environment(true)));
  // The second start must wait for this line: before it, the first program may not have taken the
  // lock yet.
  const auto url = first.read_stdout_line(30s);
  ASSERT_TRUE(url.has_value()) << first.all_stderr();
  EXPECT_TRUE(std::filesystem::is_regular_file(instance_lock_file()));
  // Taken while the first program runs, so it holds the lock file and the database files as they
  // are in use, and the refused starts must leave those alone too.
  const auto before = tree();

  // Headless, and the plain program that falls back to headless here.
  for (const auto& args : {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "plain" : "headless");
    // Started on the plain environment, because running() would write into the data folder the
    // first program is using.
    ProgramProcess second(kestrane_program(), args, environment(false));
    ASSERT_EQ(second.wait_exit(30s), 1) << second.all_stderr();
    EXPECT_EQ(second.all_stderr(), "QVX RF is already running on the data in " + data_dir().string() + "\n");
    EXPECT_EQ(second.all_stdout(), "") << "no bridge, no launch URL";
  }
  EXPECT_EQ(tree(), before) << "the refused starts changed nothing, the database included";

  // The first program still answers, on its own database.
  const Launch launch = open_launch_url(*url);
  // Checked before the page is made, which needs a session to talk to the program.
  ASSERT_FALSE(launch.cookie.empty());
  {
    // The page lives in a block of its own so that it is closed and gone before the program is
    // told to stop.
    BridgePage page(launch);
    const std::string token = page.sign_in("admin", kPassword);
    EXPECT_TRUE(page.invoke("list_users", {{"sessionToken", token}}).contains("ok"));
    page.close();
  }
  first.send_signal(SIGTERM);
  ASSERT_EQ(first.wait_exit(30s), 0) << first.all_stderr();
  EXPECT_EQ(first.all_stderr(), "");
  EXPECT_FALSE(std::filesystem::exists(instance_lock_file())) << "a clean exit removes the lock file";
}

TEST_F(StartupTest, ALockFileLeftByAKilledProgramNeverBlocksTheNextStart) {
  {
    ProgramProcess first(kestrane_program(), {"--headless"}, running(environment(true)));
    ASSERT_TRUE(first.read_stdout_line(30s).has_value()) << first.all_stderr();
    // SIGKILL cannot be caught, so the program gets no chance to clean up. The exit is reported as
    // 128 plus the signal number, 137.
    first.send_signal(SIGKILL);
    ASSERT_EQ(first.wait_exit(30s), 128 + SIGKILL);
  }
  // The next start succeeds although this file is there, so it cannot be the file's mere presence
  // that refuses a second program.
  ASSERT_TRUE(std::filesystem::exists(instance_lock_file())) << "nobody removed it";
  run_once(environment(false));
}

// A commit is answered only once it is in the write-ahead log on the disk: a program killed right after it leaves
// the log beside the file, the next start reads the change from it, and a clean exit folds the log into the file
// and removes it and its index.
TEST_F(StartupTest, AChangeCommittedBeforeAKillIsThereAtTheNextStart) {
  // SQLite names these two after the database file, with "-wal" for the log and "-shm" for its
  // index.
  const std::filesystem::path log = data_dir() / "kestrane.sqlite3-wal";
  const std::filesystem::path index = data_dir() / "kestrane.sqlite3-shm";
  {
    ProgramProcess first(kestrane_program(), {"--headless"}, running(environment(true)));
    const auto url = first.read_stdout_line(30s);
    ASSERT_TRUE(url.has_value()) << first.all_stderr();
    BridgePage page(open_launch_url(*url));
    const std::string token = page.sign_in("admin", kPassword);
    const nlohmann::json saved = page.invoke("save_user", {{"sessionToken", token},
                                                           {"input",
                                                            {{"id", nullptr},
                                                             {"username", "kept-after-kill"},
                                                             {"display_name", "Line 4"},
                                                             {"permission", "[C]"},
                                                             {"password", "Operator-Pw-7c21"}}}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // Sent as soon as the save is answered, with no exit in between that could have folded the log
    // into the database file.
    first.send_signal(SIGKILL);
    ASSERT_EQ(first.wait_exit(30s), 128 + SIGKILL);
  }
  // SQLite removes both files when the last connection closes cleanly, so finding them shows that
  // the kill prevented such a close and that the next start really has a log to read.
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_TRUE(std::filesystem::exists(index));

  ProgramProcess second(kestrane_program(), {"--headless"}, running(environment(false)));
  const auto url = second.read_stdout_line(30s);
  ASSERT_TRUE(url.has_value()) << second.all_stderr();
  {
    BridgePage page(open_launch_url(*url));
    const std::string token = page.sign_in("admin", kPassword);
    const nlohmann::json users = page.invoke("list_users", {{"sessionToken", token}});
    // The name is searched for with its quotes, so it only matches as a complete JSON string and
    // not as part of a longer one.
    EXPECT_NE(users.dump().find("\"kept-after-kill\""), std::string::npos) << users.dump();
    page.close();
  }
  second.send_signal(SIGTERM);
  ASSERT_EQ(second.wait_exit(30s), 0) << second.all_stderr();
  // Can only be checked after the exit, since both files are in use while the program runs.
  EXPECT_FALSE(std::filesystem::exists(log)) << "a clean exit folds the log into the file";
  EXPECT_FALSE(std::filesystem::exists(index));
}

// Data that cannot be written. Permission bits stop an ordinary user; root passes them, so as root the program
// runs in a mount namespace of its own (`unshare --mount`) in which the folder or the file is a read-only bind
// mount, the host's mounts untouched. The database file is always a mount of its own there, so that the folder
// can be made read-only while the file stays writable: the case SQLite does not notice when it opens the file.
class ReadOnlyDataTest : public StartupTest {
 public:
  void SetUp() override {
    StartupTest::SetUp();
    // An ordinary user needs no mounts: start() then takes the write permission away, and
    // `use_mounts_` stays false.
    if (::geteuid() != 0) return;
    use_mounts_ = true;
    // Tries a bind mount of the test's folder onto itself. With `sh -c` the argument after the
    // script becomes "$0", so the path needs no quoting inside the script. The mount disappears
    // with the namespace when the probe ends.
    ProgramProcess probe("/usr/bin/unshare", {"--mount", "/bin/sh", "-c", "mount --bind \"$0\" \"$0\"", root_.string()},
                         {{"PATH", "/usr/bin:/bin"}});
    if (probe.wait_exit(30s) != 0) {
      // Skipping in SetUp leaves out the test body, while TearDown still runs.
      GTEST_SKIP() << "running as root, whom permission bits do not stop, and no private read-only mount can be made "
                      "here (unshare --mount with mount --bind failed: "
                   << probe.all_stderr() << ")";
    }
  }
  void TearDown() override {
    // Permission bits set for an ordinary user would keep the folder from being removed.
    std::error_code ignored;
    // The variant with an error code is used because some tests end without a data folder or
    // database, and a missing path must not throw here.
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::permissions(database(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                 ignored);
    StartupTest::TearDown();
  }

  std::filesystem::path database() const { return data_dir() / "kestrane.sqlite3"; }

  // Starts the headless program on the existing database with the folder and the file read-only as asked.
  std::unique_ptr<ProgramProcess> start(bool folder_read_only, bool file_read_only) {
    // The environment has no password and running() is not called, so the database, and the file
    // that keeps the read API off, must come from an earlier run_once().
    if (!use_mounts_) {
      namespace fs = std::filesystem;
      // Without write permission on the folder no file can be created in it, while an existing
      // database file stays writable through its own permission.
      if (folder_read_only) fs::permissions(data_dir(), fs::perms::owner_write, fs::perm_options::remove);
      if (file_read_only) fs::permissions(database(), fs::perms::owner_write, fs::perm_options::remove);
      return std::make_unique<ProgramProcess>(kestrane_program(), std::vector<std::string>{"--headless"},
                                              environment(false));
    }
    // A second name of the database file outside the folder, mounted over the file after the folder's own mount.
    const std::filesystem::path link = root_ / "database-link";
    // start() is called once for each case, and creating a hard link fails when the name already
    // exists.
    std::filesystem::remove(link);
    // A hard link is the same file under another name, so what the program reads or writes through
    // the mount is the real database.
    std::filesystem::create_hard_link(database(), link);
    const std::string folder = data_dir().string();
    const std::string file = database().string();
    // The folder has to be mounted first: mounted afterwards, it would cover the file's own mount.
    // As two mounts they can be made read-only separately, which the remounts below do as asked.
    std::string script =
        "mount --bind '" + folder + "' '" + folder + "' && mount --bind '" + link.string() + "' '" + file + "'";
    if (file_read_only) script += " && mount -o remount,bind,ro '" + file + "'";
    if (folder_read_only) script += " && mount -o remount,bind,ro '" + folder + "'";
    // The commands are joined with && so that a failed mount never leads to a start on writable
    // data. With exec the program takes the place of the shell, so signals reach it directly and
    // the exit status is its own. "$0" is the program's path, passed after the script.
    script += " && exec \"$0\" --headless";
    return std::make_unique<ProgramProcess>(
        "/usr/bin/unshare", std::vector<std::string>{"--mount", "/bin/sh", "-c", script, kestrane_program().string()},
        environment(false));
  }

  // Starts the headless program with `env` while `folder` (which exists) is read-only.
  std::unique_ptr<ProgramProcess> start_under_read_only(const std::filesystem::path& folder,
                                                        const std::map<std::string, std::string>& env) {
    // Unlike start(), this restricts any existing folder, such as a parent of the data folder, and
    // needs no database to exist.
    if (!use_mounts_) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
      return std::make_unique<ProgramProcess>(kestrane_program(), std::vector<std::string>{"--headless"}, env);
    }
    // A single mount is enough, since everything below the folder becomes read-only with it.
    const std::string script = "mount --bind '" + folder.string() + "' '" + folder.string() +
                               "' && mount -o remount,bind,ro '" + folder.string() + "' && exec \"$0\" --headless";
    return std::make_unique<ProgramProcess>(
        "/usr/bin/unshare", std::vector<std::string>{"--mount", "/bin/sh", "-c", script, kestrane_program().string()},
        env);
  }

  // Another program's transaction on the running program's database, holding the file's write lock until it is
  // dropped. With the write-ahead log, a read-only folder no longer stops a write (the log and its index are open
  // already), but a write lock held elsewhere does: the program's write waits out its busy timeout and fails.
  class WriteLockHolder {
   public:
    explicit WriteLockHolder(const std::filesystem::path& file) {
      // Constructors cannot use ASSERT, which returns from the function, so failures are recorded
      // without ending the test.
      EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would hold no lock until its
      // first statement.
      EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    ~WriteLockHolder() {
      // Nothing was written, so the rollback only gives the lock back.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close_v2(db_);
    }
    // A copy would roll back and close the same connection a second time.
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

   private:
    sqlite3* db_ = nullptr;
  };

  // Undoes what start() took away, for use between two cases of one test. With mounts the
  // permissions were never reduced, so nothing changes. Unlike TearDown it throws if a path is
  // missing.
  void make_writable_again() {
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::permissions(database(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }

 private:
  // Set in SetUp when running as root; both start functions choose between permission bits and
  // mounts by it.
  bool use_mounts_ = false;
};

TEST_F(ReadOnlyDataTest, DataThatCannotBeWrittenIsRefusedAtStartWithStatus101AndItsCause) {
  run_once(environment(true));
  if (HasFatalFailure()) return;
  // Read after a clean exit, when the log has been folded into the file, so these bytes are the
  // complete database and can be compared after each refused start.
  const std::string stored = read(database());
  struct Case {
    const char* name;
    bool folder_read_only;
    bool file_read_only;
    std::string line_start;
  };
  // One of the two is read-only in each case, and the beginning of the line must name that one:
  // the folder in the first, the file in the second.
  const Case cases[] = {
      {"read-only folder, writable database", true, false,
       "Failed to setup app: the application data directory " + data_dir().string() + " cannot be written: "},
      {"writable folder, read-only database", false, true,
       "Failed to setup app: the database " + database().string() + " cannot be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start(c.folder_read_only, c.file_read_only);
    ASSERT_EQ(program->wait_exit(30s), 101) << program->all_stderr();
    const std::string err = program->all_stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with(c.line_start)) << err;
    // The added 1 stands for the line end, so the output must hold at least one more character
    // than the prefix and its line end, which is the cause.
    EXPECT_GT(err.size(), c.line_start.size() + 1) << "the cause follows: " << err;
    EXPECT_EQ(program->all_stdout(), "");
    EXPECT_EQ(read(database()), stored);
    // Comes after the program has ended and before the next case, which must start with only its
    // own restriction in force.
    make_writable_again();
  }
  // The lock file lies one level above the data folder, and that level stays writable in both
  // cases, so the refused program was able to remove it.
  EXPECT_FALSE(std::filesystem::exists(instance_lock_file())) << "the refused starts removed their lock file";
}

TEST_F(ReadOnlyDataTest, AParentThatCannotBeWrittenIsRefusedWithStatus101NamingTheFolder) {
  struct Case {
    const char* name;
    std::filesystem::path read_only;  // made before the start, read-only during it
    bool xdg_folders;                 // else the data lives below HOME/.local
  };
  // In the first case the data root itself cannot take a new folder. In the second the data would
  // go below the home, so the folder that stops it is several levels above the one the program
  // wants to create.
  const Case cases[] = {
      {"the data home exists read-only", root_ / "data", true},
      {"the home folder is read-only", root_ / "home", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the data root for the first case; the home is there from SetUp, and an existing folder
    // is no error.
    std::filesystem::create_directories(c.read_only);
    auto env = environment(true);
    if (!c.xdg_folders) {
      env.erase("XDG_DATA_HOME");
      env.erase("XDG_STATE_HOME");
      env.erase("XDG_CACHE_HOME");
    }
    const auto before = tree();
    auto program = start_under_read_only(c.read_only, env);
    ASSERT_EQ(program->wait_exit(30s), 101) << program->all_stderr();
    const std::string err = program->all_stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("Failed to setup app: the application data directory ")) << err;
    // The message names two folders: the data folder that was wanted and the existing parent that
    // could not be written, which is the one to put right.
    EXPECT_NE(err.find("the folder " + c.read_only.string() + " cannot be written: "), std::string::npos) << err;
    EXPECT_EQ(program->all_stdout(), "");
    // TearDown gives permissions back only to the data folder and the database, so these parents
    // get theirs back here, before the next case and the final removal.
    std::filesystem::permissions(c.read_only, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(ReadOnlyDataTest, AWriteThatFailsWhileRunningLogsItsUnderlyingErrorOnStandardError) {
  run_once(environment(true));
  if (HasFatalFailure()) return;
  // Nothing is read-only in this test; the failure comes from the lock taken below. Where mounts
  // are used they show the same files, so a lock taken from outside holds for the program too.
  auto program = start(false, false);
  const auto url = program->read_stdout_line(30s);
  ASSERT_TRUE(url.has_value()) << program->all_stderr();
  const Launch launch = open_launch_url(*url);
  ASSERT_FALSE(launch.cookie.empty());
  constexpr char kNewPassword[] = "Operator-Pw-51e9";
  {
    BridgePage page(launch);
    // The sign-in comes before the lock is taken, so that save_user is the request that meets it.
    const std::string token = page.sign_in("admin", kPassword);
    // Lives until the end of this block, so the lock is gone again before the program is asked to
    // stop.
    const WriteLockHolder elsewhere(database());
    if (HasFatalFailure()) return;
    const nlohmann::json answer = page.invoke("save_user", {{"sessionToken", token},
                                                            {"input",
                                                             {{"id", nullptr},
                                                              {"username", "operator"},
                                                              {"display_name", "Line 3"},
                                                              {"permission", "[C]"},
                                                              {"password", kNewPassword}}}});
    // The page gets a general message marked as retryable, with nothing in it about the lock.
    EXPECT_EQ(
        answer.dump(),
        R"({"error":{"code":"user_management_unavailable","message":"使用者管理服務暫時無法使用。","retryable":true}})");
    page.close();
  }
  program->send_signal(SIGTERM);
  ASSERT_EQ(program->wait_exit(30s), 0) << program->all_stderr();
  const std::string err = program->all_stderr();
  // Looks for one complete line, at the start of the output or after a line end: something in
  // brackets, the level, the code the page was given, and at least one character of cause after
  // the colon.
  EXPECT_TRUE(
      std::regex_search(err, std::regex(R"((^|\n)\[[^\n]*\] \[warning\] user_management_unavailable: [^\n]+\n)")))
      << "the page is told only that the service is unavailable; the log says why: " << err;
  // The failed request carried this password and the sign-in the other, and neither may end up in
  // the log.
  EXPECT_EQ(err.find(kNewPassword), std::string::npos);
  EXPECT_EQ(err.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace kestrane::testing
