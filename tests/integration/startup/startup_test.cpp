// The real program's start-up and shutdown, seen from outside: exit statuses, what reaches standard output and
// standard error, and the database file it leaves.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "program_process.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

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
                                           {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                           {"PATH", "/usr/bin:/bin"}};
    if (with_password) env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = kPassword;
    return env;
  }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.qvx.halvane"; }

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
      {"data directory cannot be created",
       [](StartupTest& t, auto& env) {
         std::ofstream(t.root_ / "not-a-folder") << "plain file";
         env["XDG_DATA_HOME"] = (t.root_ / "not-a-folder").string();
       },
       "not-a-folder"},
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

}  // namespace
}  // namespace kestrane::testing
