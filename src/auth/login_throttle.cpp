#include "auth/login_throttle.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "auth/siphash.h"

namespace kestrane::auth {

LoginKeyHash login_key_hash(std::string_view login_key) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(login_key.size() + 1);
  bytes.assign(login_key.begin(), login_key.end());
  bytes.push_back(0xff);
  return siphash13_zero_keys(bytes);
}

std::size_t login_attempt_lock_index(std::string_view login_key) {
  return static_cast<std::size_t>(login_key_hash(login_key) % kLoginAttemptLockCount);
}

// ---------------------------------------------------------------------------------------------------------------
// Attempt turns

struct LoginAttemptTurn::Holder {
  Holder(LoginAttemptLocks& locks, std::size_t index) : locks(locks), index(index) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { locks.release(index, failed.load(std::memory_order_acquire)); }

  LoginAttemptLocks& locks;
  std::size_t index;
  std::atomic<bool> failed{false};
};

void LoginAttemptTurn::fail() const {
  holder_->failed.store(true, std::memory_order_release);
}

std::size_t LoginAttemptTurn::lock_index() const {
  return holder_->index;
}

LoginAttemptLocks::LoginAttemptLocks() {
  locks_.reserve(kLoginAttemptLockCount);
  for (std::size_t i = 0; i < kLoginAttemptLockCount; ++i) {
    // The lock is neither copied nor moved: it is built in place from the factory's result.
    locks_.emplace_back(new base::NamedLock<Queue>("Login attempt", base::LockClass::LoginAttempt));
  }
}

namespace {

bool wanted(const LoginAttemptLocks::Queue::Waiter& waiter) {
  return !waiter.still_wanted || waiter.still_wanted();
}

}  // namespace

void LoginAttemptLocks::enter(std::string_view login_key, std::function<bool()> still_wanted,
                              std::function<void(LoginTurnResult)> resume) {
  const LoginKeyHash key = login_key_hash(login_key);
  const std::size_t index = static_cast<std::size_t>(key % kLoginAttemptLockCount);
  // A full queue may hold attempts whose callers have left: they are asked (outside the queue lock) and dropped,
  // and the attempt tries once more, so departed callers do not keep a name refused.
  for (bool first_try = true;; first_try = false) {
    std::optional<LoginTurnRefusal> refused;
    std::vector<Queue::Waiter> to_ask;  // copies of the waiters' checks, with their ids
    {
      auto queue = locks_[index]->take();
      if (!queue || (*queue)->failed) {
        refused = LoginTurnRefusal::LockFailed;
      } else if (!(*queue)->taken) {
        (*queue)->taken = true;
      } else {
        auto& waiting = (*queue)->waiting;
        const auto of_name =
            std::count_if(waiting.begin(), waiting.end(), [&](const Queue::Waiter& w) { return w.key == key; });
        if (static_cast<std::size_t>(of_name) < kLoginAttemptsWaitingPerName &&
            waiting.size() < kLoginAttemptsWaitingPerLock) {
          waiting.push_back(Queue::Waiter{key, ++(*queue)->last_id, std::move(still_wanted), std::move(resume)});
          return;
        }
        refused = LoginTurnRefusal::Crowded;
        if (first_try) {
          for (const Queue::Waiter& w : waiting) {
            if (w.still_wanted) to_ask.push_back(Queue::Waiter{w.key, w.id, w.still_wanted, {}});
          }
        }
      }
    }
    // Outside the queue lock: the attempt may run right here.
    if (!refused) return resume(LoginAttemptTurn(std::make_shared<LoginAttemptTurn::Holder>(*this, index)));
    std::erase_if(to_ask, [](const Queue::Waiter& w) { return wanted(w); });
    if (to_ask.empty()) return resume(std::unexpected(*refused));

    std::vector<Queue::Waiter> departed;
    {
      auto queue = locks_[index]->take();
      if (queue) {
        std::erase_if((*queue)->waiting, [&](Queue::Waiter& w) {
          const bool gone = std::any_of(to_ask.begin(), to_ask.end(), [&](const auto& a) { return a.id == w.id; });
          if (gone) departed.push_back(std::move(w));
          return gone;
        });
      }
    }
    for (Queue::Waiter& waiter : departed) waiter.resume(std::unexpected(LoginTurnRefusal::CallerGone));
  }
}

void LoginAttemptLocks::release(std::size_t index, bool failed) {
  // The turn goes straight to the next waiter whose caller is still there (the lock is never free in between).
  // Waiters are taken out one at a time and asked whether they are still wanted, and resumed, outside the queue
  // lock, so no callback runs under it.
  while (true) {
    std::deque<Queue::Waiter> refused;
    std::optional<Queue::Waiter> next;
    {
      auto queue = locks_[index]->take();
      // A failed queue lock strands its waiters; they are answered when the locks are destroyed.
      if (!queue) return;
      if (failed) (*queue)->failed = true;
      auto& waiting = (*queue)->waiting;
      if ((*queue)->failed) {
        refused.swap(waiting);
      } else if (!waiting.empty()) {
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      (*queue)->taken = next.has_value();
    }
    for (Queue::Waiter& waiter : refused) waiter.resume(std::unexpected(LoginTurnRefusal::LockFailed));
    if (!next) return;
    if (wanted(*next)) {
      next->resume(LoginAttemptTurn(std::make_shared<LoginAttemptTurn::Holder>(*this, index)));
      return;
    }
    // Nobody waits for this attempt any more: it is dropped unrun, and the turn goes on to the one after it.
    next->resume(std::unexpected(LoginTurnRefusal::CallerGone));
    failed = false;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Throttle map

std::chrono::milliseconds login_failure_delay(std::uint32_t failures) {
  using std::chrono::milliseconds;
  if (failures < 3) return milliseconds(0);
  if (failures == 3) return milliseconds(250);
  if (failures == 4) return milliseconds(500);
  if (failures == 5) return milliseconds(1000);
  return kLoginLongestDelay;
}

std::chrono::nanoseconds login_throttle_wait(const LoginThrottleEntry& entry, MonotonicInstant now) {
  const std::chrono::nanoseconds delay = login_failure_delay(entry.failures);
  if (delay == delay.zero()) return delay;
  if (entry.last_failure > MonotonicInstant::max() - delay) return delay;
  const MonotonicInstant end = entry.last_failure + delay;
  if (end <= now) return std::chrono::nanoseconds::zero();
  return end - now;
}

namespace {

// The entry a new key may take the place of in a full map (see record_login_failure), or end() when every entry
// is still delaying.
LoginThrottleMap::Entries::const_iterator cheapest_to_drop(const LoginThrottleMap::Entries& entries,
                                                           MonotonicInstant now) {
  auto chosen = entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (login_throttle_wait(entry->second, now) > std::chrono::nanoseconds::zero()) continue;
    if (chosen == entries.end() || entry->second.failures < chosen->second.failures ||
        (entry->second.failures == chosen->second.failures &&
         entry->second.last_failure < chosen->second.last_failure)) {
      chosen = entry;
    }
  }
  return chosen;
}

}  // namespace

std::chrono::nanoseconds login_throttle_wait_for(const LoginThrottleMap& map, std::string_view login_key,
                                                 MonotonicInstant now) {
  if (auto entry = map.find(login_key); entry != map.end()) return login_throttle_wait(entry->second, now);
  if (map.size() < kLoginThrottleCapacity) return std::chrono::nanoseconds::zero();
  if (cheapest_to_drop(map.entries(), now) != map.entries().end()) return std::chrono::nanoseconds::zero();
  return kLoginLongestDelay;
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
  const LoginKeyHash key = login_key_hash(login_key);
  auto& entries = map.entries();
  auto found = entries.find(key);
  if (found == entries.end()) {
    if (entries.size() >= kLoginThrottleCapacity) {
      const auto dropped = cheapest_to_drop(entries, now);
      if (dropped == entries.end()) return 0;
      entries.erase(dropped);
    }
    found = entries.emplace(key, LoginThrottleEntry{0, now}).first;
  }
  LoginThrottleEntry& entry = found->second;
  if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
  entry.last_failure = now;
  return entry.failures;
}

}  // namespace kestrane::auth
