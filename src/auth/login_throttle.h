#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/clock.h"
#include "base/named_lock.h"

namespace kestrane::auth {

inline constexpr std::string_view kLoginAttemptLockFailedText = "登入嘗試鎖定失敗。";
inline constexpr std::string_view kLoginThrottleLockFailedText = "登入節流狀態鎖定失敗。";

inline constexpr std::size_t kLoginAttemptLockCount = 64;
inline constexpr std::size_t kLoginThrottleCapacity = 256;
// An entry is forgotten once this many whole seconds have passed since its last failure.
inline constexpr std::chrono::seconds kLoginThrottleRetention{600};

// The lock a login key falls on: SipHash-1-3 (zero keys) of the key's UTF-8 bytes followed by the byte 0xFF,
// modulo the lock count. Fixed across runs, so the spread of names over locks is reproducible.
std::size_t login_attempt_lock_index(std::string_view login_key);

// Sixty-four locks that guard no data: every login attempt holds the lock of its key from its first step to its
// last, so attempts for one name (and for names that share its lock) run strictly one after the other, throttle
// waits included, while other names proceed in parallel.
class LoginAttemptLocks {
 public:
  LoginAttemptLocks();
  LoginAttemptLocks(const LoginAttemptLocks&) = delete;
  LoginAttemptLocks& operator=(const LoginAttemptLocks&) = delete;

  base::NamedLock<>& for_key(std::string_view login_key) { return *locks_[login_attempt_lock_index(login_key)]; }
  base::NamedLock<>& at(std::size_t index) { return *locks_.at(index); }

 private:
  std::vector<std::unique_ptr<base::NamedLock<>>> locks_;
};

// The failures recorded for one login key.
struct LoginThrottleEntry {
  std::uint32_t failures = 0;  // stays at the maximum once reached
  MonotonicInstant last_failure;
};

using LoginThrottleMap = std::map<std::string, LoginThrottleEntry, std::less<>>;

// The failures of recent login keys, at most kLoginThrottleCapacity of them.
class LoginThrottle {
 public:
  LoginThrottle() = default;
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  base::NamedLock<LoginThrottleMap>& map() { return map_; }

 private:
  base::NamedLock<LoginThrottleMap> map_ = base::NamedLock<LoginThrottleMap>::with_poison_text(
      "Login throttle", std::string(kLoginThrottleLockFailedText), base::LockClass::Unordered);
};

// The delay a key with `failures` recorded failures waits after its last failure before its password is checked:
// none up to two failures, then 0.25 s, 0.5 s, 1 s, and 2 s from the sixth on.
std::chrono::milliseconds login_failure_delay(std::uint32_t failures);

// How long an attempt starting at `now` waits for `entry`: the delay after the last failure that is still ahead,
// none when it has passed, the whole delay when the end of the delay cannot be represented.
std::chrono::nanoseconds login_throttle_wait(const LoginThrottleEntry& entry, MonotonicInstant now);

// Drops the entries whose last failure lies at least 600 whole seconds before `now` (one in the future stays).
void prune_login_throttle(LoginThrottleMap& map, MonotonicInstant now);

// Prunes, makes room by dropping the oldest entry when a new key meets a full map, counts one more failure for
// `login_key` at `now`, and returns the new count.
std::uint32_t record_login_failure(LoginThrottleMap& map, std::string_view login_key, MonotonicInstant now);

}  // namespace kestrane::auth
