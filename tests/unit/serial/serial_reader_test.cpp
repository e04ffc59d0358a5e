// The reader thread, the frame write rule and opening over a scripted transport.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "scripted_transport.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"
#include "support/wait_until.h"

namespace kestrane::serial {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::kEventDeadline;
using kestrane::testing::wait_until;
using testing::ack_frame;
using testing::concat;
using testing::make_script;
using testing::receiver_frame;
using testing::ScriptedTransport;
using testing::torque_sample_frame;
using testing::WriteStep;
using Bytes = std::vector<std::uint8_t>;

// The events a freshly parsed byte string gives, in the reader's form (RawBytes excluded).
std::vector<ReaderEvent> parsed_events(const Bytes& bytes) {
  std::vector<std::uint8_t> buffer;
  std::vector<ReaderEvent> events;
  for (auto& item : rf::parse_receiver_frames(buffer, bytes)) {
    if (auto* frame = std::get_if<rf::ReceiverFrame>(&item)) {
      events.emplace_back(FrameEvent{*frame});
    } else {
      events.emplace_back(ProtocolErrorEvent{std::get<rf::RfProtocolError>(item)});
    }
  }
  return events;
}

// Everything the reader sends until it ends, without the timed reports (rate and control-line refresh).
std::vector<ReaderEvent> drain_untimed(ReaderEventReceiver& events) {
  std::vector<ReaderEvent> seen;
  while (auto event = events.receive()) {
    if (std::holds_alternative<RxRate>(*event) || std::holds_alternative<ControlLineRefresh>(*event)) continue;
    seen.push_back(std::move(*event));
  }
  return seen;
}

OpenedRfSerialPort open_scripted(const std::shared_ptr<testing::Script>& script) {
  auto opened = open_rf_serial_port(std::make_unique<ScriptedTransport>(script));
  if (!opened) throw std::runtime_error(opened.error());
  return std::move(*opened);
}

TEST(SerialReader, SendsRawBytesOnlyForReadsThatCompleteAnErrorOrAFrameOtherThanASample) {
  const Bytes sample_a = torque_sample_frame(1);
  const Bytes sample_b = torque_sample_frame(40);
  const Bytes ack = ack_frame(0x04, 0x00);
  Bytes bad_checksum = ack_frame(0x07, 0x00);
  bad_checksum.back() = static_cast<std::uint8_t>(bad_checksum.back() - 1);
  const Bytes two_samples = concat({sample_a, sample_b});
  const Bytes sample_and_ack = concat({sample_a, ack});
  const Bytes head(sample_b.begin(), sample_b.begin() + 5);
  const Bytes tail(sample_b.begin() + 5, sample_b.end());
  const Bytes ack_head(ack.begin(), ack.begin() + 3);
  const Bytes ack_tail(ack.begin() + 3, ack.end());

  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<ReaderEvent> expected;  // besides the final SerialClosed
  };
  auto frames = [](const Bytes& bytes) { return parsed_events(bytes); };
  auto with_raw = [&](const Bytes& raw) {
    std::vector<ReaderEvent> events{RawBytes{raw}};
    for (auto& event : frames(raw)) events.push_back(std::move(event));
    return events;
  };
  const std::vector<Case> cases = {
      {"only samples", {two_samples}, frames(two_samples)},
      {"sample and ack", {sample_and_ack}, with_raw(sample_and_ack)},
      {"checksum error", {bad_checksum}, with_raw(bad_checksum)},
      {"an incomplete frame sends nothing until it completes", {head, tail}, frames(sample_b)},
      {"the raw bytes are those of the completing read",
       {ack_head, ack_tail},
       {RawBytes{ack_tail}, FrameEvent{rf::Ack{0x04, 0x00}}}},
      {"an incomplete frame alone", {head}, {}},
  };
  ASSERT_EQ(frames(two_samples).size(), 2U);
  ASSERT_TRUE(std::holds_alternative<ProtocolErrorEvent>(frames(bad_checksum).at(0)));
  ASSERT_EQ(frames(ack), (std::vector<ReaderEvent>{FrameEvent{rf::Ack{0x04, 0x00}}}));

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto script = make_script();
    {
      auto state = script->lock().value();
      for (const Bytes& read : test.reads) state->reads.emplace_back(read);
      state->end_of_stream = true;
    }
    auto [port, events] = open_scripted(script);
    std::vector<ReaderEvent> expected = test.expected;
    expected.emplace_back(SerialClosed{});
    EXPECT_EQ(drain_untimed(events), expected);
    EXPECT_FALSE(port.reader_running());
  }
}

TEST(SerialReader, ReadTimeoutsAndInterruptionsAreIgnoredOtherErrorsEndTheReader) {
  auto script = make_script();
  const Bytes ack = ack_frame(0x01, 0x00);
  {
    auto state = script->lock().value();
    state->reads.emplace_back(IoError{IoErrorKind::TimedOut, "Operation timed out"});
    state->reads.emplace_back(IoError{IoErrorKind::Interrupted, "Interrupted system call"});
    state->reads.emplace_back(ack);
    state->reads.emplace_back(IoError{IoErrorKind::Other, "Input/output error"});
    state->reads.emplace_back(ack);  // never read
  }
  auto [port, events] = open_scripted(script);
  std::vector<ReaderEvent> expected{RawBytes{ack}, FrameEvent{rf::Ack{0x01, 0x00}},
                                    SerialIoError{"Input/output error"}};
  EXPECT_EQ(drain_untimed(events), expected);
  EXPECT_EQ((*script->lock())->reads.size(), 1U);
}

TEST(SerialReader, AFailingBytesToReadIsTheLastEvent) {
  auto script = make_script();
  (*script->lock())->bytes_to_read_error = "Input/output error";
  auto [port, events] = open_scripted(script);
  EXPECT_EQ(drain_untimed(events), std::vector<ReaderEvent>{SerialIoError{"Input/output error"}});
  EXPECT_FALSE(port.reader_running());
}

TEST(SerialReader, AStalledConsumerHoldsTheReaderAtTheChannelsCapacityAndTheStopFlagEndsIt) {
  auto script = make_script();
  (*script->lock())->refill = [](std::deque<testing::ReadStep>& reads) {
    reads.emplace_back(concat({torque_sample_frame(1), torque_sample_frame(2), torque_sample_frame(3)}));
  };
  auto [port, events] = open_scripted(script);
  ASSERT_TRUE(wait_until([&] { return events.queued() >= kReaderEventCapacity; }));
  ASSERT_EQ(events.queued(), kReaderEventCapacity);
  // Nothing more may come in: an event in these 50 ms fails the test (a slower machine only lets fewer in).
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events.queued(), kReaderEventCapacity);
  EXPECT_TRUE(port.reader_running());

  // Blocked on the full channel, the reader does not hold the port: a frame goes out meanwhile.
  const Bytes frame = rf::encode_stop_frame();
  ASSERT_TRUE(write_serial_frame(port.port, frame).has_value());
  EXPECT_EQ((*script->lock())->written, frame);

  // The reader notices the stop flag between its tries for room (every millisecond): a close that took anywhere
  // near the test's deadline would mean it had waited for the consumer instead.
  const auto before = std::chrono::steady_clock::now();
  close_rf_serial_port(port);
  EXPECT_LT(std::chrono::steady_clock::now() - before, kEventDeadline / 2);
  EXPECT_FALSE(port.reader_running());
  EXPECT_FALSE(port.reader.has_value());
  // The queued events stay readable; then the channel is closed.
  std::size_t remaining = 0;
  while (events.receive()) ++remaining;
  EXPECT_EQ(remaining, kReaderEventCapacity);
}

// The events of one read go into the channel together, as far as there is room; what did not fit follows once the
// consumer has made room. Against a consumer that lets the channel fill up again and again, every event of every
// read still arrives once and in order: reads of three samples, and every fifth read a sample and an ACK, which the
// raw bytes of the read come before.
TEST(SerialReader, EveryEventArrivesInOrderThroughAChannelThatKeepsFillingUp) {
  constexpr int kReads = 400;
  auto script = make_script();
  std::vector<ReaderEvent> expected;
  {
    auto state = script->lock().value();
    for (int r = 0; r < kReads; ++r) {
      const auto seed = static_cast<std::uint8_t>(3 * r);
      const Bytes read =
          r % 5 == 4
              ? concat({torque_sample_frame(seed), ack_frame(0x04, 0x00)})
              : concat({torque_sample_frame(seed), torque_sample_frame(seed + 1U), torque_sample_frame(seed + 2U)});
      if (r % 5 == 4) expected.emplace_back(RawBytes{read});
      for (auto& event : parsed_events(read)) expected.push_back(std::move(event));
      state->reads.emplace_back(read);
    }
    state->end_of_stream = true;
  }
  ASSERT_GT(expected.size(), 4 * kReaderEventCapacity);
  auto [port, events] = open_scripted(script);
  std::vector<ReaderEvent> seen;
  while (true) {
    // Let the reader fill the channel (or finish), then take most of it: the reader waits for room in between, with
    // a read's events only partly delivered.
    ASSERT_TRUE(wait_until([&] { return events.queued() == kReaderEventCapacity || !port.reader_running(); }));
    bool closed = false;
    for (std::size_t k = 0; k < kReaderEventCapacity - 7; ++k) {
      auto event = events.receive();
      if (!event) {
        closed = true;
        break;
      }
      if (std::holds_alternative<RxRate>(*event) || std::holds_alternative<ControlLineRefresh>(*event)) continue;
      seen.push_back(std::move(*event));
    }
    if (closed) break;
  }
  expected.emplace_back(SerialClosed{});
  EXPECT_EQ(seen, expected);
}

TEST(SerialReader, AVanishedConsumerEndsTheReader) {
  auto script = make_script();
  (*script->lock())->refill = [](std::deque<testing::ReadStep>& reads) { reads.emplace_back(ack_frame(2, 0)); };
  auto [port, events] = open_scripted(script);
  { auto gone = std::move(events); }
  EXPECT_TRUE(wait_until([&] { return !port.reader_running(); }));
  EXPECT_TRUE(port.reader.has_value());  // ended by itself, not yet joined
}

TEST(SerialReader, AFailedControlLineRefreshIsReportedAndTheReaderGoesOn) {
  auto script = make_script();
  auto [port, events] = open_scripted(script);
  (*script->lock())->rts_error = "Broken pipe";
  std::optional<ReaderEvent> event;
  std::vector<ReaderEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (events.receive_for(event, 100ms) != base::TryReceive::Item) continue;
    if (std::holds_alternative<RxRate>(*event)) continue;
    seen.push_back(std::move(*event));
    if (seen.size() == 2) break;
  }
  const ReaderEvent failure = SerialIoError{"failed to keep RF control lines active: RTS: Broken pipe"};
  EXPECT_EQ(seen, (std::vector<ReaderEvent>{failure, failure}));
  EXPECT_TRUE(port.reader_running());
  EXPECT_GE((*script->lock())->dtr_calls, 3);  // at open and at both refreshes: DTR is set although RTS failed
}

TEST(SerialReader, AnAnswerWaitingWhenTheRefreshIsDueIsReadBeforeTheRefresh) {
  // The Ack comes in once the reader has been idle for a second, when its refresh is due: it is read first, so
  // that the settle delay of the refresh cannot hold it back from the command waiting for it.
  const Bytes ack = ack_frame(0x04, 0x00);
  auto script = make_script();
  const auto idle_from = std::chrono::steady_clock::now();
  (*script->lock())->refill = [idle_from, ack, given = false](std::deque<testing::ReadStep>& reads) mutable {
    if (given || std::chrono::steady_clock::now() - idle_from < 1s) return;
    reads.emplace_back(ack);
    given = true;
  };
  auto [port, events] = open_scripted(script);
  std::optional<ReaderEvent> event;
  std::optional<ReaderEvent> first;
  ASSERT_TRUE(wait_until([&] {
    while (events.try_receive(event) == base::TryReceive::Item) {
      if (!std::holds_alternative<RxRate>(*event)) {
        first = std::move(event);
        return true;
      }
    }
    return false;
  }));
  EXPECT_FALSE(std::holds_alternative<ControlLineRefresh>(*first));
}

TEST(SerialReader, TrafficEveryFewHundredMillisecondsSuppressesTheControlLineRefresh) {
  using Clock = std::chrono::steady_clock;
  auto script = make_script();
  // The port hands out a frame every 300 ms, read under the script's lock: `handed` holds when each went out.
  auto handed = std::make_shared<std::vector<Clock::time_point>>();
  const Clock::time_point opened_at = Clock::now();
  (*script->lock())->refill = [handed, next = opened_at](std::deque<testing::ReadStep>& reads) mutable {
    const Clock::time_point now = Clock::now();
    if (now < next) return;
    next = now + 300ms;
    handed->push_back(now);
    reads.emplace_back(receiver_frame(0x0C, {60}));
  };
  auto [port, events] = open_scripted(script);
  std::size_t signals = 0;
  std::size_t rates = 0;
  std::size_t refreshes = 0;
  std::optional<ReaderEvent> event;
  const auto deadline = Clock::now() + kEventDeadline;
  while ((signals < 5 || rates < 1) && Clock::now() < deadline) {
    event.reset();
    if (events.receive_until(event, deadline) != base::TryReceive::Item) continue;
    if (std::holds_alternative<ControlLineRefresh>(*event)) ++refreshes;
    if (std::holds_alternative<FrameEvent>(*event)) ++signals;
    if (std::holds_alternative<RxRate>(*event)) ++rates;
  }
  ASSERT_GE(signals, 5U);
  ASSERT_GE(rates, 1U);

  // The reader refreshes the lines only after a second without bytes. Between two frames handed out, its clock
  // moved at most as far as the refill's, so with every gap below a second no refresh is due. A loaded machine may
  // leave the reader without the processor for that long; then this run cannot tell.
  int dtr_calls = 0;
  Clock::duration longest_gap{};
  {
    auto state = script->lock().value();
    dtr_calls = state->dtr_calls;
    Clock::time_point previous = opened_at;
    for (const Clock::time_point at : *handed) {
      longest_gap = std::max(longest_gap, at - previous);
      previous = at;
    }
    longest_gap = std::max(longest_gap, Clock::now() - previous);
  }
  if (longest_gap < 1s) {
    EXPECT_EQ(refreshes, 0U);
    EXPECT_EQ(dtr_calls, 1);  // only at open
  }
}

TEST(SerialReader, ClosingTwiceJoinsNothingTheSecondTimeAndDestructionCloses) {
  auto script = make_script();
  auto [port, events] = open_scripted(script);
  EXPECT_TRUE(port.reader_running());
  close_rf_serial_port(port);
  EXPECT_FALSE(port.reader_running());
  close_rf_serial_port(port);
  EXPECT_EQ(port.port, nullptr);
  EXPECT_TRUE((*script->lock())->destroyed);  // the reader's and the port's references were the last ones

  auto second = make_script();
  auto opened = open_scripted(second);
  const SerialPortHandle handle = opened.first.port;
  { auto dropped = std::move(opened); }
  // The reader is gone with the port; the handle kept here still writes.
  EXPECT_EQ(opened.second.receive(), std::nullopt);
  EXPECT_TRUE(write_serial_frame(handle, rf::encode_ack_frame()).has_value());
  EXPECT_FALSE((*second->lock())->destroyed);
}

TEST(OpenRfSerialPort, ControlLineFailuresCloseThePortAgain) {
  struct Case {
    std::optional<std::string> dtr;
    std::optional<std::string> rts;
    std::string expected;
  };
  for (const Case& test :
       std::vector<Case>{{{}, "Inappropriate ioctl for device", "RTS: Inappropriate ioctl for device"},
                         {"No such device", {}, "DTR: No such device"},
                         {"a", "b", "DTR: a; RTS: b"}}) {
    SCOPED_TRACE(test.expected);
    auto script = make_script();
    {
      auto state = script->lock().value();
      state->dtr_error = test.dtr;
      state->rts_error = test.rts;
    }
    auto opened = open_rf_serial_port(std::make_unique<ScriptedTransport>(script));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), test.expected);
    auto state = script->lock().value();
    EXPECT_EQ(state->dtr_calls, 1);
    EXPECT_EQ(state->rts_calls, 1);
    EXPECT_TRUE(state->destroyed);
  }
}

TEST(OpenRfSerialPort, WaitsTheSettleDelayBeforeTheReaderStarts) {
  auto script = make_script();
  const auto before = std::chrono::steady_clock::now();
  auto opened = open_rf_serial_port(std::make_unique<ScriptedTransport>(script, 250ms));
  ASSERT_TRUE(opened.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_TRUE(opened->first.reader_running());
}

// --- the frame write rule ---

struct WriteCase {
  const char* name;
  std::vector<WriteStep> steps;
  std::optional<std::string> error;  // none: success
  int write_calls;
  std::chrono::milliseconds at_least;
  std::optional<rf::RfErrorKind> kind = std::nullopt;  // of a failure: none for the system's text
  std::string code = "device_unavailable";             // of a failure's answer
};

TEST(WriteSerialFrame, ZeroWritesInterruptionsAndErrors) {
  using W = WriteStep;
  const std::vector<WriteCase> cases = {
      {"three zero writes, then the rest", {W::zero(), W::zero(), W::zero(), W::all()}, {}, 4, 60ms},
      {"four zero writes",
       {W::zero(), W::zero(), W::zero(), W::zero(), W::all()},
       "failed to write whole buffer",
       4,
       60ms,
       rf::RfErrorKind::ShortWrite,
       "device_write_failed"},
      {"progress resets the zero count",
       {W::zero(), W::zero(), W::zero(), W::take(2), W::zero(), W::zero(), W::zero(), W::all()},
       {},
       8,
       120ms},
      {"interruptions are not counted",
       {W::zero(), W::interrupted(), W::zero(), W::interrupted(), W::zero(), W::interrupted(), W::all()},
       {},
       7,
       60ms},
      {"another error fails at once", {W::take(1), W::fail("Input/output error")}, "Input/output error", 2, 0ms},
  };
  const Bytes frame = rf::encode_link_frame({1, 2, 3, 4});
  for (const WriteCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto script = make_script();
    for (const W& step : test.steps) (*script->lock())->writes.push_back(step);
    const SerialPortHandle port = make_serial_port_handle(std::make_unique<ScriptedTransport>(script));
    const auto before = std::chrono::steady_clock::now();
    auto written = write_serial_frame(port, frame);
    EXPECT_GE(std::chrono::steady_clock::now() - before, test.at_least);
    // A failed write leaves the port usable.
    EXPECT_TRUE(port->lock().has_value());
    auto state = script->lock().value();
    EXPECT_EQ(state->write_calls, test.write_calls);
    if (test.error) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(rf::rf_fault_text(written.error()), *test.error);
      const auto* failure = std::get_if<rf::RfFailure>(&written.error().error);
      EXPECT_EQ(failure == nullptr ? std::nullopt : std::optional(failure->kind), test.kind);
      EXPECT_EQ(rf::map_rf_fault(written.error()).code(), test.code);
      EXPECT_EQ(rf::map_rf_fault(written.error()).detail(), *test.error);
      EXPECT_EQ(state->flushes, 0);
    } else {
      EXPECT_TRUE(written.has_value()) << rf::rf_fault_text(written.error());
      EXPECT_EQ(state->written, frame);
      EXPECT_EQ(state->flushes, 1);
    }
  }
}

TEST(WriteSerialFrame, AnEmptyFrameOnlyFlushesAndAFlushErrorIsItsText) {
  auto script = make_script();
  const SerialPortHandle port = make_serial_port_handle(std::make_unique<ScriptedTransport>(script));
  EXPECT_TRUE(write_serial_frame(port, {}).has_value());
  EXPECT_EQ((*script->lock())->write_calls, 0);
  EXPECT_EQ((*script->lock())->flushes, 1);
  (*script->lock())->flush_error = "Resource temporarily unavailable";
  auto failed = write_serial_frame(port, rf::encode_stop_frame());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rf::rf_fault_text(failed.error()), "Resource temporarily unavailable");
}

TEST(WriteSerialFrame, APoisonedPortLockIsReportedAndEndsTheReaderWithoutAnEvent) {
  auto script = make_script();
  auto [port, events] = open_scripted(script);
  (*script->lock())->throw_on_write = true;
  EXPECT_THROW((void)write_serial_frame(port.port, rf::encode_stop_frame()), std::runtime_error);
  auto again = write_serial_frame(port.port, rf::encode_stop_frame());
  ASSERT_FALSE(again.has_value());
  // The port's lock is the RF family's one kind of a poisoned lock, carrying its name; its text is the lock's own.
  const auto* poisoned = std::get_if<rf::RfFailure>(&again.error().error);
  ASSERT_NE(poisoned, nullptr);
  EXPECT_EQ(poisoned->kind, rf::RfErrorKind::LockPoisoned);
  EXPECT_EQ(poisoned->values, std::vector<std::string>{kSerialPortLockName});
  EXPECT_EQ(rf::rf_fault_text(again.error()), "Serial port lock was poisoned");
  EXPECT_EQ(rf::map_rf_fault(again.error()).code(), "device_unavailable");
  EXPECT_EQ(drain_untimed(events), std::vector<ReaderEvent>{});
  EXPECT_FALSE(port.reader_running());
}

}  // namespace
}  // namespace kestrane::serial
