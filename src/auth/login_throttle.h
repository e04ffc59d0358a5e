#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/clock.h"
#include "base/named_lock.h"

namespace kestrane::auth {

inline constexpr std::size_t kLoginAttemptLockCount = 64;
inline constexpr std::size_t kLoginThrottleCapacity = 256;
// An entry is forgotten once this many whole seconds have passed since its last failure.
inline constexpr std::chrono::seconds kLoginThrottleRetention{600};
// At most this many attempts of one name wait for their turn behind the attempt that holds its lock, and at most
// the second number wait on one lock for all its names together; more are refused at once (see LoginAttemptLocks).
inline constexpr std::size_t kLoginAttemptsWaitingPerName = 4;
inline constexpr std::size_t kLoginAttemptsWaitingPerLock = 16;

// The fixed-size key of a login key (the trimmed user name): SipHash-1-3 (zero keys) of its UTF-8 bytes followed
// by the byte 0xFF. Fixed across runs. The throttle map and the attempt queues keep this, never the name's text,
// so a failed name of any length costs the same few bytes.
using LoginKeyHash = std::uint64_t;
LoginKeyHash login_key_hash(std::string_view login_key);

// The lock a login key falls on: its hash modulo the lock count, so the spread of names over locks is reproducible.
std::size_t login_attempt_lock_index(std::string_view login_key);

// Where the steps of a login attempt run. The attempt never holds a thread while it waits: the throttle delay is a
// timer (see MonotonicClock::wait_then), and an attempt whose lock is taken is queued, not blocked.
// Implementations: the command worker pool with its timers, or (for a caller that may block) the calling thread.
class LoginScheduler : public StepTimer {
 public:
  // Runs `step` soon, on a worker (never on a thread that must not block).
  virtual void post(std::function<void()> step) = 0;
  // post_after (StepTimer): runs `step` on a worker once `delay` has passed, holding no thread meanwhile.
};

// Why an attempt did not get its turn.
enum class LoginTurnRefusal {
  LockFailed,  // an earlier attempt on the lock failed abnormally: the lock stays failed for the rest of the run
  Crowded,     // too many attempts of the name (or of the lock) already wait
  CallerGone,  // the attempt's caller went away while it waited: nobody reads its answer
};

class LoginAttemptLocks;

// The turn of one login attempt on its lock: while any copy is alive, no other attempt of the names on that lock
// runs. Copies share the turn; when the last copy goes, the turn passes to the next waiting attempt. Thread-safe;
// may be released on another thread than the one that got it.
class LoginAttemptTurn {
 public:
  // Marks the lock failed (the holder ended abnormally half-way): every attempt waiting or coming later on this
  // lock is refused with LockFailed.
  void fail() const;
  std::size_t lock_index() const;

 private:
  friend class LoginAttemptLocks;
  struct Holder;
  explicit LoginAttemptTurn(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<Holder> holder_;
};

using LoginTurnResult = std::expected<LoginAttemptTurn, LoginTurnRefusal>;

// Sixty-four locks that guard no data but serialise login attempts: every attempt holds the turn of its key's lock
// from its first step to its last, throttle wait included, so attempts for one name (and for names that share its
// lock) run strictly one after the other, while other names proceed in parallel. An attempt waiting for its turn
// holds no thread: it is queued, and resumed by the attempt that hands the turn on. The named lock of each of the
// 64 ("Login attempt"; poisoned, it refuses every attempt on it as LockFailed) guards only that lock's queue and is
// held briefly, never while another lock is taken or a callback runs.
class LoginAttemptLocks {
 public:
  LoginAttemptLocks();
  LoginAttemptLocks(const LoginAttemptLocks&) = delete;
  LoginAttemptLocks& operator=(const LoginAttemptLocks&) = delete;

  // The state of one lock: whether an attempt holds its turn, whether it failed, and the attempts waiting in order.
  struct Queue {
    struct Waiter {
      LoginKeyHash key = 0;
      std::uint64_t id = 0;                // unique within the queue
      std::function<bool()> still_wanted;  // empty: always wanted
      std::function<void(LoginTurnResult)> resume;
    };
    bool taken = false;
    bool failed = false;
    std::deque<Waiter> waiting;
    std::uint64_t last_id = 0;
  };

  // Asks for the turn of `login_key`'s lock. `resume` is called exactly once: at once on this thread with the turn
  // when the lock is free, or with a refusal when the lock failed or kLoginAttemptsWaitingPerName attempts of the
  // name (kLoginAttemptsWaitingPerLock of the lock) already wait; otherwise later, on the thread that hands the turn
  // on, with the turn, or with CallerGone when `still_wanted` says no by then (waiters whose callers left are also
  // dropped, with CallerGone, to make room when a newcomer finds the queue full). A resumed attempt must hand its work
  // to a worker (or do it quickly): it runs on the releasing thread. The lock entries must outlive every turn.
  void enter(std::string_view login_key, std::function<bool()> still_wanted,
             std::function<void(LoginTurnResult)> resume);

  // The queue lock of one of the 64 (for tests and diagnostics).
  base::NamedLock<Queue>& at(std::size_t index) { return *locks_.at(index); }
  base::NamedLock<Queue>& for_key(std::string_view login_key) { return at(login_attempt_lock_index(login_key)); }

 private:
  friend class LoginAttemptTurn;
  void release(std::size_t index, bool failed);
  std::vector<std::unique_ptr<base::NamedLock<Queue>>> locks_;
};

// The failures recorded for one login key.
struct LoginThrottleEntry {
  std::uint32_t failures = 0;  // stays at the maximum once reached
  MonotonicInstant last_failure;
};

// The failures of recent login keys, at most kLoginThrottleCapacity of them, keyed by the login key's hash (looked
// up by the key's text, which is hashed and never stored).
class LoginThrottleMap {
 public:
  using Entries = std::map<LoginKeyHash, LoginThrottleEntry>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  iterator find(std::string_view login_key) { return entries_.find(login_key_hash(login_key)); }
  const_iterator find(std::string_view login_key) const { return entries_.find(login_key_hash(login_key)); }
  bool contains(std::string_view login_key) const { return entries_.contains(login_key_hash(login_key)); }
  LoginThrottleEntry& operator[](std::string_view login_key) { return entries_[login_key_hash(login_key)]; }
  const LoginThrottleEntry& at(std::string_view login_key) const { return entries_.at(login_key_hash(login_key)); }
  std::size_t erase(std::string_view login_key) { return entries_.erase(login_key_hash(login_key)); }
  iterator erase(iterator entry) { return entries_.erase(entry); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  Entries& entries() { return entries_; }
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

// The throttle map behind its lock ("Login throttle"; poisoned, it fails every login, as the account family's
// ThrottleLockFailed).
class LoginThrottle {
 public:
  LoginThrottle() = default;
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  base::NamedLock<LoginThrottleMap>& map() { return map_; }

 private:
  // Leaf: taken briefly to read or record one key's failures, never while sleeping or taking another lock.
  base::NamedLock<LoginThrottleMap> map_{"Login throttle", base::LockClass::Unordered};
};

// The delay a key with `failures` recorded failures waits after its last failure before its password is checked:
// none up to two failures, then 0.25 s, 0.5 s, 1 s, and 2 s from the sixth on.
std::chrono::milliseconds login_failure_delay(std::uint32_t failures);
// The longest of those delays (2 s).
inline constexpr std::chrono::milliseconds kLoginLongestDelay{2000};

// How long an attempt starting at `now` waits for `entry`: the delay after the last failure that is still ahead,
// none when it has passed, the whole delay when the end of the delay cannot be represented.
std::chrono::nanoseconds login_throttle_wait(const LoginThrottleEntry& entry, MonotonicInstant now);

// How long an attempt of `login_key` starting at `now` waits: as its entry says; for a key without an entry, none,
// unless the map is full of entries that are all still delaying (nothing could make room for the key's failure),
// in which case the key is charged the longest delay. The caller prunes first.
std::chrono::nanoseconds login_throttle_wait_for(const LoginThrottleMap& map, std::string_view login_key,
                                                 MonotonicInstant now);

// Drops the entries whose last failure lies at least 600 whole seconds before `now` (one in the future stays).
void prune_login_throttle(LoginThrottleMap& map, MonotonicInstant now);

// Prunes, counts one more failure for `login_key` at `now` and returns the new count. A new key meeting a full map
// takes the place of the entry whose loss costs least: never one whose delay is still running at `now`; of the
// others, the one with the fewest failures, then the earliest last failure (the first met on a tie). When every
// entry is still delaying, nothing is dropped, the key stays unrecorded and 0 is returned: its next attempt is
// charged the longest delay while the map stays so (login_throttle_wait_for), so flooding the map with other names
// neither flushes a name's count nor lets new names go unthrottled.
std::uint32_t record_login_failure(LoginThrottleMap& map, std::string_view login_key, MonotonicInstant now);

}  // namespace kestrane::auth
