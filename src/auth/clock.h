#pragma once

#include <chrono>
#include <functional>

namespace kestrane::auth {

// Instants of the process's monotonic clock. Session lifetimes and the login throttle are measured on it, never on
// the wall clock, so that setting the system time neither ends nor extends a session.
using MonotonicInstant = std::chrono::steady_clock::time_point;

// Runs a step once a delay of real time has passed, holding no thread meanwhile (e.g. the command workers' timers).
class StepTimer {
 public:
  virtual ~StepTimer() = default;
  virtual void post_after(std::chrono::nanoseconds delay, std::function<void()> step) = 0;
};

// The monotonic clock and the thread sleep the login and the session check use. Tests give their own, so expiry
// and throttle delays are checked without waiting.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicInstant now() = 0;
  // Blocks the calling thread for `duration` (nothing for zero or less).
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Runs `then` once `duration` has passed on this clock. By default the calling thread sleeps (`sleep_for`) and
  // runs `then` itself, which suits a clock that only moves when told to; the steady clock hands the wait to
  // `timer` instead, so that no thread is held while it passes.
  virtual void wait_then(std::chrono::nanoseconds duration, StepTimer& timer, std::function<void()> then) {
    (void)timer;
    sleep_for(duration);
    then();
  }
};

// The process's steady clock, std::this_thread::sleep_for, and waits on the given timer.
class SteadyClock final : public MonotonicClock {
 public:
  MonotonicInstant now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void wait_then(std::chrono::nanoseconds duration, StepTimer& timer, std::function<void()> then) override;
};

}  // namespace kestrane::auth
