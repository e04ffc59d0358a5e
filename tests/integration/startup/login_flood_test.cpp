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
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace bridge_client;
using Clock = std::chrono::steady_clock;

// The delay every attempt of a name with six or more failures waits after that name's previous failure.
constexpr auto kNameDelay = 2s;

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
  // 32 clients guess the name as fast as their answers come back, until the cheap command has been measured during
  // the flood and the flood has shown its answers (a deadline ends a flood that never does).
  const Clock::time_point flood_start = Clock::now();
  const Clock::time_point flood_deadline = flood_start + kEventDeadline;
  std::atomic<bool> measured{false};
  std::atomic<int> verified{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  const auto flooding = [&] { return Clock::now() < flood_deadline && (!measured || verified < 1 || refused <= 32); };
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c) {
    clients.emplace_back([&] {
      CallConnection client(program);
      while (flooding()) {
        const std::string code = code_of(client.invoke("login_user", wrong_guess("admin"), page.document()));
        (code == "invalid_credentials" ? verified : code == "authentication_unavailable" ? refused : other)++;
        std::this_thread::sleep_for(20ms);  // paces each client a little, as a page's retries would be
      }
    });
  }

  // The flood is on once the name's queue is full and guesses are turned away.
  ASSERT_TRUE(wait_until([&] { return refused > 0; })) << "no guess was turned away";
  std::vector<std::chrono::microseconds> latencies;
  for (int i = 0; i < 100; ++i) {
    const Clock::time_point start = Clock::now();
    const Json answer = cheap_call();
    latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    ASSERT_EQ(answer, (Json{{"ok", Json::array()}}));
    std::this_thread::sleep_for(25ms);  // spreads the measurement over the flood
  }
  measured = true;
  for (std::thread& client : clients) client.join();
  const Clock::time_point flood_end = Clock::now();

  std::sort(latencies.begin(), latencies.end());
  // The stall this guards against kept every command waiting for tens of seconds (all workers asleep behind one
  // name's delay). On an idle machine the p99 is a few milliseconds; a call that had to wait for a worker held by
  // the name's delay would take about as long as that delay, which leaves a loaded machine and the sanitizer builds
  // ample room.
  EXPECT_LT(latencies[98], kNameDelay) << "p99 of the cheap command during the flood, median " << latencies[50].count()
                                       << " us";
  // The name's attempts still ran one after the other, each at least 2 s after the previous failure, so no more
  // of them than that spacing allows over the flood; the guesses beyond the few that may wait were answered at once
  // with the throttle's own failure.
  EXPECT_GE(verified.load(), 1);
  EXPECT_LE(verified.load(), (flood_end - flood_start) / kNameDelay + 1);
  EXPECT_GT(refused.load(), 32);
  EXPECT_EQ(other.load(), 0);
}

TEST_F(LoginFloodTest, GuessesOfAPageThatWentAwayAreDroppedBeforeTheyRun) {
  // Another page sends 40 guesses at once and goes away before they are answered. The name holds at most five of
  // them (one waiting its delay, four queued); the others are turned away at once.
  constexpr int kGuesses = 40;
  constexpr int kHeld = 5;
  std::vector<std::unique_ptr<CallConnection>> guesses;
  std::vector<std::string> codes(kGuesses);
  std::atomic<int> answered{0};
  std::vector<std::thread> readers;
  Clock::time_point sent;
  Clock::time_point closed;
  {
    PageSocket departing(program);
    sent = Clock::now();
    for (int i = 0; i < kGuesses; ++i) {
      guesses.push_back(std::make_unique<CallConnection>(program));
      guesses.back()->send_only("login_user", wrong_guess("admin"), departing.document());
    }
    for (int i = 0; i < kGuesses; ++i) {
      readers.emplace_back([&, i] {
        codes[static_cast<std::size_t>(i)] = code_of(guesses[static_cast<std::size_t>(i)]->read_answer());
        ++answered;
      });
    }
    EXPECT_TRUE(wait_until([&] { return answered >= kGuesses - kHeld; })) << "the guesses did not all arrive";
    departing.close();
    closed = Clock::now();
  }
  // Once the attempt waiting its delay is done, the departed page's attempts are answered unrun.
  const bool all_answered = wait_until([&] { return answered == kGuesses; });
  EXPECT_TRUE(all_answered);
  if (!all_answered) {
    for (auto& guess : guesses) guess->close();  // ends the readers' waits
  }
  for (std::thread& reader : readers) reader.join();
  // Verified departed guesses were those whose turn came before the page went: the name's attempts are at least
  // 2 s apart. On a quiet machine that is none at all.
  const auto ran = std::count(codes.begin(), codes.end(), "invalid_credentials");
  EXPECT_LE(ran, (closed - sent) / kNameDelay + 1) << ::testing::PrintToString(codes);

  // The next guess of the remaining page waits only its own delay after the name's last failure, not for the
  // departed page's queue (four more attempts 2 s apart); the bound leaves a loaded machine ample room.
  Clock::time_point start = Clock::now();
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  EXPECT_LT(elapsed_since(start), 3 * kNameDelay);
  start = Clock::now();
  EXPECT_EQ(cheap_call(), (Json{{"ok", Json::array()}}));
  EXPECT_LT(elapsed_since(start), kNameDelay);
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

  // "admin" still has its count: a guess right after its next failure waits the full 2 s. Timed from before that
  // failure, so that the delay of its answer's way back cannot shorten what is measured.
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  EXPECT_EQ(code_of(guess("admin")), "invalid_credentials");
  EXPECT_GE(elapsed_since(start), kNameDelay);
}

}  // namespace
}  // namespace kestrane::testing
