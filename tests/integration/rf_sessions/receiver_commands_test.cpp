// The receiver-port commands through the dispatcher (signed in as the seeded administrator) against simulated
// receivers on pseudo-terminals; the events go to a recording sink.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/shutdown.h"
#include "app/startup.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_entry.h"
#include "receivers/session_threads.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "serial/port_list.h"
#include "simulated_receivers_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStatusEvent = "kestrane://rf-connection-status";
constexpr std::string_view kOpenFailed =
    R"({"code":"device_open_failed","message":"無法開啟序列通訊埠，請確認裝置已連接且未被其他程式占用。","retryable":true})";

std::string connected(const std::string& port, std::uint32_t baud) {
  return receivers::rf_connection_status_json(receivers::connected_status(port, baud)).dump();
}
std::string disconnected(std::optional<std::string> port, std::string_view reason) {
  return receivers::rf_connection_status_json(receivers::disconnected_status(std::move(port), reason)).dump();
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

class ReceiverCommandsTest : public SimulatedReceiversFixture {
 protected:
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    state_->receivers.port_lister = std::make_shared<serial::FixedPortLister>(std::vector<serial::SerialPortInfo>{
        {"/dev/ttyUSB0", "usb", 0x1A86, 0x7523}, {"/dev/ttyS0", "unknown", {}, {}}, {"/dev/ttyUSB0", "usb", {}, {}}});
  }

  CommandResult open(const std::string& port, std::uint32_t baud = 115200) {
    return call("open_serial_port", {{"sessionToken", token_}, {"portName", port}, {"baudRate", baud}});
  }
  CommandResult plain(std::string name) { return call(std::move(name), {{"sessionToken", token_}}); }
  std::string statuses() {
    auto result = plain("get_rf_receiver_session_statuses");
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? result->dump() : std::string();
  }
  static std::string row(const std::string& port, std::uint32_t baud, std::string_view id, bool active) {
    return nlohmann::ordered_json{{"port_name", port}, {"baud_rate", baud},      {"session_id", id},
                                  {"active", active},  {"reader_running", true}, {"drain_running", true}}
        .dump();
  }
  std::shared_ptr<receivers::RfReceiverEntry> entry(const std::string& port) {
    auto registry = state_->receivers.serial_connection.lock().value();
    auto found = registry->entries.find(port);
    return found == registry->entries.end() ? nullptr : found->second;
  }
};

TEST_F(ReceiverCommandsTest, ListsThePortsOfTheListerInItsOrder) {
  auto listed = plain("list_serial_ports");
  ASSERT_TRUE(listed.has_value()) << listed.error().dump();
  EXPECT_EQ(listed->dump(), R"(["/dev/ttyUSB0","/dev/ttyS0","/dev/ttyUSB0"])");
  state_->receivers.port_lister = std::make_shared<serial::FixedPortLister>(std::vector<serial::SerialPortInfo>{});
  EXPECT_EQ(plain("list_serial_ports")->dump(), "[]");
  state_->receivers.port_lister =
      std::make_shared<serial::FixedPortLister>(std::unexpected(std::string("enumeration failed")));
  EXPECT_EQ(plain("list_serial_ports").error().dump(),
            R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})");
}

TEST_F(ReceiverCommandsTest, CommandsCheckTheSessionFirst) {
  for (const char* name : {"list_serial_ports", "open_serial_port", "close_serial_port", "logical_disconnect_rf_dongle",
                           "get_current_serial_connection", "get_rf_receiver_session_statuses"}) {
    auto result = call(
        name,
        {{"sessionToken", "7b0c8f7e-0000-4000-8000-000000000000"}, {"portName", "/dev/null"}, {"baudRate", 115200}});
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().at("code"), "session_required") << name;
  }
  EXPECT_EQ((*state_->receivers.serial_session_counter.lock()).operator*(), 0u);  // the refused open drew no session id
}

TEST_F(ReceiverCommandsTest, OpenedPortsAreListedAndTheLastOpenedIsActive) {
  const std::string a = simulator().slave_path();
  const std::string b = simulator().slave_path();
  ASSERT_EQ(open(a).value(), nullptr);
  EXPECT_TRUE(sink_->wait_for(kStatusEvent, connected(a, 115200)));
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(),
            R"({"status":"connected","port_name":")" + a + R"(","baud_rate":115200,"reason":null})");
  ASSERT_EQ(open(b, 115200).value(), nullptr);

  std::vector<std::string> rows{row(a, 115200, "1", false), row(b, 115200, "2", true)};
  if (b < a) std::swap(rows[0], rows[1]);
  EXPECT_EQ(statuses(), "[" + rows[0] + "," + rows[1] + "]");
  EXPECT_EQ(plain("get_current_serial_connection")->dump(),
            nlohmann::ordered_json({{"port_name", b}, {"baud_rate", 115200}}).dump());
  EXPECT_TRUE(state_->is_rf_connected());
}

TEST_F(ReceiverCommandsTest, BothDisconnectCommandsKeepThePortsOpenAsStandby) {
  const std::string a = simulator().slave_path();
  ASSERT_EQ(open(a).value(), nullptr);

  for (const char* command : {"logical_disconnect_rf_dongle", "close_serial_port"}) {
    ASSERT_EQ(open(a).value(), nullptr) << command;  // active again, without a second open
    ASSERT_EQ(plain(command).value(), nullptr) << command;
    EXPECT_EQ(sink_->payloads(kStatusEvent).back(), disconnected(a, "logical disconnect")) << command;
    EXPECT_EQ(statuses(), "[" + row(a, 115200, "1", false) + "]") << command;
    EXPECT_EQ(plain("get_current_serial_connection")->dump(), "null") << command;
    EXPECT_FALSE(state_->is_rf_connected()) << command;

    // Nothing active: still a success, reported without a port.
    ASSERT_EQ(plain(command).value(), nullptr) << command;
    EXPECT_EQ(sink_->payloads(kStatusEvent).back(),
              R"({"status":"disconnected","port_name":null,"baud_rate":null,"reason":"logical disconnect"})")
        << command;
  }
}

TEST_F(ReceiverCommandsTest, ReopeningARegisteredPortActivatesItWithoutOpeningItAgain) {
  const std::string a = simulator().slave_path();
  const std::string b = simulator().slave_path();
  ASSERT_EQ(open(a, 115200).value(), nullptr);
  ASSERT_EQ(open(b).value(), nullptr);
  ASSERT_EQ(open(a, 9600).value(), nullptr);
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(), connected(a, 9600));  // the rate asked for, not the port's
  auto current = plain("get_current_serial_connection");
  EXPECT_EQ(current->dump(), nlohmann::ordered_json({{"port_name", a}, {"baud_rate", 115200}}).dump());
  EXPECT_EQ(**state_->receivers.serial_session_counter.lock(), 2u);  // no session was drawn for the reopening
  auto active = entry(a);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->session_id, 1u);
}

TEST_F(ReceiverCommandsTest, APortThatCannotBeOpenedIsDeviceOpenFailedAndUsesUpASessionId) {
  const auto result = open("/nonexistent/ttyRF0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().dump(), kOpenFailed);
  EXPECT_EQ(statuses(), "[]");
  EXPECT_TRUE(sink_->payloads(kStatusEvent).empty());

  const std::string a = simulator().slave_path();
  ASSERT_EQ(open(a).value(), nullptr);
  EXPECT_EQ(statuses(), "[" + row(a, 115200, "2", true) + "]");
}

TEST_F(ReceiverCommandsTest, APortWhoseActivationFailsStaysRegisteredAsStandbyWithItsThreads) {
  try {
    auto held = state_->controller->work_transition.lock();
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  const std::string a = simulator().slave_path();
  const auto result = open(a);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().dump(), kOpenFailed);
  EXPECT_EQ(statuses(), "[" + row(a, 115200, "1", false) + "]");
  EXPECT_TRUE(sink_->payloads(kStatusEvent).empty());
}

TEST_F(ReceiverCommandsTest, AnUnpluggedReceiverLeavesTheRegistry) {
  auto& first = simulator();
  auto& second = simulator();
  const std::string a = first.slave_path();
  const std::string b = second.slave_path();
  ASSERT_EQ(open(b).value(), nullptr);
  ASSERT_EQ(open(a).value(), nullptr);  // a active, b standby

  ASSERT_TRUE(second.unplug().has_value());
  EXPECT_TRUE(wait_until([&] { return entry(b) == nullptr; }));
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(), connected(a, 115200));  // a standby's end is not reported
  EXPECT_TRUE(state_->is_rf_connected());

  ASSERT_TRUE(first.unplug().has_value());
  EXPECT_TRUE(sink_->wait_for(kStatusEvent, disconnected(a, "reader disconnected")));
  EXPECT_TRUE(wait_until([&] { return entry(a) == nullptr; }));
  EXPECT_EQ(statuses(), "[]");
  EXPECT_FALSE(state_->is_rf_connected());
  EXPECT_EQ(plain("get_current_serial_connection")->dump(), "null");
}

// START_WORK through the active session's own port, acknowledged through its drain thread. The writer notes when
// each write began, on the program's own clock.
class StartWorkThroughSession : public ReceiverCommandsTest {
 protected:
  // What the simulator does with the frame: `Answers` makes the writer return only once the drain thread has
  // recorded the simulator's Ack, as from a receiver that answers at once. The 150 ms Ack wait then begins with the
  // answer already in, so a loaded machine that is slow to run the simulator's and the drain thread's turns cannot
  // push the answer past the wait and cause a second write these tests do not look at.
  enum class Receiver { Answers, Silent };

  std::expected<std::string, rf::RfFault> send_start_work(const std::string& port, Receiver receiver) {
    auto session = entry(port);
    EXPECT_NE(session, nullptr);
    const auto frame = rf::encode_start_work_frame({0x0A, 0x1B, 0x2C, 0x3D}, 16, rf::kStaticTorqueMode);
    rf::CommandAckTracker& tracker = *session->ack_tracker;
    return rf::send_start_work_with_ack(
        tracker, frame, [&](std::span<const std::uint8_t> bytes) -> std::expected<std::string, rf::RfFault> {
          const std::uint64_t acks = tracker.ack_count(rf::kStartWorkCommand).value();
          writes_.push_back(std::chrono::steady_clock::now());
          if (auto written = serial::write_serial_frame(session->port.port, bytes); !written) {
            return std::unexpected(written.error());
          }
          if (receiver == Receiver::Answers) {
            EXPECT_TRUE(wait_until([&] { return tracker.ack_count(rf::kStartWorkCommand).value() > acks; }));
          }
          return rf::format_frame_hex(bytes);
        });
  }
  // Returns once every frame written to `port` before the call has reached `sim`: a marker LINK written after them
  // is logged after them.
  void settle(const std::string& port, const rfsim::Simulator& sim) {
    const std::vector<std::uint8_t> marker = rf::encode_link_frame({0x5A, 0x5A, 0x5A, 0x5A});
    ASSERT_TRUE(serial::write_serial_frame(entry(port)->port.port, marker).has_value());
    ASSERT_TRUE(wait_until([&] {
      const auto frames = sim.host_frames();
      return std::ranges::any_of(frames, [&](const rfsim::HostFrameRecord& frame) { return frame.bytes == marker; });
    }));
  }
  std::vector<std::chrono::steady_clock::time_point> writes_;
  static std::vector<rfsim::HostFrameRecord> start_work_frames(const rfsim::Simulator& sim) {
    std::vector<rfsim::HostFrameRecord> frames;
    for (auto& frame : sim.host_frames()) {
      if (frame.kind == rfsim::HostFrameKind::StartWork) frames.push_back(frame);
    }
    return frames;
  }
};

TEST_F(StartWorkThroughSession, AnUnansweredStartWorkIsWrittenThreeTimesAbout150MsApart) {
  rfsim::Options options;
  options.script = {rfsim::cmd::IgnoreStartWork{5}};
  auto& sim = simulator(options);
  ASSERT_EQ(open(sim.slave_path()).value(), nullptr);

  EXPECT_EQ(rf::rf_fault_text(send_start_work(sim.slave_path(), Receiver::Silent).error()),
            "RF command 0x04 was sent 3 times without an ACK.");
  ASSERT_TRUE(wait_until([&] { return start_work_frames(sim).size() >= 3; }));
  EXPECT_EQ(start_work_frames(sim).size(), 3u);
  // Each write waited its whole 150 ms for the Ack first; what the next write adds is the program's own (and a
  // loaded machine's) delay, with ample room. The simulator's times would add its own thread's delays.
  ASSERT_EQ(writes_.size(), 3u);
  for (std::size_t i = 1; i < writes_.size(); ++i) {
    const auto gap = writes_[i] - writes_[i - 1];
    EXPECT_GE(gap, rf::kStartWorkAckTimeout) << i;
    EXPECT_LE(gap, rf::kStartWorkAckTimeout + 1500ms) << i;
  }
}

TEST_F(StartWorkThroughSession, AStartWorkRejectedWithError2FailsAtOnce) {
  rfsim::Options options;
  options.script = {rfsim::cmd::AckError{0x04, 2}};
  auto& sim = simulator(options);
  ASSERT_EQ(open(sim.slave_path()).value(), nullptr);

  EXPECT_EQ(rf::rf_fault_text(send_start_work(sim.slave_path(), Receiver::Answers).error()),
            "RF command 0x04 was rejected with error 0x02.");
  // The rejecting Ack ended the first wait: no second write, and the simulator heard one START_WORK once every
  // frame written before the marker has reached it.
  EXPECT_EQ(writes_.size(), 1u);
  settle(sim.slave_path(), sim);
  EXPECT_EQ(start_work_frames(sim).size(), 1u);
}

TEST_F(StartWorkThroughSession, AnAcknowledgedStartWorkGivesTheFrameText) {
  auto& sim = simulator();
  ASSERT_EQ(open(sim.slave_path()).value(), nullptr);
  auto sent = send_start_work(sim.slave_path(), Receiver::Answers);
  ASSERT_TRUE(sent.has_value()) << rf::rf_fault_text(sent.error());
  EXPECT_EQ(*sent, rf::format_frame_hex(rf::encode_start_work_frame({0x0A, 0x1B, 0x2C, 0x3D}, 16, 1)));
}

TEST_F(ReceiverCommandsTest, ExitWithTwoOpenPortsJoinsEverySessionThreadAndWritesNothing) {
  const std::string a = simulator().slave_path();
  const std::string b = simulator().slave_path();
  const auto threads_before = thread_names().size();
  ASSERT_EQ(open(a).value(), nullptr);
  ASSERT_EQ(open(b).value(), nullptr);
  const auto drain_threads = [] {
    return std::ranges::count(thread_names(), std::string(receivers::kDrainThreadName));
  };
  EXPECT_TRUE(wait_until([&] { return drain_threads() == 2; }));  // named once started

  std::vector<std::string> lines;
  {
    RunEventHandler run_events(shutdown_services(state_, {receiver_sessions_service()}), {},
                               [&](std::string_view line) { lines.emplace_back(line); });
    ::testing::internal::CaptureStderr();
    run_events.on_exit_requested();
    run_events.on_exit();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_EQ(drain_threads(), 0);
  // Each port had a reader, a drain thread and a persistence worker; all of them have ended.
  EXPECT_EQ(thread_names().size(), threads_before);
  EXPECT_EQ(statuses(), "[]");
  EXPECT_FALSE(state_->is_rf_connected());
}

}  // namespace
}  // namespace kestrane::app::testing
