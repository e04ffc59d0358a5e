// Password guessing against the real headless program over its loopback bridge: a flood of guesses for one name
// neither stalls other commands nor piles up, guesses of a page that went away are dropped, and failures for many
// other names do not wipe out the delay that one name has earned.
//
// The cheap command measured meanwhile is `format_system_date_times` with an empty list: it takes no session and no
// lock and runs on the same worker pool as every command body (`get_app_status` is not meant to be reachable from
// the page, so it is not used here).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace bridge_client;
using Clock = std::chrono::steady_clock;

// The error code of an answer, "ok" for a success, or the whole answer when it is neither.
std::string code_of(const Json& answer) {
  if (answer.contains("ok")) return "ok";
  if (answer.contains("error") && answer["error"].is_object()) return answer["error"].value("code", "");
  return answer.dump();
}

Json wrong_guess(const std::string& name) {
  return {{"input", {{"username", name}, {"password", "not-the-password"}}}};
}

// The headless program with one open page, a client of that page, and six failures for "admin": from then on each
// attempt of that name waits 2 s after the previous failure.
class LoginFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.started());
    for (int i = 0; i < 6; ++i) ASSERT_EQ(code_of(guess("admin")), "invalid_credentials");
  }

  Json guess(const std::string& name) { return probe.invoke("login_user", wrong_guess(name), page.document()); }
  Json cheap_call() { return probe.invoke("format_system_date_times", {{"values", Json::array()}}, page.document()); }

  HeadlessProgram program{"login-flood"};
  PageSocket page{program};
  CallConnection probe{program};
};

std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(LoginFloodTest, ThirtyTwoClientsGuessingOneNameLeaveOtherCommandsAnsweredAtOnce) {
  // 32 clients guess the name as fast as their answers come back, for a bounded time.
  const Clock::time_point flood_end = Clock::now() + 4500ms;
  std::atomic<int> verified{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c) {
    clients.emplace_back([&] {
      CallConnection client(program);
      for (int i = 0; i < 400 && Clock::now() < flood_end; ++i) {
        const std::string code = code_of(client.invoke("login_user", wrong_guess("admin"), page.document()));
        (code == "invalid_credentials" ? verified : code == "authentication_unavailable" ? refused : other)++;
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  std::this_thread::sleep_for(300ms);
  std::vector<std::chrono::microseconds> latencies;
  for (int i = 0; i < 100; ++i) {
    const Clock::time_point start = Clock::now();
    const Json answer = cheap_call();
    latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    ASSERT_EQ(answer, (Json{{"ok", Json::array()}}));
    std::this_thread::sleep_for(25ms);
  }
  for (std::thread& client : clients) client.join();

  std::sort(latencies.begin(), latencies.end());
  // The stall this guards against kept every command waiting for tens of seconds (all workers asleep behind one
  // name's delay). On an idle machine the p99 is a few milliseconds; the bound leaves room for a machine busy with
  // other suites and for the sanitizer builds, where everything runs several times slower.
  EXPECT_LT(latencies[98], 1000ms) << "p99 of the cheap command during the flood, median " << latencies[50].count()
                                   << " us";
  // The name's attempts still ran one after the other, 2 s apart; the guesses beyond the few that may wait were
  // answered at once with the throttle's own failure.
  EXPECT_GE(verified.load(), 1);
  // During the 4.5 s and while the few queued at its end drain, at 2 s each.
  EXPECT_LE(verified.load(), 9);
  EXPECT_GT(refused.load(), 32);
  EXPECT_EQ(other.load(), 0);
}

TEST_F(LoginFloodTest, GuessesOfAPageThatWentAwayAreDroppedBeforeTheyRun) {
  // Another page sends 40 guesses at once and goes away before they are answered.
  std::vector<std::unique_ptr<CallConnection>> guesses;
  {
    PageSocket departing(program);
    for (int i = 0; i < 40; ++i) {
      guesses.push_back(std::make_unique<CallConnection>(program));
      guesses.back()->send_only("login_user", wrong_guess("admin"), departing.document());
    }
    std::this_thread::sleep_for(200ms);
    departing.close();
  }
  std::this_thread::sleep_for(100ms);

  // The next guess of the remaining page waits at most for the one attempt that was already waiting its delay, not
  // for the departed page's queue: once that delay ends, the departed attempts are skipped unrun.
  Clock::time_point start = Clock::now();
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  EXPECT_LT(elapsed_since(start), 4000ms);
  start = Clock::now();
  EXPECT_EQ(cheap_call(), (Json{{"ok", Json::array()}}));
  EXPECT_LT(elapsed_since(start), 500ms);
  for (auto& guess : guesses) guess->close();
}

TEST_F(LoginFloodTest, FailuresForManyOtherNamesKeepTheDelayOfTheFirstName) {
  // One failure each for 260 other names: more than the throttle keeps.
  std::atomic<int> next{0};
  std::atomic<int> counted{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      CallConnection client(program);
      for (int i = next++; i < 260; i = next++) {
        if (code_of(client.invoke("login_user", wrong_guess("flood-" + std::to_string(i)), page.document())) ==
            "invalid_credentials") {
          ++counted;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(counted.load(), 260);

  // "admin" still has its count: a guess right after its next failure waits the full 2 s.
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  EXPECT_GE(elapsed_since(start), 1900ms);
}

}  // namespace
}  // namespace kestrane::testing
