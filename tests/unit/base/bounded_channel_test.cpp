#include "base/bounded_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait_until.h"

namespace kestrane::base {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::thread_asleep;
using kestrane::testing::thread_id;
using kestrane::testing::wait_until;

TEST(BoundedChannel, DeliversInOrderUpToCapacityAndRefusesWhenFullWithoutTakingTheValue) {
  auto [tx, rx] = make_bounded_channel<std::unique_ptr<int>>(3);
  for (int i = 0; i < 3; ++i) {
    auto value = std::make_unique<int>(i);
    ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
    EXPECT_EQ(value, nullptr);  // moved
  }
  auto extra = std::make_unique<int>(99);
  EXPECT_EQ(tx.try_send(extra), TrySend::Full);
  ASSERT_NE(extra, nullptr);  // untouched
  EXPECT_EQ(*extra, 99);
  EXPECT_EQ(rx.queued(), 3U);

  std::optional<std::unique_ptr<int>> out;
  ASSERT_EQ(rx.try_receive(out), TryReceive::Item);
  EXPECT_EQ(**out, 0);
  // Room again for exactly one.
  EXPECT_EQ(tx.try_send(extra), TrySend::Delivered);
  EXPECT_EQ(tx.try_send(extra = std::make_unique<int>(100)), TrySend::Full);
  for (int expected : {1, 2, 99}) {
    out.reset();
    ASSERT_EQ(rx.try_receive(out), TryReceive::Item);
    EXPECT_EQ(**out, expected);
  }
  out.reset();
  EXPECT_EQ(rx.try_receive(out), TryReceive::Empty);
  EXPECT_FALSE(out.has_value());
}

TEST(BoundedChannel, ClosedOnlyAfterTheSenderIsGoneAndTheQueueIsDrained) {
  auto [tx, rx] = make_bounded_channel<int>(4);
  int value = 7;
  ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
  { auto gone = std::move(tx); }

  std::optional<int> out;
  EXPECT_EQ(rx.try_receive(out), TryReceive::Item);
  EXPECT_EQ(out, 7);
  out.reset();
  EXPECT_EQ(rx.try_receive(out), TryReceive::Closed);
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_EQ(rx.receive_for(out, 10ms), TryReceive::Closed);
}

TEST(BoundedChannel, DroppingTheReceiverMakesEverySendClosed) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  int value = 1;
  ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
  EXPECT_EQ(tx.try_send(value), TrySend::Full);
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_EQ(tx.try_send(value), TrySend::Closed);  // not Full: the queue was released with the receiver
}

TEST(BoundedChannel, BlockingReceiveWakesForAnItemAndForTheSendersDeparture) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  // The item and the departure each come while the receiving thread is asleep in its wait.
  std::atomic<bool> taken{false};
  std::thread sender([tx = std::move(tx), receiving = thread_id(), &taken]() mutable {
    EXPECT_TRUE(wait_until([&] { return thread_asleep(receiving); }));
    int value = 5;
    EXPECT_EQ(tx.try_send(value), TrySend::Delivered);
    EXPECT_TRUE(wait_until([&] { return taken && thread_asleep(receiving); }));
  });  // the sender goes away when the thread ends
  EXPECT_EQ(rx.receive(), 5);
  taken = true;
  EXPECT_EQ(rx.receive(), std::nullopt);
  sender.join();
}

TEST(BoundedChannel, ReceiveForGivesEmptyAtTheDeadlineWhileTheSenderLives) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  std::optional<int> out;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_for(out, 30ms), TryReceive::Empty);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_FALSE(out.has_value());
  int value = 3;
  ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
  EXPECT_EQ(rx.receive_for(out, 1s), TryReceive::Item);
  EXPECT_EQ(out, 3);
}

TEST(BoundedChannel, AProducerRetryingOnFullLosesNothingAgainstASlowConsumer) {
  constexpr int kCount = 2000;
  auto [tx, rx] = make_bounded_channel<int>(8);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) {
      int value = i;
      while (tx.try_send(value) == TrySend::Full) std::this_thread::yield();
    }
  });
  std::vector<int> seen;
  while (auto item = rx.receive()) {
    ASSERT_LE(rx.queued(), 8U);
    seen.push_back(*item);
  }
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
}

// A sender waiting for room wakes when the receiver's taking leaves exactly the room it asked for: not at the first
// item taken (it would be woken for every one), not later (the receiver would run dry behind it). The receiver takes
// one item at a time and only while the sender sleeps in its wait, and the sender notes the queue's length as it
// returns, so that length is the mark that woke it. At the expected mark the receiver stops taking and waits for the
// sender: a thread just woken can still read as asleep for a moment (it may be blocked on the channel's mutex), and
// one more item taken then would move the mark the test reads.
TEST(BoundedChannel, ASenderWaitingForRoomWakesWhenTheReceiverLeavesThatRoom) {
  constexpr std::size_t kCapacity = 8;
  struct Case {
    std::size_t room;
    std::size_t queued_at_wake;
  };
  for (const Case& c : {Case{3, 5}, Case{1, 7}, Case{0, 7}, Case{kCapacity, 0}, Case{20, 0}}) {
    SCOPED_TRACE(c.room);
    auto [tx, rx] = make_bounded_channel<int>(kCapacity);
    for (std::size_t i = 0; i < kCapacity; ++i) {
      int value = static_cast<int>(i);
      ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
    }
    std::atomic<pid_t> waiting{0};
    std::atomic<bool> returned{false};
    std::atomic<std::size_t> queued_at_return{kCapacity + 1};
    std::thread sender([&, &tx = tx, &rx = rx] {
      waiting = thread_id();
      tx.wait_for_room_until(c.room, std::chrono::steady_clock::now() + 60s);
      queued_at_return = rx.queued();
      returned = true;
    });
    // Whatever fails below, the sender is woken (an empty queue has every room) and joined before the case ends.
    const auto release_sender = [&] {
      std::optional<int> rest;
      while (rx.try_receive(rest) == TryReceive::Item) {
      }
      sender.join();
    };
    std::size_t taken = 0;
    bool woken = false;
    while (rx.queued() > c.queued_at_wake) {
      woken = wait_until([&] { return returned || (waiting != 0 && thread_asleep(waiting)); });
      if (!woken || returned) break;
      std::optional<int> out;
      if (rx.try_receive(out) != TryReceive::Item) break;
      EXPECT_EQ(out, static_cast<int>(taken));
      ++taken;
    }
    const bool returned_at_mark = wait_until([&] { return returned.load(); });
    release_sender();
    EXPECT_TRUE(returned_at_mark);
    EXPECT_EQ(queued_at_return, c.queued_at_wake);
    EXPECT_EQ(taken, kCapacity - c.queued_at_wake);
  }
}

// A receiver waiting for a count wakes when the sends have queued that many (a count below one is one, above the
// capacity the capacity), or at once for an item sent with `Wake::Now`, never for the sends before. The sender sends
// one item at a time and only while the receiver sleeps in its wait, so the queue's length when the receiver
// returns is what woke it; a missed wake leaves the receiver asleep to its far deadline. At the expected mark the
// sender stops and waits for the receiver (a thread just woken can still read as asleep for a moment).
TEST(BoundedChannel, AReceiverWaitingForACountWakesWhenThatManyAreQueuedOrForAnItemSentToWakeIt) {
  constexpr std::size_t kCapacity = 8;
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t now_at;  // the send (from 1) marked Wake::Now; 0: none
    std::size_t queued_at_wake;
    bool plain = false;  // a plain wait, which asks for one item
  };
  for (const Case& c :
       {Case{"count", 3, 0, 3}, Case{"one", 1, 0, 1}, Case{"zero", 0, 0, 1}, Case{"above capacity", 20, 0, kCapacity},
        Case{"sent to wake", 5, 2, 2}, Case{"plain wait", 0, 0, 1, true}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_bounded_channel<int>(kCapacity);
    std::atomic<pid_t> waiting{0};
    std::atomic<bool> returned{false};
    std::size_t left = 0;
    std::optional<int> out;
    TryReceive outcome = TryReceive::Empty;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::thread receiver([&, &rx = rx] {
      waiting = thread_id();
      outcome = c.plain ? rx.receive_until(out, deadline) : rx.receive_at_count_until(out, c.count, deadline);
      left = rx.queued();
      returned = true;
    });
    std::size_t sent = 0;
    while (sent < c.queued_at_wake) {
      if (!wait_until([&] { return returned || (waiting != 0 && thread_asleep(waiting)); }) || returned) break;
      int value = static_cast<int>(sent);
      std::span<int> one(&value, 1);
      ++sent;
      EXPECT_EQ(tx.try_send_some(one, sent == c.now_at ? Wake::Now : Wake::AtCount).delivered, 1U);
    }
    const bool returned_at_mark = wait_until([&] { return returned.load(); });
    if (!returned_at_mark) {
      auto gone = std::move(tx);  // the sender leaving ends any wait, so that the case ends
    }
    receiver.join();
    EXPECT_TRUE(returned_at_mark);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);  // woken, not timed out
    EXPECT_EQ(outcome, TryReceive::Item);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(left + 1, c.queued_at_wake);
    EXPECT_EQ(sent, c.queued_at_wake);
  }
}

// What a counted wait gives without its count: the oldest item at the deadline, or at once when an item sent with
// `Wake::Now` is still queued before it begins (even behind others), or what is left when the sender goes.
TEST(BoundedChannel, ACountedWaitTakesWhatIsQueuedAtItsDeadlineAnUrgentItemOrTheSendersDeparture) {
  auto [tx, rx] = make_bounded_channel<int>(8);
  std::optional<int> out;
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_at_count_until(out, 4, before + 30ms), TryReceive::Empty);
  EXPECT_FALSE(out.has_value());
  std::array<int, 2> values{1, 2};
  ASSERT_EQ(tx.try_send_some(std::span(values), Wake::AtCount).delivered, 2U);
  before = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_at_count_until(out, 4, before + 30ms), TryReceive::Item);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_EQ(out, 1);

  int urgent = 3;
  ASSERT_EQ(tx.try_send(urgent), TrySend::Delivered);  // queued behind 2
  before = std::chrono::steady_clock::now();
  for (int expected : {2, 3}) {
    out.reset();
    EXPECT_EQ(rx.receive_at_count_until(out, 4, before + 120s), TryReceive::Item);
    EXPECT_EQ(out, expected);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
  // Taken: it no longer ends a wait.
  values = {4, 5};
  ASSERT_EQ(tx.try_send_some(std::span(values), Wake::AtCount).delivered, 2U);
  before = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_at_count_until(out, 4, before + 30ms), TryReceive::Item);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_EQ(out, 4);

  std::atomic<pid_t> waiting{0};
  std::vector<std::optional<int>> taken;
  std::thread receiver([&, &rx = rx] {
    waiting = thread_id();
    std::optional<int> item;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (rx.receive_at_count_until(item, 4, deadline) == TryReceive::Item) taken.push_back(std::exchange(item, {}));
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  });
  ASSERT_TRUE(wait_until([&] { return waiting != 0 && thread_asleep(waiting); }));
  { auto gone = std::move(tx); }
  receiver.join();
  EXPECT_EQ(taken, std::vector<std::optional<int>>{5});
}

TEST(BoundedChannel, ASenderWaitingForRoomReturnsAtTheDeadlineOrWhenTheReceiverGoes) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  int value = 1;
  ASSERT_EQ(tx.try_send(value), TrySend::Delivered);
  const auto before = std::chrono::steady_clock::now();
  tx.wait_for_room_until(1, before + 30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_EQ(rx.queued(), 1U);

  std::atomic<pid_t> waiting{0};
  std::chrono::steady_clock::duration waited{};
  std::thread sender([&, &tx = tx] {
    waiting = thread_id();
    const auto start = std::chrono::steady_clock::now();
    tx.wait_for_room_until(1, start + 120s);
    waited = std::chrono::steady_clock::now() - start;
  });
  ASSERT_TRUE(wait_until([&] { return waiting != 0 && thread_asleep(waiting); }));
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_LT(waited, 60s);  // woken by the departure, not by its deadline
  EXPECT_EQ(tx.try_send(value), TrySend::Closed);
}

}  // namespace
}  // namespace kestrane::base
