/*
 * Implements the clock on the standard steady clock; wait_then hands its step to the timer and
 * returns, whereas sleep_for blocks the caller.
 */
#include "auth/clock.h"

#include <thread>

namespace kestrane::auth {

MonotonicInstant SteadyClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyClock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
}

void SteadyClock::wait_then(std::chrono::nanoseconds duration, StepTimer& timer, std::function<void()> then) {
  timer.post_after(duration, std::move(then));
}

}  // namespace kestrane::auth
