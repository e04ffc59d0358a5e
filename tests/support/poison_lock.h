#pragma once

// Poisoning a named lock in tests, the way a holder that fails half-way through a change does: by leaving the
// guard's scope with an exception.

#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrane::testing {

template <class Lock>
void poison(Lock& lock) {
  try {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value()) << guard.error();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace kestrane::testing
