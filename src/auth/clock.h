#pragma once

#include <chrono>

namespace kestrane::auth {

// Instants of the process's monotonic clock. Session lifetimes and the login throttle are measured on it, never on
// the wall clock, so that setting the system time neither ends nor extends a session.
using MonotonicInstant = std::chrono::steady_clock::time_point;

// The monotonic clock and the thread sleep the login and the session check use. Tests give their own, so expiry
// and throttle delays are checked without waiting.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicInstant now() = 0;
  // Blocks the calling thread for `duration` (nothing for zero or less).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The process's steady clock and std::this_thread::sleep_for.
class SteadyClock final : public MonotonicClock {
 public:
  MonotonicInstant now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace kestrane::auth
