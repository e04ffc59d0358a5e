#include "auth/login_throttle.h"

#include <gtest/gtest.h>

#include <limits>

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

TEST(LoginThrottle, AttemptLocksAreSpreadByName) {
  LoginAttemptLocks locks;
  EXPECT_EQ(&locks.for_key("admin"), &locks.at(login_attempt_lock_index("admin")));
  EXPECT_EQ(locks.at(0).poison_text(), "登入嘗試鎖定失敗。");
  for (std::string_view key : {"", "admin", "x", "操作員"}) EXPECT_LT(login_attempt_lock_index(key), 64u);
}

}  // namespace
}  // namespace kestrane::auth
