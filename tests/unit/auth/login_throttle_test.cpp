#include "auth/login_throttle.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/auth_errors.h"

namespace kestrane::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const MonotonicInstant kStart = MonotonicInstant{} + std::chrono::hours(1000);

TEST(LoginThrottle, DelayGrowsWithTheFailureCount) {
  const std::pair<std::uint32_t, milliseconds> table[] = {
      {0, milliseconds(0)},    {1, milliseconds(0)},    {2, milliseconds(0)},
      {3, milliseconds(250)},  {4, milliseconds(500)},  {5, milliseconds(1000)},
      {6, milliseconds(2000)}, {7, milliseconds(2000)}, {std::numeric_limits<std::uint32_t>::max(), milliseconds(2000)},
  };
  for (const auto& [failures, delay] : table) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(login_failure_delay(failures), delay);
  }
}

TEST(LoginThrottle, WaitIsWhatRemainsOfTheDelay) {
  const LoginThrottleEntry third{3, kStart};
  EXPECT_EQ(login_throttle_wait(third, kStart + milliseconds(100)), milliseconds(150));
  EXPECT_EQ(login_throttle_wait(third, kStart), milliseconds(250));
  EXPECT_EQ(login_throttle_wait(third, kStart + milliseconds(250)), milliseconds(0));
  EXPECT_EQ(login_throttle_wait(third, kStart + seconds(5)), milliseconds(0));
  EXPECT_EQ(login_throttle_wait({2, kStart}, kStart), milliseconds(0));
  EXPECT_EQ(login_throttle_wait({9, kStart}, kStart + milliseconds(1500)), milliseconds(500));
  // The end of the delay lies beyond what the clock can represent: the whole delay.
  EXPECT_EQ(login_throttle_wait({6, MonotonicInstant::max() - milliseconds(1)}, kStart), milliseconds(2000));
}

TEST(LoginThrottle, EntriesAreForgottenAfterSixHundredWholeSeconds) {
  LoginThrottleMap map;
  map["old"] = {4, kStart};
  map["recent"] = {4, kStart + seconds(1)};
  map["future"] = {4, kStart + seconds(5000)};
  prune_login_throttle(map, kStart + seconds(600) + milliseconds(999));
  EXPECT_FALSE(map.contains("old"));
  EXPECT_TRUE(map.contains("recent"));  // 599.999 s: not yet 600 whole seconds
  EXPECT_TRUE(map.contains("future"));
  prune_login_throttle(map, kStart + seconds(601));
  EXPECT_FALSE(map.contains("recent"));
  EXPECT_TRUE(map.contains("future"));
}

TEST(LoginThrottle, FailuresCountUpAndRestartAfterRetention) {
  LoginThrottleMap map;
  EXPECT_EQ(record_login_failure(map, "admin", kStart), 1u);
  EXPECT_EQ(record_login_failure(map, "admin", kStart + seconds(1)), 2u);
  EXPECT_EQ(record_login_failure(map, "Admin", kStart + seconds(1)), 1u);  // names are case-sensitive keys
  EXPECT_EQ(map.at("admin").last_failure, kStart + seconds(1));
  EXPECT_EQ(record_login_failure(map, "admin", kStart + seconds(601)), 1u);

  map["max"] = {std::numeric_limits<std::uint32_t>::max(), kStart};
  EXPECT_EQ(record_login_failure(map, "max", kStart + seconds(2)), std::numeric_limits<std::uint32_t>::max());
}

TEST(LoginThrottle, AFullMapDropsTheOldestEntryForANewKey) {
  LoginThrottleMap map;
  for (int i = 0; i < 256; ++i) {
    map["key-" + std::to_string(i)] = {1, kStart + seconds(10 + (i == 77 ? -5 : i))};
  }
  EXPECT_EQ(record_login_failure(map, "key-3", kStart + seconds(400)), 2u);  // known key: nothing dropped
  EXPECT_EQ(map.size(), 256u);
  EXPECT_EQ(record_login_failure(map, "newcomer", kStart + seconds(400)), 1u);
  EXPECT_EQ(map.size(), 256u);
  EXPECT_FALSE(map.contains("key-77"));
  EXPECT_TRUE(map.contains("newcomer"));
}

TEST(LoginThrottle, AFloodOfOtherNamesCannotFlushADelayedName) {
  LoginThrottleMap map;
  // "target" has six failures: its next attempt waits 2 s after the last one.
  for (int i = 0; i < 6; ++i) record_login_failure(map, "target", kStart);
  // A name with two failures (no delay), then 254 names with one failure each, each older than the next.
  record_login_failure(map, "twice", kStart - seconds(20));
  record_login_failure(map, "twice", kStart - seconds(20));
  for (int i = 0; i < 254; ++i) record_login_failure(map, "other-" + std::to_string(i), kStart + milliseconds(i));
  ASSERT_EQ(map.size(), 256u);

  // "target" has the oldest failure but its delay is still running: a newcomer takes the place of the cheapest
  // entry instead, the one with the fewest failures (the oldest of those), not "twice" although it is older.
  const MonotonicInstant later = kStart + milliseconds(1500);
  EXPECT_EQ(record_login_failure(map, "newcomer", later), 1u);
  EXPECT_TRUE(map.contains("target"));
  EXPECT_TRUE(map.contains("twice"));
  EXPECT_FALSE(map.contains("other-0"));
  EXPECT_EQ(login_throttle_wait_for(map, "target", later), milliseconds(500));

  // Even once its delay has passed, "target" outlasts every name that failed less often.
  const MonotonicInstant much_later = kStart + seconds(100);
  for (int i = 0; i < 300; ++i) record_login_failure(map, "flood-" + std::to_string(i), much_later);
  EXPECT_EQ(map.at("target").failures, 6u);
  EXPECT_EQ(login_throttle_wait({map.at("target").failures, much_later}, much_later), seconds(2));
}

TEST(LoginThrottle, AMapFullOfRunningDelaysChargesNewNamesTheLongestDelay) {
  LoginThrottleMap map;
  for (int i = 0; i < 256; ++i) {
    for (int n = 0; n < 3; ++n) record_login_failure(map, "busy-" + std::to_string(i), kStart);
  }
  // Every entry waits until kStart + 250 ms: nothing may be dropped, the new name stays unrecorded, and while that
  // lasts it is charged the longest delay.
  const MonotonicInstant during = kStart + milliseconds(100);
  EXPECT_EQ(login_throttle_wait_for(map, "stranger", during), seconds(2));
  EXPECT_EQ(login_throttle_wait_for(map, "busy-7", during), milliseconds(150));
  EXPECT_EQ(record_login_failure(map, "stranger", during), 0u);
  EXPECT_FALSE(map.contains("stranger"));
  EXPECT_EQ(map.size(), 256u);

  // Once a delay has run out there is room again: no charge, and the failure is recorded.
  const MonotonicInstant after = kStart + milliseconds(250);
  EXPECT_EQ(login_throttle_wait_for(map, "stranger", after), milliseconds(0));
  EXPECT_EQ(record_login_failure(map, "stranger", after), 1u);
  EXPECT_EQ(map.size(), 256u);
  // A map with room never charges an unknown name.
  EXPECT_EQ(login_throttle_wait_for(LoginThrottleMap{}, "stranger", during), milliseconds(0));
}

TEST(LoginThrottle, EntriesAreKeyedByAFixedSizeHashOfTheName) {
  LoginThrottleMap map;
  const std::string huge(8 * 1024 * 1024, 'n');
  record_login_failure(map, huge, kStart);
  record_login_failure(map, huge + "x", kStart);
  record_login_failure(map, huge, kStart);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(huge).failures, 2u);
  EXPECT_EQ(map.entries().begin()->first, std::min(login_key_hash(huge), login_key_hash(huge + "x")));
  static_assert(sizeof(LoginThrottleMap::Entries::key_type) == 8);
  // The hash is the one that picks the attempt lock.
  for (std::string_view key : {"", "admin", "x", "操作員"}) {
    EXPECT_EQ(login_attempt_lock_index(key), login_key_hash(key) % 64);
  }
}

TEST(LoginThrottle, AttemptLocksAreSpreadByName) {
  LoginAttemptLocks locks;
  EXPECT_EQ(&locks.for_key("admin"), &locks.at(login_attempt_lock_index("admin")));
  EXPECT_EQ(locks.at(0).name(), "Login attempt");
  for (std::string_view key : {"", "admin", "x", "操作員"}) EXPECT_LT(login_attempt_lock_index(key), 64u);
}

// Records how each attempt was resumed, and keeps the turns it got until told to let them go.
struct Attempts {
  std::vector<std::string> log;
  std::map<std::string, LoginAttemptTurn> held;

  std::function<void(LoginTurnResult)> resume(const std::string& name) {
    return [this, name](LoginTurnResult turn) {
      if (!turn) {
        log.push_back(name + ":" + auth_error_text(AuthError(login_turn_refused(turn.error()))) +
                      (turn.error() == LoginTurnRefusal::CallerGone ? "(gone)" : ""));
        return;
      }
      log.push_back(name + ":turn");
      held.emplace(name, *turn);
    };
  }
  // Lets the turn go; the next attempt may be resumed (and recorded) while this runs.
  void finish(const std::string& name) {
    auto node = held.extract(name);
    ASSERT_FALSE(node.empty()) << name;
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }

  // Letting a turn go may resume the next attempt, which records its own turn here: the turns are let go one at a
  // time, each after it has left the map, never by the map's own destruction.
  ~Attempts() {
    while (!held.empty()) held.extract(held.begin());
  }
};

TEST(LoginAttemptTurns, AttemptsOfOneLockTakeTurnsWithoutBlocking) {
  LoginAttemptLocks locks;
  Attempts attempts;
  locks.enter("admin", {}, attempts.resume("a1"));
  locks.enter("admin", {}, attempts.resume("a2"));
  locks.enter("admin", {}, attempts.resume("a3"));
  // The first has the turn at once; the others are queued and every call returned.
  EXPECT_EQ(attempts.take(), std::vector<std::string>{"a1:turn"});
  attempts.finish("a1");
  EXPECT_EQ(attempts.take(), std::vector<std::string>{"a2:turn"});
  // A copy of the turn keeps it held.
  std::optional<LoginAttemptTurn> copy = attempts.held.at("a2");
  attempts.finish("a2");
  EXPECT_TRUE(attempts.take().empty());
  copy.reset();
  EXPECT_EQ(attempts.take(), std::vector<std::string>{"a3:turn"});
  attempts.finish("a3");
  // Free again: the next attempt gets the turn at once. Another lock is independent of this one.
  locks.enter("admin", {}, attempts.resume("a4"));
  std::string other = "other";
  while (login_attempt_lock_index(other) == login_attempt_lock_index("admin")) other += "!";
  locks.enter(other, {}, attempts.resume("o1"));
  EXPECT_EQ(attempts.take(), (std::vector<std::string>{"a4:turn", "o1:turn"}));
}

TEST(LoginAttemptTurns, WaitingAttemptsAreBoundedPerNameAndPerLock) {
  LoginAttemptLocks locks;
  Attempts attempts;
  locks.enter("admin", {}, attempts.resume("holder"));
  for (std::size_t i = 0; i < kLoginAttemptsWaitingPerName + 2; ++i) {
    locks.enter("admin", {}, attempts.resume("w" + std::to_string(i)));
  }
  // Four wait; the fifth and sixth are answered at once with the throttle's own failure.
  EXPECT_EQ(attempts.take(),
            (std::vector<std::string>{"holder:turn", "w4:登入節流狀態鎖定失敗。", "w5:登入節流狀態鎖定失敗。"}));
  // Other names on the same lock may still queue, up to the lock's own bound.
  std::vector<std::string> same_lock;
  for (int i = 0; same_lock.size() < kLoginAttemptsWaitingPerLock; ++i) {
    const std::string name = "n" + std::to_string(i);
    if (login_attempt_lock_index(name) == login_attempt_lock_index("admin")) same_lock.push_back(name);
  }
  for (const std::string& name : same_lock) locks.enter(name, {}, attempts.resume(name));
  const std::vector<std::string> refused = attempts.take();
  ASSERT_EQ(refused.size(), kLoginAttemptsWaitingPerName);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i],
              same_lock[kLoginAttemptsWaitingPerLock - kLoginAttemptsWaitingPerName + i] + ":登入節流狀態鎖定失敗。");
  }
  // Turns are handed on in arrival order.
  attempts.finish("holder");
  EXPECT_EQ(attempts.take(), std::vector<std::string>{"w0:turn"});
}

TEST(LoginAttemptTurns, AttemptsWhoseCallerLeftAreSkippedWhenTheirTurnComes) {
  LoginAttemptLocks locks;
  Attempts attempts;
  bool second_wanted = true;
  locks.enter("admin", {}, attempts.resume("first"));
  locks.enter(
      "admin", [&] { return second_wanted; }, attempts.resume("second"));
  locks.enter(
      "admin", [] { return true; }, attempts.resume("third"));
  second_wanted = false;
  attempts.finish("first");
  EXPECT_EQ(attempts.take(),
            (std::vector<std::string>{"first:turn", "second:登入節流狀態鎖定失敗。(gone)", "third:turn"}));
}

TEST(LoginAttemptTurns, WaitersWhoseCallerLeftMakeRoomForANewcomer) {
  LoginAttemptLocks locks;
  Attempts attempts;
  bool departed_wanted = true;
  locks.enter("admin", {}, attempts.resume("holder"));
  locks.enter("admin", {}, attempts.resume("stays"));
  for (std::size_t i = 1; i < kLoginAttemptsWaitingPerName; ++i) {
    locks.enter(
        "admin", [&] { return departed_wanted; }, attempts.resume("departed" + std::to_string(i)));
  }
  locks.enter("admin", {}, attempts.resume("crowded"));
  EXPECT_EQ(attempts.take(), (std::vector<std::string>{"holder:turn", "crowded:登入節流狀態鎖定失敗。"}));
  departed_wanted = false;
  locks.enter("admin", {}, attempts.resume("newcomer"));
  EXPECT_EQ(attempts.take(), (std::vector<std::string>{"departed1:登入節流狀態鎖定失敗。(gone)",
                                                       "departed2:登入節流狀態鎖定失敗。(gone)",
                                                       "departed3:登入節流狀態鎖定失敗。(gone)"}));
  attempts.finish("holder");
  attempts.finish("stays");
  EXPECT_EQ(attempts.take(), (std::vector<std::string>{"stays:turn", "newcomer:turn"}));
}

// A queue lock left poisoned (its holder failed while it held the queue) refuses every attempt on it as a failed
// lock, and only its own names.
TEST(LoginAttemptTurns, APoisonedQueueLockRefusesItsAttemptsAsAFailedLock) {
  LoginAttemptLocks locks;
  Attempts attempts;
  try {
    auto queue = locks.for_key("admin").take();
    ASSERT_TRUE(queue.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(locks.for_key("admin").take().error(), base::PoisonedLock{"Login attempt"});
  locks.enter("admin", {}, attempts.resume("first"));
  locks.enter("admin", {}, attempts.resume("second"));
  std::string other = "b";
  while (login_attempt_lock_index(other) == login_attempt_lock_index("admin")) other += "b";
  locks.enter(other, {}, attempts.resume("other"));
  EXPECT_EQ(attempts.take(),
            (std::vector<std::string>{"first:登入嘗試鎖定失敗。", "second:登入嘗試鎖定失敗。", "other:turn"}));
}

TEST(LoginAttemptTurns, AFailedHolderFailsTheLockForEveryoneAfterIt) {
  LoginAttemptLocks locks;
  Attempts attempts;
  locks.enter("admin", {}, attempts.resume("holder"));
  locks.enter("admin", {}, attempts.resume("waiting"));
  attempts.held.at("holder").fail();
  attempts.finish("holder");
  locks.enter("admin", {}, attempts.resume("later"));
  EXPECT_EQ(attempts.take(),
            (std::vector<std::string>{"holder:turn", "waiting:登入嘗試鎖定失敗。", "later:登入嘗試鎖定失敗。"}));
}

}  // namespace
}  // namespace kestrane::auth
