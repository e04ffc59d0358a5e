#include "base/named_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace kestrane::base {
namespace {

using namespace std::chrono_literals;

// Runs `f` and swallows the exception it is expected to throw while holding a lock.
template <class F>
void fail_while_holding(F&& f) {
  try {
    f();
    FAIL() << "expected the holder to throw";
  } catch (const std::runtime_error&) {
  }
}

TEST(NamedLockTest, GuardGivesTheContentAndReleasesOnScopeExit) {
  NamedLock<int> counter("RF work context counter", LockClass::Unordered, 41);
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.has_value());
    ++**guard;
  }
  auto again = counter.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 42);
  EXPECT_FALSE(counter.poisoned());
}

TEST(NamedLockTest, HolderThatThrowsPoisonsForEveryLaterTaker) {
  NamedLock<std::vector<int>> lock("RF work context");
  fail_while_holding([&] {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
    throw std::runtime_error("half-way through a change");
  });
  EXPECT_TRUE(lock.poisoned());
  for (int i = 0; i < 3; ++i) {
    auto later = lock.lock();
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), "RF work context lock was poisoned");
  }
  auto tried = lock.try_lock();
  ASSERT_FALSE(tried.has_value());
  EXPECT_EQ(tried.error(), "RF work context lock was poisoned");
  // A failed take does not keep the lock: another thread fails at once as well instead of blocking.
  std::thread other([&] { EXPECT_FALSE(lock.lock().has_value()); });
  other.join();
}

// A poisoned lock as a value names it: by its own name, or by the one a site reports it under, whatever poison text
// the lock has. A healthy lock gives its content either way, and a try while another thread holds it gives none.
TEST(NamedLockTest, TakingAPoisonedLockGivesItsNameAsAValue) {
  struct Case {
    std::string name;
    std::optional<std::string> poison_text;  // none: "<name> lock was poisoned"
    std::string reported_name;               // empty: the lock's own
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"RF START command", std::nullopt, "", "RF START command"},
      {"Serial connection", std::nullopt, "RF receiver state", "RF receiver state"},
      {"Login attempt", "登入嘗試鎖定失敗。", "", "Login attempt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = c.poison_text
                    ? NamedLock<int>::with_poison_text(c.name, *c.poison_text, LockClass::Unordered, 7)
                    : NamedLock<int>::with_poison_text(c.name, c.name + " lock was poisoned", LockClass::Unordered, 7);
    const auto read = [](const int& value) noexcept { return value; };
    {
      auto taken = lock.take(c.reported_name);
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(**taken, 7);
    }
    EXPECT_EQ(lock.with(read, c.reported_name), 7);
    {
      std::promise<void> held;
      std::promise<void> release;
      std::thread holder([&] {
        auto guard = lock.lock();
        held.set_value();
        release.get_future().wait();
      });
      held.get_future().wait();
      auto busy = lock.try_take();
      ASSERT_TRUE(busy.has_value());
      EXPECT_FALSE(busy->has_value());
      release.set_value();
      holder.join();
    }
    fail_while_holding([&] {
      auto guard = lock.take();
      throw std::runtime_error("half-way through a change");
    });
    const auto poisoned = lock.take(c.reported_name);
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error(), PoisonedLock{c.expected});
    const auto tried = lock.try_take();
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error(), PoisonedLock{c.name});
    const auto visited = lock.with(read, c.reported_name);
    ASSERT_FALSE(visited.has_value());
    EXPECT_EQ(visited.error(), PoisonedLock{c.expected});
    // The texts stay the lock's own.
    EXPECT_EQ(lock.lock().error(), c.poison_text.value_or(c.name + " lock was poisoned"));
  }
}

// A holder without a guard has the lock for the whole of its call (another thread finds it busy meanwhile), gives
// its result, and leaves the lock healthy and free.
TEST(NamedLockTest, WithHoldsTheLockForTheCallAndGivesItsResult) {
  NamedLock<std::vector<int>> lock("Latest torque sample");
  bool busy_meanwhile = false;
  const auto size = lock.with([&](std::vector<int>& values) noexcept {
    values.push_back(4);
    std::thread([&] {
      auto tried = lock.try_take();
      busy_meanwhile = tried.has_value() && !tried->has_value();
    }).join();
    return values.size();
  });
  EXPECT_EQ(size, 1U);
  EXPECT_TRUE(busy_meanwhile);
  EXPECT_TRUE(lock.with([](std::vector<int>& values) noexcept { values.push_back(5); }).has_value());
  EXPECT_FALSE(lock.poisoned());
  auto after = lock.try_take();
  ASSERT_TRUE(after.has_value() && after->has_value());
  EXPECT_EQ(***after, (std::vector<int>{4, 5}));
}

TEST(NamedLockTest, WaiterWakesWithTheLockHeldOrWithThePoisonText) {
  NamedLock<int> lock("Command ACK tracker", LockClass::Unordered, 0);
  std::condition_variable changed;
  std::atomic<bool> parked{false};
  auto wait_for_change = [&] {
    auto guard = lock.lock();
    EXPECT_TRUE(guard.has_value());
    parked = true;  // set while holding the lock: whoever takes it next finds the waiter parked
    std::expected<void, std::string> waited;
    while (waited && **guard == 0)
      waited = guard->wait_until(changed, std::chrono::steady_clock::now() + kestrane::testing::kEventDeadline);
    parked = false;
    return waited;
  };
  auto wait_until_parked = [&] { ASSERT_TRUE(kestrane::testing::wait_until([&] { return parked.load(); })); };

  auto woken = std::async(std::launch::async, wait_for_change);
  wait_until_parked();
  **lock.lock() = 1;
  changed.notify_all();
  EXPECT_TRUE(woken.get().has_value());
  // A deadline that passes returns with the lock held again.
  {
    auto guard = lock.lock();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(guard->wait_until(changed, start + 20ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    **guard = 0;
  }

  auto poisoned = std::async(std::launch::async, wait_for_change);
  wait_until_parked();
  fail_while_holding([&] {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("half-way through a change");
  });
  changed.notify_all();
  const auto waited = poisoned.get();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "Command ACK tracker lock was poisoned");
}

TEST(NamedLockTest, ExceptionHandledInsideTheScopeDoesNotPoison) {
  NamedLock<int> lock("Tool fault state", LockClass::Unordered, 0);
  {
    auto guard = lock.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(lock.poisoned());
  // A guard taken while another exception is already in flight poisons only if its own scope is left by one.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(lock.poisoned());
}

TEST(NamedLockTest, PoisonTextsOfTheirOwn) {
  struct Case {
    const char* name;
    const char* poison_text;
  };
  const Case cases[] = {
      {"Login attempt", "登入嘗試鎖定失敗。"},
      {"Login sessions", "登入工作階段鎖定失敗。"},
      {"Login throttle", "登入節流狀態鎖定失敗。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lock = NamedLock<>::with_poison_text(c.name, c.poison_text, LockClass::Unordered);
    fail_while_holding([&] {
      auto guard = lock.lock();
      throw std::runtime_error("fail");
    });
    EXPECT_EQ(lock.lock().error(), c.poison_text);
  }
}

TEST(NamedLockTest, SitesThatNameTheLockDifferently) {
  NamedLock<int> database("SQLite connection", LockClass::Unordered, 0);
  fail_while_holding([&] {
    auto guard = database.lock();
    throw std::runtime_error("fail");
  });
  EXPECT_EQ(database.lock().error(), "SQLite connection lock was poisoned");
  EXPECT_EQ(database.lock_reporting("SQLite lock was poisoned").error(), "SQLite lock was poisoned");
  EXPECT_EQ(database.lock_reporting("Database connection lock was poisoned").error(),
            "Database connection lock was poisoned");
}

TEST(NamedLockTest, TryLockReportsBusyWithoutWaiting) {
  NamedLock<int> scan("RF scan", LockClass::Unordered, 0);
  auto held = scan.lock();
  ASSERT_TRUE(held.has_value());
  std::thread other([&] {
    auto tried = scan.try_lock();
    ASSERT_TRUE(tried.has_value());
    EXPECT_FALSE(tried->has_value());
  });
  other.join();
  held->unlock();
  auto tried = scan.try_lock();
  ASSERT_TRUE(tried.has_value());
  EXPECT_TRUE(tried->has_value());
}

TEST(NamedLockTest, ConcurrentHoldersSerialiseAndOneFailureStopsAll) {
  NamedLock<long> counter("Serial session counter", LockClass::Unordered, 0L);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = counter.lock();
        ASSERT_TRUE(guard.has_value());
        ++**guard;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), kThreads * kRounds);

  // One thread fails while holding; all others, running at the same time, end up refused with the text.
  std::atomic<int> refused{0};
  std::atomic<bool> failed{false};
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread keeps taking the lock until it is refused; only thread 0 ever fails while holding it.
      for (int i = 0;; ++i) {
        try {
          auto guard = counter.lock();
          if (!guard) {
            EXPECT_EQ(guard.error(), "Serial session counter lock was poisoned");
            refused.fetch_add(1);
            return;
          }
          if (t == 0 && i == 10) {
            failed = true;
            throw std::runtime_error("fail");
          }
        } catch (const std::runtime_error&) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(refused.load(), kThreads);
}

TEST(LockOrderTest, DocumentedPairsAndTheirConsequences) {
  using C = LockClass;
  EXPECT_TRUE(lock_order_requires(C::RfSampleProcessing, C::StaticTorqueAutomaticSession));
  EXPECT_TRUE(lock_order_requires(C::StaticTorqueAutomaticSession, C::RfWorkContext));
  EXPECT_TRUE(lock_order_requires(C::RfWorkContext, C::PlcState));
  EXPECT_TRUE(lock_order_requires(C::RfSampleProcessing, C::PlcState));  // implied
  EXPECT_TRUE(lock_order_requires(C::RfStartCommand, C::PlcWorkTransition));
  EXPECT_TRUE(lock_order_requires(C::PlcWorkTransition, C::SerialConnection));
  EXPECT_TRUE(lock_order_requires(C::SerialConnection, C::RfConnectionState));
  EXPECT_TRUE(lock_order_requires(C::RfConnectionState, C::PlcState));
  EXPECT_FALSE(lock_order_requires(C::LoginAttempt, C::LoginSessions));  // a leaf may be taken under any lock
  EXPECT_TRUE(lock_order_requires(C::RfScan, C::SerialConnection));      // implied through sample processing
  EXPECT_TRUE(lock_order_requires(C::RfProbe, C::CommandAckTracker));    // implied
  EXPECT_TRUE(lock_order_requires(C::SerialConnection, C::SerialPort));
  EXPECT_TRUE(lock_order_requires(C::PlcState, C::SerialPort));
  EXPECT_FALSE(lock_order_requires(C::SerialPort, C::CommandAckTracker));
  EXPECT_FALSE(lock_order_requires(C::PlcState, C::RfWorkContext));
  EXPECT_FALSE(lock_order_requires(C::PlcWorkTransition, C::RfStartCommand));
  EXPECT_FALSE(lock_order_requires(C::Unordered, C::PlcState));
  EXPECT_FALSE(lock_order_requires(C::PlcState, C::Unordered));
  // The TCP status copies its run's record inside the server's lock; the three server locks rank before the
  // database, which a settings save releases before it stops or starts a server.
  EXPECT_TRUE(lock_order_requires(C::ModbusTcpServer, C::ModbusTcpDiagnostics));
  for (const C server : {C::ModbusTcpServer, C::ModbusRtuServer, C::OpenProtocolServer}) {
    EXPECT_TRUE(lock_order_requires(server, C::SqliteConnection));
    EXPECT_FALSE(lock_order_requires(C::SqliteConnection, server));
  }
}

TEST(LockOrderTest, TakingLocksInTheFixedOrderIsAccepted) {
  NamedLock<> sample("RF sample processing", LockClass::RfSampleProcessing);
  NamedLock<> automatic("Static torque automatic session", LockClass::StaticTorqueAutomaticSession);
  NamedLock<> context("RF work context", LockClass::RfWorkContext);
  NamedLock<> plc("PLC state", LockClass::PlcState);
  NamedLock<> database("SQLite connection");
  auto a = sample.lock();
  auto b = automatic.lock();
  auto c = context.lock();
  auto d = plc.lock();
  auto e = database.lock();  // unordered locks are free
  EXPECT_TRUE(a && b && c && d && e);
  e->unlock();
  // Releasing the first before taking an earlier one is the sanctioned way round.
  d->unlock();
  c->unlock();
  auto c2 = context.lock();
  EXPECT_TRUE(c2.has_value());
}

#ifdef KESTRANE_LOCK_ORDER_CHECKS
using LockOrderDeathTest = ::testing::Test;

TEST_F(LockOrderDeathTest, OrderViolationsAbortNamingBothLocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NamedLock<> plc("PLC state", LockClass::PlcState);
        NamedLock<> context("RF work context", LockClass::RfWorkContext);
        auto held = plc.lock();
        auto wanted = context.lock();
      },
      "lock-order violation: taking \"RF work context\" while holding \"PLC state\"");
  EXPECT_DEATH(
      {
        NamedLock<> transition("PLC work transition", LockClass::PlcWorkTransition);
        NamedLock<> start("RF START command", LockClass::RfStartCommand);
        auto held = transition.lock();
        auto wanted = start.lock();
      },
      "taking \"RF START command\" while holding \"PLC work transition\"");
  EXPECT_DEATH(
      {
        NamedLock<> sessions("Login sessions", LockClass::LoginSessions);
        NamedLock<> database("SQLite connection");
        auto held = sessions.lock();
        auto wanted = database.lock();
      },
      "the login-session map is held alone");
  EXPECT_DEATH(
      {
        NamedLock<> latest("Latest torque sample", LockClass::Unordered);
        NamedLock<> plc("PLC state", LockClass::PlcState);
        auto held = latest.lock();
        auto wanted = plc.lock();
      },
      "taking \"PLC state\" while holding \"Latest torque sample\" \\(a leaf lock is held alone\\)");
  // The RTU slave's state and its retry worker are never held together, in either order.
  EXPECT_DEATH(
      {
        NamedLock<> server("Modbus RTU server", LockClass::ModbusRtuServer);
        NamedLock<> retry("Modbus RTU retry", LockClass::ModbusRtuRetry);
        auto held = server.lock();
        auto wanted = retry.lock();
      },
      "taking \"Modbus RTU retry\" while holding \"Modbus RTU server\" \\(the RTU slave's state is held alone\\)");
  EXPECT_DEATH(
      {
        NamedLock<> server("Modbus RTU server", LockClass::ModbusRtuServer);
        NamedLock<> retry("Modbus RTU retry", LockClass::ModbusRtuRetry);
        auto held = retry.lock();
        auto wanted = server.lock();
      },
      "taking \"Modbus RTU server\" while holding \"Modbus RTU retry\" \\(a leaf lock is held alone\\)");
  // A settings save applies to the servers only once it released the database: a server's lock under it aborts.
  struct ServerLock {
    const char* name;
    LockClass order_class;
  };
  for (const ServerLock& server : {ServerLock{"Modbus TCP server", LockClass::ModbusTcpServer},
                                   ServerLock{"Modbus RTU server", LockClass::ModbusRtuServer},
                                   ServerLock{"Open Protocol server", LockClass::OpenProtocolServer}}) {
    EXPECT_DEATH(
        {
          NamedLock<> database("SQLite connection", LockClass::SqliteConnection);
          NamedLock<> wanted_lock(server.name, server.order_class);
          auto held = database.lock();
          auto wanted = wanted_lock.lock();
        },
        std::string("taking \"") + server.name +
            "\" while holding \"SQLite connection\" \\(the fixed order takes the wanted lock first\\)");
  }
  EXPECT_DEATH(
      {
        NamedLock<> database("SQLite connection");
        auto held = database.lock();
        auto again = database.lock();
      },
      "the same lock twice on one thread");
  EXPECT_DEATH(
      {
        NamedLock<> tracker_a("Command ACK tracker", LockClass::CommandAckTracker);
        NamedLock<> tracker_b("Command ACK tracker", LockClass::CommandAckTracker);
        auto held = tracker_a.lock();
        auto wanted = tracker_b.lock();
      },
      "two locks of one order class");
  // A hold without a guard is checked and counts as held like any other.
  EXPECT_DEATH(
      {
        NamedLock<> plc("PLC state", LockClass::PlcState);
        NamedLock<> context("RF work context", LockClass::RfWorkContext);
        auto held = plc.lock();
        (void)context.with([](NoContent&) noexcept {});
      },
      "taking \"RF work context\" while holding \"PLC state\"");
  EXPECT_DEATH(
      {
        NamedLock<> plc("PLC state", LockClass::PlcState);
        NamedLock<> context("RF work context", LockClass::RfWorkContext);
        (void)plc.with([&](NoContent&) noexcept { (void)context.lock(); });
      },
      "taking \"RF work context\" while holding \"PLC state\"");
}

TEST(LockOrderTest, OrderIsTrackedPerThread) {
  NamedLock<> plc("PLC state", LockClass::PlcState);
  NamedLock<> context("RF work context", LockClass::RfWorkContext);
  auto held = plc.lock();
  // Another thread holds nothing, so it may take the work context (and would wait for nothing of ours).
  std::thread other([&] { EXPECT_TRUE(context.lock().has_value()); });
  other.join();
}
#endif

}  // namespace
}  // namespace kestrane::base
