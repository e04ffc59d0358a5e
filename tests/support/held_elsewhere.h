#pragma once

// Holding a named lock on a thread of its own, so that the test's thread stays free to take locks that the fixed
// order puts before it while a body under test waits for it.

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kestrane::testing {

// Holds `lock` from construction until `release` or destruction.
template <class Lock>
class HeldElsewhere {
 public:
  explicit HeldElsewhere(Lock& lock) {
    std::promise<bool> taken;
    auto taken_future = taken.get_future();
    thread_ = std::thread([&lock, &taken, released = release_.get_future()] {
      auto guard = lock.lock();
      taken.set_value(guard.has_value());
      released.wait();
    });
    EXPECT_TRUE(taken_future.get());
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  ~HeldElsewhere() { release(); }

  // Lets the lock go and waits until its thread has released it.
  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace kestrane::testing
