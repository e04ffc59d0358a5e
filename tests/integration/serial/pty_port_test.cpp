// A receiver port opened on a real pseudo-terminal: the test holds the master side and plays the receiver.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "receiver_frames.h"
#include "rf/frame_codec.h"
#include "serial/rf_serial_port.h"
#include "serial/serial_reader.h"
#include "support/wait_until.h"

namespace kestrane::serial {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::kEventDeadline;
using kestrane::testing::wait_until;
using Bytes = std::vector<std::uint8_t>;
using testing::receiver_frame;
using testing::torque_sample_frame;

// The test thread plays the receiver through write_master and read_master, while the reader behind
// port_ turns what arrives on the slave into events that next_event takes from events_. A
// descriptor of -1 means there is nothing to close.
class PtyPort : public ::testing::Test {
 protected:
  // openpty reports the slave's path in name, and the port is opened by that path like a real
  // device, so it has its own descriptor beside slave_keepalive_. A failed ASSERT here skips the
  // test body, but TearDown still runs on whatever was set so far.
  void SetUp() override {
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    slave_path_ = name;
    // The slave stays open here too, so that the pseudo-terminal lives exactly as long as the master.
    slave_keepalive_ = slave;
    auto opened = open_rf_serial_port(slave_path_, 115200);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    port_ = std::move(opened->first);
    events_.emplace(std::move(opened->second));
  }

  // The port goes first, while the master is still open, so that an ordinary test does not end its
  // reader with an I/O error. Tests may already have closed the master or the kept slave; the -1
  // they leave prevents a second close.
  void TearDown() override {
    close_rf_serial_port(port_);
    close_master();
    if (slave_keepalive_ >= 0) ::close(slave_keepalive_);
  }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // A write may take fewer bytes than offered, so done advances by what was accepted until nothing
  // is left. The ASSERT leaves this helper, not the calling test.
  void write_master(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // Waits in steps of 50 ms so that the deadline is looked at even when nothing arrives, and never
  // reads beyond count, so later bytes stay for a later call. The result is shorter than count
  // after a timeout or a failed read.
  Bytes read_master(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{.fd = master_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // The next event that satisfies `wanted`, skipping others, or nothing by the deadline.
  template <class Wanted>
  std::optional<ReaderEvent> next_event(Wanted wanted, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<ReaderEvent> event;
    while (std::chrono::steady_clock::now() < deadline) {
      event.reset();
      const auto got = events_->receive_until(event, deadline);
      // A closed channel can bring nothing more, so the search ends at once; the caller sees the
      // same empty answer as after a timeout.
      if (got == base::TryReceive::Closed) return std::nullopt;
      if (got == base::TryReceive::Item && wanted(*event)) return event;
    }
    return std::nullopt;
  }

  int master_ = -1;
  int slave_keepalive_ = -1;
  std::string slave_path_;
  RfSerialPort port_;
  std::optional<ReaderEventReceiver> events_;
};

template <class T>
auto is() {
  return [](const ReaderEvent& event) { return std::holds_alternative<T>(event); };
}

// Nothing is written, so the counts must be zero. The rate is looked for after the refresh, so a
// report queued before it is skipped and a later one taken. A late wake-up lengthens the window,
// hence only a lower bound.
TEST_F(PtyPort, AnIdleSecondGivesAControlLineRefreshAndAZeroRate) {
  const auto refresh = next_event(is<ControlLineRefresh>(), kEventDeadline);
  ASSERT_TRUE(refresh.has_value());
  std::optional<ReaderEvent> rate = next_event(is<RxRate>(), kEventDeadline);
  ASSERT_TRUE(rate.has_value());
  const RxRate counts = std::get<RxRate>(*rate);
  EXPECT_EQ(counts.bytes, 0U);
  EXPECT_EQ(counts.frames_ok, 0U);
  EXPECT_EQ(counts.frames_err, 0U);
  EXPECT_GE(counts.window_ms, 1000U);
  EXPECT_TRUE(port_.reader_running());
}

TEST_F(PtyPort, FramesWrittenOnTheMasterArriveAsFrameEventsAndFramesWrittenToThePortOnTheMaster) {
  const Bytes samples = [] {
    Bytes all;
    for (std::uint8_t i = 0; i < 20; ++i) {
      const Bytes frame = torque_sample_frame(i);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
  }();
  const Bytes ack = receiver_frame(0x02, {0x07, 0x00});
  write_master(samples);
  write_master(ack);

  std::vector<std::uint8_t> scratch;
  // The expected items come from parsing the same bytes directly, in the order written: 20 samples
  // and the ack make 21. Events are matched by position, so a lost, doubled or swapped frame shows
  // up.
  std::vector<rf::ParsedItem> expected = rf::parse_receiver_frames(scratch, samples);
  for (auto& item : rf::parse_receiver_frames(scratch, ack)) expected.push_back(item);
  ASSERT_EQ(expected.size(), 21U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto event = next_event(is<FrameEvent>(), kEventDeadline);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(rf::ParsedItem(std::get<FrameEvent>(*event).frame), expected[i]);
  }

  const Bytes link = rf::encode_link_frame({1, 2, 3, 4});
  ASSERT_TRUE(write_serial_frame(port_.port, link).has_value());
  EXPECT_EQ(read_master(link.size(), kEventDeadline), link);
}

// The sample count is tied to the capacity: 255 frames and one rate report make 256 events. If
// kReaderEventCapacity changes, the count has to change with it.
TEST_F(PtyPort, AFrameWrittenWhileTheChannelIsFullCompletes) {
  // 255 samples and the first rate report fill the channel; nobody takes events, so the idle refresh that follows
  // finds it full.
  Bytes samples;
  for (int i = 0; i < 255; ++i) {
    const Bytes frame = torque_sample_frame(static_cast<std::uint8_t>(i));
    samples.insert(samples.end(), frame.begin(), frame.end());
  }
  write_master(samples);
  ASSERT_TRUE(wait_until([&] { return events_->queued() >= kReaderEventCapacity; }));
  ASSERT_EQ(events_->queued(), kReaderEventCapacity);
  // Lets the reader's own idle second (and the lines' settle delay) pass: the refresh is due by then and waits for
  // room. The reader gives no sign of it that a test could wait for; a slower machine only lets more time pass.
  std::this_thread::sleep_for(1500ms);

  const Bytes stop = rf::encode_stop_frame();
  // The write gets its own thread so that the test can give up on it. The future of std::async
  // waits for that thread when destroyed, so a write that stayed blocked would hang the test.
  auto writing = std::async(std::launch::async, [&] { return write_serial_frame(port_.port, stop); });
  const bool done = writing.wait_for(kEventDeadline) == std::future_status::ready;
  if (!done) close_rf_serial_port(port_);  // stops the reader so that the test ends; the check below fails
  ASSERT_TRUE(done) << "the frame waited for the consumer";
  EXPECT_TRUE(writing.get().has_value());
  EXPECT_EQ(read_master(stop.size(), kEventDeadline), stop);

  // Taking the events lets the waiting refresh through.
  std::size_t frames = 0;
  std::optional<ReaderEvent> event;
  bool refreshed = false;
  const auto until = std::chrono::steady_clock::now() + kEventDeadline;
  // The refresh stands behind the full channel, so counting until it appears must meet all 255
  // frames first. The 100 ms slices let the loop look at its deadline while the channel is empty.
  while (!refreshed && std::chrono::steady_clock::now() < until) {
    event.reset();
    if (events_->receive_for(event, 100ms) != base::TryReceive::Item) continue;
    if (std::holds_alternative<FrameEvent>(*event)) ++frames;
    refreshed = std::holds_alternative<ControlLineRefresh>(*event);
  }
  EXPECT_EQ(frames, 255U);
  EXPECT_TRUE(refreshed);
}

// The first frame shows that the reader is running before the terminal goes away. The error must
// then be the last event: the channel closes after it and the reader has stopped.
TEST_F(PtyPort, ClosingTheMasterIsAnIoErrorThatEndsTheReader) {
  write_master(receiver_frame(0x0C, {50}));
  ASSERT_TRUE(next_event(is<FrameEvent>(), kEventDeadline).has_value());
  close_master();
  ::close(slave_keepalive_);
  slave_keepalive_ = -1;
  // Rate reports and refreshes may still be queued ahead of the end and are passed over. An
  // unexpected kind of event is taken, so that the next check can print its description.
  const auto last = next_event(
      [](const ReaderEvent& e) {
        return !std::holds_alternative<RxRate>(e) && !std::holds_alternative<ControlLineRefresh>(e);
      },
      kEventDeadline);
  ASSERT_TRUE(last.has_value());
  ASSERT_TRUE(std::holds_alternative<SerialIoError>(*last)) << describe_reader_event(*last).detail;
  // FIONREAD (or the read) on a slave whose master is gone fails with EIO: an I/O error, not end of stream.
  EXPECT_EQ(std::get<SerialIoError>(*last).text, "Input/output error");
  std::optional<ReaderEvent> after;
  EXPECT_EQ(events_->receive_for(after, kEventDeadline), base::TryReceive::Closed);
  EXPECT_FALSE(port_.reader_running());
}

TEST(SerialPortOpen, PathsThatAreNotTerminalsAreRefusedUntouched) {
  // mkdtemp replaces the X characters in place, so the path needs a writable string; afterwards
  // folder names the real directory.
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-serial-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(folder) / "not-a-port";
  { std::ofstream(file) << "keep"; }
  auto opened = open_rf_serial_port(file.string(), 115200);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), file.string() + " is not a serial port (not a character device)");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  std::filesystem::remove_all(folder);

  // /dev/null is a character device, so it passes the first check and is turned away by the
  // terminal check; /tmp below already fails the first.
  auto null_device = open_rf_serial_port("/dev/null", 115200);
  ASSERT_FALSE(null_device.has_value());
  EXPECT_EQ(null_device.error(), "/dev/null is not a serial port (not a terminal device)");

  auto directory = open_rf_serial_port("/tmp", 115200);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "/tmp is not a serial port (not a character device)");

  auto missing = open_rf_serial_port("/dev/kestrane-no-such-port", 115200);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace kestrane::serial
