#include "rf/ack_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/wait_until.h"

namespace kestrane::rf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrane::testing::kEventDeadline;
using kestrane::testing::thread_asleep;
using kestrane::testing::thread_id;
using kestrane::testing::wait_until;

constexpr IdBytes kSensor = {0x0A, 0x1B, 0x2C, 0x3D};
constexpr IdBytes kOtherSensor = {0x0A, 0x1B, 0x2C, 0x3E};
constexpr std::uint8_t kChannel = 16;

// A tracker answer with its refusal as the text the diagnostics show.
template <class T>
std::expected<T, std::string> with_text(std::expected<T, RfFault> answer) {
  if (!answer) return std::unexpected(rf_fault_text(answer.error()));
  return std::move(*answer);
}

// Runs `action` on its own thread after `delay`; joined when the returned thread goes out of scope. The delay
// only makes it likely that the action comes while the test's thread waits; every test that uses it holds whatever
// the action's timing turns out to be.
template <class F>
std::jthread after(std::chrono::milliseconds delay, F action) {
  return std::jthread([delay, action = std::move(action)] {
    std::this_thread::sleep_for(delay);
    action();
  });
}

// Runs `action` on its own thread once thread `waiter` (the test's own, about to wait) is asleep in that wait.
template <class F>
std::jthread once_asleep(pid_t waiter, F action) {
  return std::jthread([waiter, action = std::move(action)] {
    EXPECT_TRUE(wait_until([&] { return thread_asleep(waiter); })) << "the waiter never went to sleep";
    action();
  });
}

TEST(CommandAckTrackerTest, NewTrackerIsEmpty) {
  CommandAckTracker tracker;
  for (int command = 0; command < 256; ++command) EXPECT_EQ(tracker.ack_count(command).value(), 0u);
  EXPECT_EQ(tracker.probe_generation().value(), 0u);
  EXPECT_EQ(tracker.cancel_generation().value(), 0u);
  EXPECT_FALSE(tracker.is_work_active().value());
  EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "No pending sensor LINK.");
  EXPECT_TRUE(tracker.check_link_tool_info(kSensor, kChannel).has_value()) << "nothing to check without a wait";
  ASSERT_TRUE(tracker.set_work_active(true).has_value());
  EXPECT_TRUE(tracker.is_work_active().value());
  ASSERT_TRUE(tracker.set_work_active(false).has_value());
  EXPECT_FALSE(tracker.is_work_active().value());
}

TEST(CommandAckTrackerTest, AckRecordedBeforeTheWaitBeginsIsSeen) {
  CommandAckTracker tracker;
  const std::uint64_t before = tracker.ack_count(kStartWorkCommand).value();
  ASSERT_TRUE(tracker.record_ack(kStartWorkCommand, 3).has_value());
  EXPECT_EQ(tracker.ack_count(kStartWorkCommand).value(), before + 1);
  EXPECT_EQ(tracker.ack_count(kLinkCommand).value(), 0u);
  const auto start = Clock::now();
  EXPECT_EQ(tracker.wait_for_ack(kStartWorkCommand, before, kEventDeadline).value(), std::optional<std::uint8_t>(3));
  EXPECT_LT(Clock::now() - start, kEventDeadline / 2) << "answered without waiting for the deadline";
  // With the current count as reference, nothing new arrives: the wait runs to its deadline.
  const auto waited_from = Clock::now();
  EXPECT_EQ(tracker.wait_for_ack(kStartWorkCommand, before + 1, 60ms).value(), std::nullopt);
  EXPECT_GE(Clock::now() - waited_from, 60ms);
}

TEST(CommandAckTrackerTest, AckOfAnotherCommandDoesNotEndTheWait) {
  CommandAckTracker tracker;
  const std::uint64_t before = tracker.ack_count(kStartWorkCommand).value();
  {
    // Acks that come after the 200 ms (on a loaded machine) leave the answer the same.
    auto link_ack = after(20ms, [&] { ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value()); });
    auto stop_ack = after(40ms, [&] { ASSERT_TRUE(tracker.record_ack(kStopCommand, 0).has_value()); });
    EXPECT_EQ(tracker.wait_for_ack(kStartWorkCommand, before, 200ms).value(), std::nullopt);
  }
  EXPECT_EQ(tracker.ack_count(kLinkCommand).value(), 1u);
  EXPECT_EQ(tracker.ack_count(kStopCommand).value(), 1u);

  // Other commands' Acks first, then its own: only its own (error 5) ends the wait.
  auto link_ack = after(20ms, [&] { ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value()); });
  auto start_ack = after(60ms, [&] { ASSERT_TRUE(tracker.record_ack(kStartWorkCommand, 5).has_value()); });
  EXPECT_EQ(tracker.wait_for_ack(kStartWorkCommand, before, kEventDeadline).value(), std::optional<std::uint8_t>(5));
}

TEST(CommandAckTrackerTest, WaitForAckRunsOnThroughACancel) {
  CommandAckTracker tracker;
  const std::uint64_t before = tracker.ack_count(kStopCommand).value();
  std::atomic<bool> cancelled{false};
  // The cancel, then the Ack, while this thread waits.
  auto cancel_then_ack = once_asleep(thread_id(), [&] {
    ASSERT_TRUE(tracker.cancel_ack_waits().has_value());
    cancelled = true;
    ASSERT_TRUE(tracker.record_ack(kStopCommand, 9).has_value());
  });
  EXPECT_EQ(tracker.wait_for_ack(kStopCommand, before, kEventDeadline).value(), std::optional<std::uint8_t>(9));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(tracker.cancel_generation().value(), 1u);
}

TEST(CommandAckTrackerTest, LinkAckEndsTheLinkWait) {
  struct Case {
    std::uint8_t error;
    std::expected<bool, std::string> result;
  };
  const std::vector<Case> cases = {
      {0, true},
      {1, true},
      {2, std::unexpected("Sensor LINK ACK rejected: 0x02.")},
      {0xAB, std::unexpected("Sensor LINK ACK rejected: 0xAB.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    CommandAckTracker tracker;
    ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, kEventDeadline).has_value());
    auto ack = after(20ms, [&] { ASSERT_TRUE(tracker.record_ack(kLinkCommand, c.error).has_value()); });
    EXPECT_EQ(with_text(tracker.await_link_tool_info()), c.result);
    // A later LINK Ack does not overwrite the first.
    ack.join();
    ASSERT_TRUE(tracker.record_ack(kLinkCommand, c.error < 2 ? 2 : 0).has_value());
    EXPECT_EQ(with_text(tracker.await_link_tool_info()), c.result);
    EXPECT_EQ(tracker.ack_count(kLinkCommand).value(), 2u);
    // A rejected LINK also fails the ToolInfo check of the expected sensor.
    const auto check = tracker.check_link_tool_info(kSensor, kChannel);
    if (c.result.has_value()) {
      EXPECT_TRUE(check.has_value());
    } else {
      EXPECT_EQ(rf_fault_text(check.error()), c.result.error());
    }
  }
}

TEST(CommandAckTrackerTest, LateLinkAckIsCountedButDoesNotAnswer) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, 30ms).has_value());
  std::this_thread::sleep_for(60ms);  // lets the 30 ms run out; a slower machine only lets more time pass
  ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value());
  EXPECT_EQ(tracker.ack_count(kLinkCommand).value(), 1u);
  EXPECT_EQ(tracker.await_link_tool_info(), false);
  EXPECT_EQ(rf_fault_text(tracker.check_link_tool_info(kSensor, kChannel).error()), "Sensor LINK ToolInfo timeout.");
  ASSERT_TRUE(tracker.mark_link_tool_info(kSensor, kChannel).has_value());
  EXPECT_EQ(tracker.await_link_tool_info(), false) << "a late ToolInfo does not answer either";
}

TEST(CommandAckTrackerTest, LinkWaitRunsToItsDeadlineWithoutAnAnswer) {
  CommandAckTracker tracker;
  const auto start = Clock::now();  // before the arming, which fixes the deadline
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, 100ms).has_value());
  auto unrelated = after(20ms, [&] { ASSERT_TRUE(tracker.record_ack(kStartWorkCommand, 0).has_value()); });
  EXPECT_EQ(tracker.await_link_tool_info(), false);
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(CommandAckTrackerTest, MatchingToolInfoAnswersTheLinkWait) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, kEventDeadline).has_value());
  auto tool_info = after(20ms, [&] {
    // The drain thread checks the ToolInfo, stores its sensor, then marks the wait.
    ASSERT_TRUE(tracker.check_link_tool_info(kSensor, kChannel).has_value());
    ASSERT_TRUE(tracker.mark_link_tool_info(kSensor, kChannel).has_value());
  });
  EXPECT_EQ(tracker.await_link_tool_info(), true);
}

TEST(CommandAckTrackerTest, MarkOfAnotherIdentityChangesNothing) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, 80ms).has_value());
  ASSERT_TRUE(tracker.mark_link_tool_info(kOtherSensor, kChannel).has_value());
  ASSERT_TRUE(tracker.mark_link_tool_info(kSensor, kChannel + 1).has_value());
  EXPECT_EQ(tracker.await_link_tool_info(), false);
}

TEST(CommandAckTrackerTest, IdentityMismatchFailsTheWaiterAtOnceAndEveryLaterCheck) {
  struct Case {
    const char* name;
    IdBytes id;
    std::uint8_t channel;
  };
  for (const Case& c : {Case{"another sensor", kOtherSensor, kChannel}, Case{"another channel", kSensor, 17}}) {
    SCOPED_TRACE(c.name);
    CommandAckTracker tracker;
    ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, kEventDeadline).has_value());
    std::atomic<pid_t> waiting_thread{0};
    auto waiter = std::async(std::launch::async, [&] {
      waiting_thread = thread_id();
      return tracker.await_link_tool_info();
    });
    ASSERT_TRUE(wait_until([&] { return waiting_thread != 0 && thread_asleep(waiting_thread); }));
    EXPECT_EQ(rf_fault_text(tracker.check_link_tool_info(c.id, c.channel).error()),
              "Sensor LINK ToolInfo identity mismatch.");
    ASSERT_EQ(waiter.wait_for(kEventDeadline), std::future_status::ready) << "the mismatch wakes the waiter";
    EXPECT_EQ(rf_fault_text(waiter.get().error()), "Sensor LINK ToolInfo identity mismatch.");
    // The expected identity no longer helps: neither its check, nor its mark, nor a LINK Ack.
    EXPECT_EQ(rf_fault_text(tracker.check_link_tool_info(kSensor, kChannel).error()),
              "Sensor LINK ToolInfo identity mismatch.");
    ASSERT_TRUE(tracker.mark_link_tool_info(kSensor, kChannel).has_value());
    ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value());
    EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "Sensor LINK ToolInfo identity mismatch.");
  }
}

TEST(CommandAckTrackerTest, CancelEndsTheLinkWait) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, kEventDeadline).has_value());
  auto cancel = after(20ms, [&] { ASSERT_TRUE(tracker.cancel_ack_waits().has_value()); });
  EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "Sensor LINK was cancelled.");
  EXPECT_EQ(rf_fault_text(tracker.check_link_tool_info(kSensor, kChannel).error()), "Sensor LINK was cancelled.");
  // A cancelled wait takes no answer any more.
  ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value());
  ASSERT_TRUE(tracker.mark_link_tool_info(kSensor, kChannel).has_value());
  EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "Sensor LINK was cancelled.");
  // A wait armed after the cancel belongs to the new generation, once the old one is cleared.
  EXPECT_EQ(rf_fault_text(tracker.arm_link_wait(kSensor, kChannel, 30s).error()), "Sensor LINK is already pending.");
  ASSERT_TRUE(tracker.clear_link_wait().has_value());
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, 30s).has_value());
  ASSERT_TRUE(tracker.record_ack(kLinkCommand, 1).has_value());
  EXPECT_EQ(tracker.await_link_tool_info(), true);
}

TEST(CommandAckTrackerTest, ExpiredWaitBlocksArmingUntilCleared) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, 1ms).has_value());
  std::this_thread::sleep_for(10ms);  // lets the 1 ms run out; a slower machine only lets more time pass
  EXPECT_EQ(rf_fault_text(tracker.arm_link_wait(kOtherSensor, kChannel, 30s).error()),
            "Sensor LINK is already pending.");
  ASSERT_TRUE(tracker.clear_link_wait().has_value());
  EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "No pending sensor LINK.");
  EXPECT_TRUE(tracker.check_link_tool_info(kOtherSensor, kChannel).has_value());
  ASSERT_TRUE(tracker.arm_link_wait(kOtherSensor, kChannel, 30s).has_value());
  ASSERT_TRUE(tracker.mark_link_tool_info(kOtherSensor, kChannel).has_value());
  EXPECT_EQ(tracker.await_link_tool_info(), true);
}

TEST(CommandAckTrackerTest, ClearingWakesTheLinkWaiter) {
  CommandAckTracker tracker;
  ASSERT_TRUE(tracker.arm_link_wait(kSensor, kChannel, kEventDeadline).has_value());
  auto clear = after(20ms, [&] { ASSERT_TRUE(tracker.clear_link_wait().has_value()); });
  EXPECT_EQ(rf_fault_text(tracker.await_link_tool_info().error()), "No pending sensor LINK.");
}

TEST(CommandAckTrackerTest, ProbeAnswerCancelAndTimeout) {
  CommandAckTracker tracker;
  {
    // A frame that proves a live link during the wait (the wait's 1.2 s run from when it begins).
    const auto probe = tracker.probe_generation().value();
    const auto cancel = tracker.cancel_generation().value();
    auto answer = once_asleep(thread_id(), [&] { ASSERT_TRUE(tracker.bump_probe_generation().has_value()); });
    EXPECT_EQ(tracker.wait_probe_answer(probe, cancel), true);
  }
  {
    // An answer between reading the generation and the wait is still seen.
    const auto probe = tracker.probe_generation().value();
    const auto cancel = tracker.cancel_generation().value();
    ASSERT_TRUE(tracker.bump_probe_generation().has_value());
    EXPECT_EQ(tracker.wait_probe_answer(probe, cancel), true);
  }
  {
    const auto probe = tracker.probe_generation().value();
    const auto cancel = tracker.cancel_generation().value();
    auto cancelling = once_asleep(thread_id(), [&] { ASSERT_TRUE(tracker.cancel_ack_waits().has_value()); });
    EXPECT_EQ(rf_fault_text(tracker.wait_probe_answer(probe, cancel).error()), "RF LINK probe was cancelled.");
    // The cancel wins over an answer that is also there.
    cancelling.join();
    ASSERT_TRUE(tracker.bump_probe_generation().has_value());
    EXPECT_EQ(rf_fault_text(tracker.wait_probe_answer(probe, cancel).error()), "RF LINK probe was cancelled.");
  }
  {
    const auto probe = tracker.probe_generation().value();
    const auto cancel = tracker.cancel_generation().value();
    auto unrelated = after(20ms, [&] { ASSERT_TRUE(tracker.record_ack(kLinkCommand, 0).has_value()); });
    const auto start = Clock::now();
    EXPECT_EQ(tracker.wait_probe_answer(probe, cancel), false);
    EXPECT_GE(Clock::now() - start, 1190ms);
  }
}

// A sample streaming without a work context does both in one step: the receiver counts as work-active, and a probe
// that waits is answered (once each time, as the separate calls did).
TEST(CommandAckTrackerTest, StreamingSampleMarksWorkActiveAndAnswersTheProbe) {
  CommandAckTracker tracker;
  const auto probe = tracker.probe_generation().value();
  const auto cancel = tracker.cancel_generation().value();
  {
    auto answer = once_asleep(thread_id(), [&] { ASSERT_TRUE(tracker.note_streaming_sample().has_value()); });
    EXPECT_EQ(tracker.wait_probe_answer(probe, cancel), true);
  }
  EXPECT_TRUE(tracker.is_work_active().value());
  EXPECT_EQ(tracker.probe_generation().value(), probe + 1);
  ASSERT_TRUE(tracker.set_work_active(false).has_value());
  ASSERT_TRUE(tracker.note_streaming_sample().has_value());
  EXPECT_TRUE(tracker.is_work_active().value()) << "a work stop is undone by the next streaming sample";
  EXPECT_EQ(tracker.probe_generation().value(), probe + 2);
}

TEST(CommandAckTrackerTest, RfProbeIsOnlyTried) {
  CommandAckTracker tracker;
  auto held = tracker.lock_rf_probe();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(held->has_value());
  std::thread([&] {
    auto busy = tracker.lock_rf_probe();
    ASSERT_TRUE(busy.has_value());
    EXPECT_FALSE(busy->has_value()) << "another exchange holds it";
  }).join();
  (*held)->unlock();
  std::thread([&] {
    auto free = tracker.lock_rf_probe();
    ASSERT_TRUE(free.has_value());
    EXPECT_TRUE(free->has_value());
  }).join();
}

// An exchange that fails while it holds "RF probe" leaves it poisoned: every later try is the family's kind carrying
// the lock's name, whose text is the lock's own, and the tracker's state stays usable.
TEST(CommandAckTrackerTest, APoisonedRfProbeIsTheFamilysKind) {
  CommandAckTracker tracker;
  try {
    auto held = tracker.lock_rf_probe();
    ASSERT_TRUE(held.has_value() && held->has_value());
    throw std::runtime_error("exchange fails");
  } catch (const std::runtime_error&) {
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto tried = tracker.lock_rf_probe();
    ASSERT_FALSE(tried.has_value());
    const auto* failure = std::get_if<RfFailure>(&tried.error().error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, RfErrorKind::LockPoisoned);
    EXPECT_EQ(failure->values, std::vector<std::string>{"RF probe"});
    EXPECT_EQ(rf_fault_text(tried.error()), "RF probe lock was poisoned");
  }
  EXPECT_EQ(tracker.cancel_generation().value(), 0u);
}

// A receiver behind the START_WORK writer: records every write with its time and answers each write as scripted;
// an Ack it sends from its own thread is recorded with the time it was counted.
class FakeWorkReceiver {
 public:
  // What the receiver does after the n-th write (1-based).
  struct Answer {
    enum class Kind { None, AckInsideTheWrite, AckLater, WriteFails } kind = Kind::None;
    std::uint8_t command = kStartWorkCommand;
    std::uint8_t error = 0;
  };

  FakeWorkReceiver(CommandAckTracker& tracker, std::vector<Answer> script)
      : tracker_(tracker), script_(std::move(script)) {}

  StartWorkWriter writer() {
    return [this](std::span<const std::uint8_t> frame) -> std::expected<std::string, RfFault> {
      std::lock_guard lock(mutex_);
      writes_.push_back(Clock::now());
      frames_.emplace_back(frame.begin(), frame.end());
      const std::size_t n = writes_.size();
      const Answer answer = n <= script_.size() ? script_[n - 1] : Answer{};
      switch (answer.kind) {
        case Answer::Kind::None:
          break;
        case Answer::Kind::AckInsideTheWrite:
          if (!tracker_.record_ack(answer.command, answer.error))
            return std::unexpected(RfFault(std::string("tracker poisoned")));
          break;
        case Answer::Kind::AckLater:
          answers_.push_back(after(5ms, [this, answer] {
            (void)tracker_.record_ack(answer.command, answer.error);
            std::lock_guard lock(mutex_);
            late_acks_.push_back(Clock::now());
          }));
          break;
        case Answer::Kind::WriteFails:
          return std::unexpected(RfFault(std::string("Serial write failed: device gone")));
      }
      return format_frame_hex(frame) + " #" + std::to_string(n);
    };
  }

  std::vector<Clock::time_point> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<std::vector<std::uint8_t>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Whether the Ack sent from the receiver's thread after the first write was counted within that write's 150 ms
  // (the wait begins after the write, so its deadline is later still). That is what a quiet machine does; on a
  // loaded one the thread may come too late, and the writer then rightly writes again.
  bool first_late_ack_within_the_first_wait() {
    std::lock_guard lock(mutex_);
    return !writes_.empty() && !late_acks_.empty() && late_acks_.front() < writes_.front() + kStartWorkAckTimeout;
  }

 private:
  CommandAckTracker& tracker_;
  std::vector<Answer> script_;
  std::mutex mutex_;
  std::vector<Clock::time_point> writes_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<Clock::time_point> late_acks_;
  std::vector<std::jthread> answers_;
};

using Answer = FakeWorkReceiver::Answer;
const std::vector<std::uint8_t> kStartFrame = encode_start_work_frame(kSensor, kChannel, kStaticTorqueMode);

TEST(SendStartWorkWithAckTest, ThreeUnansweredWritesAboutAStartWorkTimeoutApart) {
  CommandAckTracker tracker;
  // Acks of other commands during the waits do not count.
  FakeWorkReceiver receiver(tracker, {{Answer::Kind::AckLater, kLinkCommand, 0},
                                      {Answer::Kind::AckInsideTheWrite, kStopCommand, 0},
                                      {Answer::Kind::None}});
  const auto result = send_start_work_with_ack(tracker, kStartFrame, receiver.writer());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(rf_fault_text(result.error()), "RF command 0x04 was sent 3 times without an ACK.");
  const auto writes = receiver.writes();
  ASSERT_EQ(writes.size(), 3u);
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 140ms) << "write " << i;
  for (const auto& frame : receiver.frames()) EXPECT_EQ(frame, kStartFrame);
}

TEST(SendStartWorkWithAckTest, RejectedAckEndsAtOnce) {
  CommandAckTracker tracker;
  FakeWorkReceiver receiver(tracker, {{Answer::Kind::AckLater, kStartWorkCommand, 2}});
  const auto result = send_start_work_with_ack(tracker, kStartFrame, receiver.writer());
  if (receiver.first_late_ack_within_the_first_wait()) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(rf_fault_text(result.error()), "RF command 0x04 was rejected with error 0x02.");
    EXPECT_EQ(receiver.writes().size(), 1u);
  }
}

TEST(SendStartWorkWithAckTest, AcceptedOnTheSecondWriteGivesThatWritesResult) {
  CommandAckTracker tracker;
  FakeWorkReceiver receiver(tracker, {{Answer::Kind::None}, {Answer::Kind::AckInsideTheWrite, kStartWorkCommand, 0}});
  const auto result = send_start_work_with_ack(tracker, kStartFrame, receiver.writer());
  ASSERT_TRUE(result.has_value()) << rf_fault_text(result.error());
  EXPECT_EQ(*result, "04 06 0A 1B 2C 3D 10 01 FB A4 #2");
  EXPECT_EQ(receiver.writes().size(), 2u);
  EXPECT_EQ(tracker.ack_count(kStartWorkCommand).value(), 1u);
}

TEST(SendStartWorkWithAckTest, AcceptedAckFromTheReceiverThread) {
  CommandAckTracker tracker;
  FakeWorkReceiver receiver(tracker, {{Answer::Kind::AckLater, kStartWorkCommand, 0}});
  const auto result = send_start_work_with_ack(tracker, kStartFrame, receiver.writer());
  if (receiver.first_late_ack_within_the_first_wait()) {
    ASSERT_TRUE(result.has_value()) << rf_fault_text(result.error());
    EXPECT_EQ(*result, "04 06 0A 1B 2C 3D 10 01 FB A4 #1");
  }
}

TEST(SendStartWorkWithAckTest, WriteErrorIsReturnedUnchangedWithoutAnotherWrite) {
  CommandAckTracker tracker;
  FakeWorkReceiver receiver(tracker, {{Answer::Kind::None}, {Answer::Kind::WriteFails}});
  const auto result = send_start_work_with_ack(tracker, kStartFrame, receiver.writer());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(rf_fault_text(result.error()), "Serial write failed: device gone");
  EXPECT_EQ(receiver.writes().size(), 2u);
}

// Each refusal of the tracker and of the START_WORK exchange is the family's kind carrying the values its text shows,
// and is answered as its text always was: a ToolInfo after the deadline as a timeout, the others behind the fixed
// message, their text kept as the detail.
TEST(CommandAckTrackerTest, EachRefusalIsTheFamilysKindAnsweredAsItsTextWas) {
  const auto error_of = [](auto result) -> RfFault {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? RfFault(std::string("no refusal")) : result.error();
  };
  struct Refusal {
    std::string what;
    std::function<RfFault(CommandAckTracker&)> refuse;
    RfErrorKind kind;
    std::vector<std::string> values;
    std::string text;
    std::string code;
  };
  const std::vector<Refusal> cases{
      {"a wait with no LINK armed",
       [&](CommandAckTracker& t) { return error_of(t.await_link_tool_info()); },
       RfErrorKind::NoPendingLink,
       {},
       "No pending sensor LINK.",
       "device_unavailable"},
      {"a second LINK armed",
       [&](CommandAckTracker& t) {
         EXPECT_TRUE(t.arm_link_wait(kSensor, kChannel, 30s).has_value());
         return error_of(t.arm_link_wait(kOtherSensor, kChannel, 30s));
       },
       RfErrorKind::LinkAlreadyPending,
       {},
       "Sensor LINK is already pending.",
       "device_unavailable"},
      {"a ToolInfo after the deadline",
       [&](CommandAckTracker& t) {
         EXPECT_TRUE(t.arm_link_wait(kSensor, kChannel, 0ms).has_value());
         return error_of(t.check_link_tool_info(kSensor, kChannel));
       },
       RfErrorKind::LinkToolInfoTimedOut,
       {},
       "Sensor LINK ToolInfo timeout.",
       "device_timeout"},
      {"a ToolInfo of another sensor",
       [&](CommandAckTracker& t) {
         EXPECT_TRUE(t.arm_link_wait(kSensor, kChannel, 30s).has_value());
         return error_of(t.check_link_tool_info(kOtherSensor, kChannel));
       },
       RfErrorKind::LinkIdentityMismatch,
       {},
       "Sensor LINK ToolInfo identity mismatch.",
       "device_unavailable"},
      {"the wait after a ToolInfo of another sensor",
       [&](CommandAckTracker& t) {
         EXPECT_TRUE(t.arm_link_wait(kSensor, kChannel, 30s).has_value());
         EXPECT_FALSE(t.check_link_tool_info(kSensor, kChannel + 1).has_value());
         return error_of(t.await_link_tool_info());
       },
       RfErrorKind::LinkIdentityMismatch,
       {},
       "Sensor LINK ToolInfo identity mismatch.",
       "device_unavailable"},
      {"a probe wait after a cancel",
       [&](CommandAckTracker& t) {
         const auto probe = t.probe_generation().value();
         const auto cancel = t.cancel_generation().value();
         EXPECT_TRUE(t.cancel_ack_waits().has_value());
         return error_of(t.wait_probe_answer(probe, cancel));
       },
       RfErrorKind::ProbeCancelled,
       {},
       "RF LINK probe was cancelled.",
       "device_unavailable"},
      {"a START_WORK Ack with an error",
       [&](CommandAckTracker& t) {
         FakeWorkReceiver receiver(t, {{Answer::Kind::AckInsideTheWrite, kStartWorkCommand, 0x1A}});
         return error_of(send_start_work_with_ack(t, kStartFrame, receiver.writer()));
       },
       RfErrorKind::StartWorkRejected,
       {"04", "1A"},
       "RF command 0x04 was rejected with error 0x1A.",
       "device_unavailable"},
      {"three unanswered START_WORK writes",
       [&](CommandAckTracker& t) {
         FakeWorkReceiver receiver(t, {{Answer::Kind::None}, {Answer::Kind::None}, {Answer::Kind::None}});
         return error_of(send_start_work_with_ack(t, kStartFrame, receiver.writer()));
       },
       RfErrorKind::StartWorkUnanswered,
       {"04", "3"},
       "RF command 0x04 was sent 3 times without an ACK.",
       "device_unavailable"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    CommandAckTracker tracker;
    const RfFault fault = c.refuse(tracker);
    const auto* failure = std::get_if<RfFailure>(&fault.error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->values, c.values);
    EXPECT_EQ(rf_fault_text(fault), c.text);
    const base::CommandError answer = map_rf_fault(fault);
    const base::CommandError former = localize_rf_error_text(c.text);
    EXPECT_EQ(answer.code(), c.code);
    EXPECT_EQ(answer.code(), former.code());
    EXPECT_EQ(answer.message(), former.message());
    EXPECT_EQ(answer.detail(), c.text);
  }
}

}  // namespace
}  // namespace kestrane::rf
