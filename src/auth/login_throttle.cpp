#include "auth/login_throttle.h"

#include <limits>

#include "auth/siphash.h"

namespace kestrane::auth {

std::size_t login_attempt_lock_index(std::string_view login_key) {
  std::vector<std::uint8_t> bytes(login_key.begin(), login_key.end());
  bytes.push_back(0xff);
  return static_cast<std::size_t>(siphash13_zero_keys(bytes) % kLoginAttemptLockCount);
}

LoginAttemptLocks::LoginAttemptLocks() {
  locks_.reserve(kLoginAttemptLockCount);
  for (std::size_t i = 0; i < kLoginAttemptLockCount; ++i) {
    // The lock is neither copied nor moved: it is built in place from the factory's result.
    locks_.emplace_back(new base::NamedLock<>(base::NamedLock<>::with_poison_text(
        "Login attempt", std::string(kLoginAttemptLockFailedText), base::LockClass::LoginAttempt)));
  }
}

std::chrono::milliseconds login_failure_delay(std::uint32_t failures) {
  using std::chrono::milliseconds;
  if (failures < 3) return milliseconds(0);
  if (failures == 3) return milliseconds(250);
  if (failures == 4) return milliseconds(500);
  if (failures == 5) return milliseconds(1000);
  return milliseconds(2000);
}

std::chrono::nanoseconds login_throttle_wait(const LoginThrottleEntry& entry, MonotonicInstant now) {
  const std::chrono::nanoseconds delay = login_failure_delay(entry.failures);
  if (delay == delay.zero()) return delay;
  if (entry.last_failure > MonotonicInstant::max() - delay) return delay;
  const MonotonicInstant end = entry.last_failure + delay;
  if (end <= now) return std::chrono::nanoseconds::zero();
  return end - now;
}

void prune_login_throttle(LoginThrottleMap& map, MonotonicInstant now) {
  for (auto entry = map.begin(); entry != map.end();) {
    const bool due =
        entry->second.last_failure <= now &&
        std::chrono::duration_cast<std::chrono::seconds>(now - entry->second.last_failure) >= kLoginThrottleRetention;
    entry = due ? map.erase(entry) : std::next(entry);
  }
}

std::uint32_t record_login_failure(LoginThrottleMap& map, std::string_view login_key, MonotonicInstant now) {
  prune_login_throttle(map, now);
  auto found = map.find(login_key);
  if (found == map.end()) {
    if (map.size() >= kLoginThrottleCapacity) {
      auto oldest = map.begin();
      for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (entry->second.last_failure < oldest->second.last_failure) oldest = entry;
      }
      map.erase(oldest);
    }
    found = map.emplace(std::string(login_key), LoginThrottleEntry{0, now}).first;
  }
  LoginThrottleEntry& entry = found->second;
  if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
  entry.last_failure = now;
  return entry.failures;
}

}  // namespace kestrane::auth
