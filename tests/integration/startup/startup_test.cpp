// The real program's start-up and shutdown, seen from outside: exit statuses, what reaches standard output and
// standard error, and the database file it leaves.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "program_process.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

constexpr char kPassword[] = "Initial-Admin-Pw-7f3c";

class StartupTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("kestrane-startup-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A headless environment: no display, data and caches under the test's own folder.
  std::map<std::string, std::string> environment(bool with_password) const {
    std::map<std::string, std::string> env{{"HOME", (root_ / "home").string()},
                                           {"XDG_DATA_HOME", (root_ / "data").string()},
                                           {"XDG_STATE_HOME", (root_ / "state").string()},
                                           {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                           {"PATH", "/usr/bin:/bin"}};
    if (with_password) env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = kPassword;
    return env;
  }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.qvx.halvane"; }
  std::filesystem::path legacy_dir() const { return root_ / "data" / "com.qvx.kestrane"; }
  std::filesystem::path state_file() const { return root_ / "data" / ".com.qvx.halvane.migration-state"; }
  std::filesystem::path backups_dir() const { return root_ / "state" / "QVX-RF-data-backups"; }

  // Every file and folder below the test's folder with the bytes of each file, to show that a run changed nothing.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      const std::string relative = std::filesystem::relative(entry.path(), root_).string();
      entries[relative] = entry.is_regular_file() ? read(entry.path()) : std::string("<dir>");
    }
    return entries;
  }

  // Starts the headless program, waits for its launch URL, stops it and expects a clean exit.
  void run_once(const std::map<std::string, std::string>& env) {
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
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
    std::filesystem::remove_all(root_ / "data");
    auto env = environment(/*with_password=*/true);
    c.prepare(*this, env);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    const auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    EXPECT_EQ(program.all_stdout(), "") << "no launch URL: the bridge never opened";
    const std::string err = program.all_stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
    EXPECT_NE(err.find(c.expected_in_line), std::string::npos) << err;
    EXPECT_EQ(err.find(kPassword), std::string::npos) << "the password must never be written";
  }
}

TEST_F(StartupTest, HeadlessPrintsTheLaunchUrlFirstAndExitsCleanlyOnAnExitSignal) {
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
    ProgramProcess program(kestrane_program(), {"--headless"}, environment(c.with_password));
    const auto line = program.read_stdout_line(30s);
    ASSERT_TRUE(line.has_value()) << program.all_stderr();
    EXPECT_TRUE(std::regex_match(*line, launch_url)) << *line;
    program.send_signal(c.signal);
    const auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "the exit request must end the program";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program.all_stdout(), *line + "\n") << "the launch URL is the only output";
    EXPECT_EQ(program.all_stderr(), "") << "with no service running the shutdown reports nothing";
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "kestrane.sqlite3"));
  }
}

TEST_F(StartupTest, WithoutADisplayThePlainProgramRunsHeadless) {
  ProgramProcess program(kestrane_program(), {}, environment(true));
  const auto line = program.read_stdout_line(30s);
  ASSERT_TRUE(line.has_value()) << program.all_stderr();
  EXPECT_TRUE(line->starts_with("http://127.0.0.1:")) << *line;
  program.send_signal(SIGTERM);
  ASSERT_EQ(program.wait_exit(30s), 0);
}

TEST_F(StartupTest, ADisplayThatCannotBeOpenedEndsWithStatus101BeforeTheDatabaseIsTouched) {
  auto env = environment(true);
  env["DISPLAY"] = ":987";  // no X server answers there
  ProgramProcess program(kestrane_program(), {}, env);
  ASSERT_EQ(program.wait_exit(30s), 101);
  EXPECT_EQ(program.all_stderr(), "Unable to open the display\n");
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(StartupTest, AnUnknownArgumentIsRefusedWithUsage) {
  ProgramProcess program(kestrane_program(), {"--frobnicate"}, environment(true));
  ASSERT_EQ(program.wait_exit(30s), 2);
  EXPECT_NE(program.all_stderr().find("usage: kestrane"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing starts on a wrong command line";
}

constexpr char kMoveStoppedLines[] =
    "QVX RF - Data migration\n\nQVX RF data migration was stopped.\n\nOld data and backups were preserved. No "
    "overwrite "
    "or merge was performed.\nClose the old application and inspect the migration state before continuing.\n\n";

TEST_F(StartupTest, TheLegacyEditionsDataIsMovedOnFirstStartAndTheDatabaseOpensFromTheNewPlace) {
  // A database made by a real run, then put where the earlier edition kept it.
  run_once(environment(true));
  if (HasFatalFailure()) return;
  std::filesystem::rename(data_dir(), legacy_dir());
  std::filesystem::remove(state_file());
  write(root_ / "state" / "com.qvx.kestrane" / "logs" / "today.log", "older edition's log");
  const std::string legacy_database = read(legacy_dir() / "kestrane.sqlite3");

  // Without the initial password a new database could not be created: starting proves the moved one was opened.
  run_once(environment(false));
  if (HasFatalFailure()) return;
  EXPECT_EQ(read(state_file()), "complete\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "kestrane.sqlite3"));
  EXPECT_EQ(read(root_ / "state" / "com.qvx.halvane" / "logs" / "today.log"), "older edition's log");
  EXPECT_EQ(read(legacy_dir() / "kestrane.sqlite3"), legacy_database) << "the legacy folder is only read";
  std::vector<std::filesystem::path> backups;
  for (const auto& entry : std::filesystem::directory_iterator(backups_dir())) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].filename().string().starts_with("com.qvx.halvane-"));
  EXPECT_EQ(read(backups[0] / "roaming" / "kestrane.sqlite3"), legacy_database);
  EXPECT_EQ(read(backups[0] / "local" / "logs" / "today.log"), "older edition's log");

  // The next start finds its own database and moves nothing again.
  run_once(environment(false));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups_dir()), {}), 1);
}

TEST_F(StartupTest, ARefusedMoveShowsItsMessageOnStandardErrorAndEndsWithStatus1ChangingNothing) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&, std::map<std::string, std::string>&)> prepare;
    std::string error;
  };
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
    std::filesystem::remove_all(root_ / "data");
    std::filesystem::remove_all(root_ / "state");
    std::filesystem::remove(root_ / "data-file");
    write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
    write(state_file(), "");
    std::filesystem::create_directories(root_ / "state");
    auto env = environment(true);
    c.prepare(*this, env);
    const auto before = tree();

    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    ASSERT_EQ(program.wait_exit(30s), 1);
    EXPECT_EQ(program.all_stderr(), kMoveStoppedLines + c.error + "\n");
    EXPECT_EQ(program.all_stdout(), "");
    EXPECT_EQ(tree(), before) << "no backup, no copy, no database";
  }
}

TEST_F(StartupTest, AnyEndToEndVariableSkipsTheMove) {
  write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
  auto env = environment(true);
  env["KESTRANE_E2E_RELEASE_SMOKE"] = "";
  ProgramProcess program(kestrane_program(), {"--headless"}, env);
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
  static constexpr char kNonce[] = "5f0c6c1e9a7b4d2e8c3f1a0b6d4e2c9a";

  std::filesystem::path temp() const { return root_ / "tmp"; }
  std::filesystem::path isolated() const { return temp() / "smoke"; }

  std::map<std::string, std::string> smoke_environment() const {
    auto env = environment(true);
    env["TMPDIR"] = temp().string();
    env["KESTRANE_E2E_APP_DATA_DIR"] = isolated().string();
    env["KESTRANE_E2E_RELEASE_SMOKE"] = "1";
    env["KESTRANE_E2E_RELEASE_SMOKE_NONCE"] = kNonce;
    return env;
  }
};

TEST_F(ReleaseSmokeStartupTest, TheSmokeVariablesSelectTheIsolatedDirectory) {
  write(isolated() / ".kestrane-e2e-release-smoke", kNonce);
  write(legacy_dir() / "kestrane.sqlite3", "older edition's database");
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
    write(isolated() / ".kestrane-fault-ui-preload.js", "(nonce) => { window.faultUiNonce = nonce; }");
    auto env = smoke_environment();
    env["KESTRANE_E2E_FAULT_UI_PRELOAD_NONCE"] = kNonce;
    c.prepare(*this, env);
    ProgramProcess program(kestrane_program(), {"--headless"}, env);
    ASSERT_EQ(program.wait_exit(30s), 101);
    EXPECT_EQ(program.all_stderr(), std::string("native Fault UI preload admission failed: ") + c.error + "\n");
    EXPECT_EQ(program.all_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists(isolated() / "kestrane.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "data"));
  }
}

}  // namespace
}  // namespace kestrane::testing
