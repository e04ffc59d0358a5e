// `format_system_date_times` through the real dispatcher and its worker pool: argument reading, the answers and
// the plain-text failures, in a fixed locale and zone; and in the real environment of a child process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/registration.h"
#include "commands/system_date_time.h"
#include "db/connection.h"
#include "settings/icu_date_time_formatter.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using base::Json;

constexpr const char* kCommand = "format_system_date_times";
// In Berlin's winter time this is 23:29:28 on the same day; the .705 is dropped, not rounded up to
// 29.
constexpr std::int64_t kDecember = 1'796'250'568'705;  // 2026-12-02T22:29:28.705Z

// Registers just the date and time command and fixes its formatter to de_DE and Europe/Berlin, so
// that the answers do not depend on the locale and zone of the machine running the test.
class FormatSystemDateTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::CommandRegistry registry;
    commands::register_system_date_time_commands(registry, [] {
      return settings::make_icu_date_time_formatter({"de_DE", "Europe/Berlin"});
    });
    dispatcher_ = std::make_unique<app::Dispatcher>(std::move(registry), close_confirmation_);
    dispatcher_->install_state(app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/unused.db"));
  }

  // Turns the callback interface into a plain call: the reply fulfils a promise and the test
  // thread waits on its future. The callback refers to the local promise, so it must run before
  // this returns, and once only, since a second set_value throws.
  app::CommandResult call(Json args) {
    std::promise<app::CommandResult> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch_command(
        {"main", kCommand, std::move(args), [&](app::CommandResult r) { answer.set_value(std::move(r)); }, {}}));
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  app::CloseConfirmation close_confirmation_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(FormatSystemDateTimesTest, ObjectAndArrayFormsWithoutASession) {
  struct Case {
    Json values;
    const char* answer;
  };
  // A value is an object or an array of timestamp and optional utc flag; without the flag the
  // local zone applies. 0 is 01:00:00 in Berlin, and -1 ms falls into the second before, 00:59:59,
  // rather than being cut towards zero. The 1601 date is the lowest accepted: the failure test
  // refuses one millisecond less. The last case shows that answers keep the request's order and
  // its repeats.
  const Case cases[] = {
      {Json::array(), "[]"},
      {Json::parse(R"([{"timestamp_ms":0}])"), R"([{"date":"01.01.1970","time":"01:00:00"}])"},
      {Json::parse(R"([[0]])"), R"([{"date":"01.01.1970","time":"01:00:00"}])"},
      {Json::parse(R"([{"utc":true,"timestamp_ms":0}])"), R"([{"date":"01.01.1970","time":"00:00:00"}])"},
      {Json::parse(R"([[0,true]])"), R"([{"date":"01.01.1970","time":"00:00:00"}])"},
      {Json::parse(R"([{"timestamp_ms":-1,"utc":false}])"), R"([{"date":"01.01.1970","time":"00:59:59"}])"},
      {Json::parse(R"([[-1,true]])"), R"([{"date":"31.12.1969","time":"23:59:59"}])"},
      {Json::parse(R"([[-11644473600000,true]])"), R"([{"date":"01.01.1601","time":"00:00:00"}])"},
      {Json{Json::array({kDecember}), Json::array({0, true}), Json::array({kDecember})},
       R"([{"date":"02.12.2026","time":"23:29:28"},{"date":"01.01.1970","time":"00:00:00"},)"
       R"({"date":"02.12.2026","time":"23:29:28"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.dump());
    const auto answer = call({{"values", c.values}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump(), c.answer);
  }
  // A session token is neither needed nor looked at.
  EXPECT_TRUE(call({{"values", Json::array()}, {"sessionToken", 5}}).has_value());
}

TEST_F(FormatSystemDateTimesTest, FailuresAreWholePlainTexts) {
  // Exactly 4096 values still pass. The last stands for 4095 seconds, which is 1 h 8 min 15 s
  // after midnight UTC. One more value, added below, turns the whole request away.
  Json at_limit = Json::array();
  for (int i = 0; i < 4096; ++i) at_limit.push_back(Json::array({i * 1000, true}));
  const auto formatted = call({{"values", at_limit}});
  ASSERT_TRUE(formatted.has_value()) << formatted.error().dump();
  ASSERT_EQ(formatted->size(), 4096u);
  EXPECT_EQ(formatted->back().dump(), R"({"date":"01.01.1970","time":"01:08:15"})");

  Json over_limit = at_limit;
  over_limit.push_back(Json::array({0}));
  struct Case {
    Json values;
    const char* text;
  };
  // One bad value among good ones fails the request with no partial answer. -11644473600001 is 1
  // ms before 1601, 253402300800000 is the first millisecond of the year 10000, and the last case
  // is the smallest 64-bit integer, where arithmetic could overflow ahead of a range check.
  const Case cases[] = {
      {over_limit, "Date/time formatting is limited to 4096 values per request"},
      {Json::parse(R"([[0],[1],[-11644473600001],[2]])"), "Date/time is outside the supported Windows range"},
      {Json::parse(R"([{"timestamp_ms":253402300800000,"utc":true}])"),
       "Date/time is outside the supported Windows range"},
      {Json::parse(R"([[-9223372036854775808]])"), "Date/time is outside the supported Windows range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto answer = call({{"values", c.values}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), Json(c.text));
  }
}

// These errors arise while the arguments are read, so they carry a prefix naming argument and
// command, unlike the bare texts of the command's own checks. 9223372036854775808 is one above the
// largest i64.
TEST_F(FormatSystemDateTimesTest, ArgumentsOfAnotherShapeAreRefusedBeforeTheBody) {
  const std::string prefix = "invalid args `values` for command `format_system_date_times`: ";
  struct Case {
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {Json::object(), "command format_system_date_times missing required key values"},
      {{{"values", {{"timestamp_ms", 0}}}}, "invalid type: map, expected a sequence"},
      {{{"values", Json::array({5})}}, "invalid type: integer `5`, expected struct SystemDateTimeRequest"},
      {{{"values", Json::array({Json::object()})}}, "missing field `timestamp_ms`"},
      {{{"values", Json::parse(R"([{"utc":true}])")}}, "missing field `timestamp_ms`"},
      {{{"values", Json::parse(R"([{"timestamp_ms":0,"utc":true,"zone":"UTC"}])")}},
       "unknown field `zone`, expected `timestamp_ms` or `utc`"},
      {{{"values", Json::parse(R"([[]])")}}, "invalid length 0, expected struct SystemDateTimeRequest with 2 elements"},
      {{{"values", Json::parse(R"([[0,true,1]])")}}, "invalid length 3, expected fewer elements in array"},
      {{{"values", Json::parse(R"([["0"]])")}}, "invalid type: string \"0\", expected i64"},
      {{{"values", Json::parse(R"([{"timestamp_ms":1.5}])")}}, "invalid type: floating point `1.5`, expected i64"},
      {{{"values", Json::parse(R"([{"timestamp_ms":9223372036854775808}])")}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"values", Json::parse(R"([{"timestamp_ms":0,"utc":null}])")}}, "invalid type: null, expected a boolean"},
      {{{"values", Json::parse(R"([[0,"yes"]])")}}, "invalid type: string \"yes\", expected a boolean"},
      // The first bad value is reported even behind more than 4096 good ones.
      {{{"values",
         [] {
           // 4097 good values already exceed the limit of 4096, yet the empty array behind them is
           // what gets reported: all values are read before their number is checked.
           Json values(4097, Json::array({0}));
           values.push_back(Json::array());
           return values;
         }()}},
       "invalid length 0, expected struct SystemDateTimeRequest with 2 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto answer = call(c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), Json(prefix + c.message));
  }
}

// Runs the probe with exactly `environment` and answers its one output line.
std::string run_probe(const std::vector<std::string>& environment, const std::string& args) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> envp;
  // The pointers refer into environment, which outlives the spawn, and the list must end with a
  // null pointer. Nothing of the test's own environment is added, so a variable left out is really
  // unset in the child.
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string program = KESTRANE_DATE_TIME_PROBE;
  char* argv[] = {program.data(), const_cast<char*>(args.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent has closed its own write end by now; with it open, the read loop would never see
  // the end of the output. Reading before waitpid also keeps a child with much output from
  // blocking on a full pipe.
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The probe exits with 0 for an error answer too. Any other end means wrong usage, no answer
    // in time or a crash, and the mark makes the comparison fail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += " [probe failed]";
  } else {
    output = "spawn failed";
  }
  ::close(out[0]);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(FormatSystemDateTimesHostTest, TheProcessEnvironmentChoosesLocaleAndZone) {
  const std::string args = R"({"values":[[1796250568705]]})";
  struct Case {
    std::vector<std::string> environment;
    const char* answer;
  };
  // LC_ALL wins over LC_TIME, and LC_TIME over LANG. The zone may be a name, a name after a colon,
  // a path into the zone database, or empty for UTC. Taipei is 8 hours ahead, so 22:29:28 becomes
  // 6:29:28 on the 3rd; New York, 5 behind, gives 5:29:28 PM. The strings with U+202F, the narrow
  // space before PM, are not raw because a raw string would not expand the escape.
  const Case cases[] = {
      {{"LC_TIME=de_DE.UTF-8", "LANG=zh_TW.UTF-8", "TZ=Europe/Berlin"},
       R"(ok [{"date":"02.12.2026","time":"23:29:28"}])"},
      {{"LC_ALL=zh_TW.UTF-8", "LC_TIME=de_DE.UTF-8", "TZ=:Asia/Taipei"},
       R"(ok [{"date":"2026/12/3","time":"清晨6:29:28"}])"},
      {{"LANG=en_US.UTF-8", "TZ=/usr/share/zoneinfo/America/New_York"},
       "ok [{\"date\":\"12/2/2026\",\"time\":\"5:29:28\u202FPM\"}]"},
      {{"LANG=C", "TZ="}, "ok [{\"date\":\"12/2/2026\",\"time\":\"10:29:28\u202FPM\"}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.front());
    EXPECT_EQ(run_probe(c.environment, args), c.answer);
  }
}

// The fixture registers the command by hand, while the probe uses the full registry, so this shows
// that the command is in it.
TEST(FormatSystemDateTimesHostTest, TheBuiltRegistryHasTheCommand) {
  EXPECT_EQ(run_probe({"LANG=de_DE.UTF-8", "TZ=UTC"}, R"({"values":[[0,true],{"timestamp_ms":0}]})"),
            R"(ok [{"date":"01.01.1970","time":"00:00:00"},{"date":"01.01.1970","time":"00:00:00"}])");
  EXPECT_EQ(run_probe({"LANG=de_DE.UTF-8"}, R"({"values":[[253402300800000]]})"),
            R"(error "Date/time is outside the supported Windows range")");
}

}  // namespace
}  // namespace kestrane
