/*
 * Checks that the application context is built on a separate, named thread with a large enough
 * stack, and that an exception thrown there reaches the caller as an error value.
 */
#include "app/startup_context.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrane::app {
namespace {

TEST(StartupContextTest, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack_bytes = 0;
  std::string name;
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  auto context = build_app_context_on_own_thread([&] {
    pthread_attr_t attributes;
    // Asked from inside the builder, because pthread_self must name the new thread here and not
    // the caller.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    other_thread = !pthread_equal(caller, pthread_self());
    return shell::build_app_context();
  });
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.identifier, "com.qvx.halvane");
  EXPECT_TRUE(other_thread);
  // A lower bound, since the system may give a thread more stack than was asked for.
  EXPECT_GE(stack_bytes, kContextThreadStackBytes);
  EXPECT_EQ(name, "generated-conte");  // "generated-context", cut to the kernel's 15 bytes
}

TEST(StartupContextTest, AFailureOnTheThreadBecomesTheCreationError) {
  auto context = build_app_context_on_own_thread(
      []() -> shell::AppContext { throw std::runtime_error("permission table does not parse"); });
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(),
            "the generated application context failed during creation: permission table does not parse");
}

}  // namespace
}  // namespace kestrane::app
