// The drain loop of a session over a scripted port: diagnostics (active and standby), link answers, Acks, the
// hand-over of samples and the end of a session whose reader is gone.

#include <atomic>

#include "frames.h"
#include "receivers/drain_loop.h"
#include "receivers/receiver_activation.h"
#include "receivers/receiver_registry.h"
#include "receivers/sample_processing.h"
#include "receivers/session_threads.h"
#include "rf/rf_errors.h"
#include "rf/work_link.h"
#include "session_fixture.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

class DrainLoopTest : public SessionFixture {
 protected:
  void feed(const std::shared_ptr<serial::testing::Script>& script, Bytes bytes) {
    (*script->lock())->reads.emplace_back(std::move(bytes));
  }
  // The samples the drain loops flushed; without realtime subscribers each flush emits them as one sample batch.
  std::size_t flushed_samples() {
    std::size_t count = 0;
    for (const auto& payload : sink_->payloads("kestrane://sample-batch"))
      count += nlohmann::json::parse(payload).size();
    return count;
  }
  bool diagnostic(const std::string& level, const std::string& kind, const std::string& detail) {
    nlohmann::ordered_json entry{{"level", level}, {"event_kind", kind}, {"detail", detail}};
    return sink_->wait_for("kestrane://diagnostic", entry.dump());
  }
};

TEST_F(DrainLoopTest, ActiveReceiverReportsFramesRecordsAcksAndHandsOverSamples) {
  auto [script, id] = register_port("COM5");
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM5", std::nullopt).has_value());
  receivers::start_rf_session_threads(app_->receivers, "COM5", id);
  auto tracker = entry("COM5")->ack_tracker;

  feed(script, signal_frame(77));
  EXPECT_TRUE(diagnostic("info", "signal", "Signal percent=77"));
  EXPECT_TRUE(diagnostic("info", "rx_raw", "RX RAW 0C 01 4D F3 4D"));

  feed(script, ack_frame(0x04, 0));
  EXPECT_TRUE(wait_until([&] { return tracker->ack_count(0x04).value() == 1; }));
  EXPECT_EQ(tracker->probe_generation().value(), 0u);  // an Ack of START_WORK proves nothing

  feed(script, ack_frame(0x07, 3));  // an Ack of LINK proves the link whatever its error
  EXPECT_TRUE(wait_until([&] { return tracker->probe_generation().value() == 1; }));

  Bytes two_samples = sample_frame(100);
  const Bytes second = sample_frame(0);
  two_samples.insert(two_samples.end(), second.begin(), second.end());
  feed(script, two_samples);
  EXPECT_TRUE(wait_until([&] { return flushed_samples() == 2; }));
  EXPECT_TRUE(wait_until([&] { return tracker->probe_generation().value() == 3; }));
  EXPECT_TRUE(tracker->is_work_active().value());  // samples while no work is installed
  for (const auto& payload : sink_->payloads("kestrane://diagnostic")) {
    EXPECT_EQ(payload.find("rx_raw\",\"detail\":\"RX RAW 06"), std::string::npos) << payload;
    EXPECT_EQ(payload.find("torque_sample"), std::string::npos) << payload;
  }
}

TEST_F(DrainLoopTest, StandbyReceiverIsRelabelledAndChangesNoWorkState) {
  auto [script, id] = register_port("COM6");
  receivers::start_rf_session_threads(app_->receivers, "COM6", id);
  auto tracker = entry("COM6")->ack_tracker;

  feed(script, signal_frame(5));
  EXPECT_TRUE(diagnostic("info", "standby_receiver", "STANDBY COM6 signal Signal percent=5"));
  feed(script, ack_frame(0x04, 2));
  EXPECT_TRUE(diagnostic("warn", "standby_receiver", "STANDBY COM6 ack ACK command=0x04 error=0x02"));
  feed(script, sample_frame(1));
  EXPECT_TRUE(wait_until([&] { return tracker->probe_generation().value() == 1; }));
  EXPECT_EQ(tracker->ack_count(0x04).value(), 0u);
  EXPECT_EQ(flushed_samples(), 0u);
}

TEST_F(DrainLoopTest, SamplesDuringInstalledWorkDoNotMarkTheReceiverWorkActive) {
  auto [script, id] = register_port("COM5");
  **app_->work.rf_work_context.lock() = work::RfWorkContext{.port_name = "COM5", .session_id = id, .context_id = 1};
  receivers::start_rf_session_threads(app_->receivers, "COM5", id);
  auto tracker = entry("COM5")->ack_tracker;
  feed(script, sample_frame(1));
  EXPECT_TRUE(wait_until([&] { return tracker->probe_generation().value() == 1; }));
  EXPECT_FALSE(tracker->is_work_active().value());
}

TEST_F(DrainLoopTest, TheActiveReaderEndingRemovesTheEntryAndDisconnects) {
  auto [active_script, active_id] = register_port("COM5");
  auto [standby_script, standby_id] = register_port("COM6");
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM5", std::nullopt).has_value());
  receivers::start_rf_session_threads(app_->receivers, "COM5", active_id);
  receivers::start_rf_session_threads(app_->receivers, "COM6", standby_id);

  (*standby_script->lock())->end_of_stream = true;
  EXPECT_TRUE(wait_until([&] { return entry("COM6") == nullptr; }));
  EXPECT_TRUE(app_->is_rf_connected());
  EXPECT_TRUE(sink_->payloads("kestrane://rf-connection-status").empty());

  (*active_script->lock())->end_of_stream = true;
  EXPECT_TRUE(sink_->wait_for(
      "kestrane://rf-connection-status",
      R"({"status":"disconnected","port_name":"COM5","baud_rate":null,"reason":"reader disconnected"})"));
  EXPECT_EQ(entry("COM5"), nullptr);
  EXPECT_FALSE(app_->is_rf_connected());
  EXPECT_EQ((*app_->receivers.serial_connection.lock())->active_port, std::nullopt);
}

TEST_F(DrainLoopTest, AnExpiredPairingRequestIsEndedOnTheNextIdlePoll) {
  auto [script, id] = register_port("COM5");
  std::optional<std::expected<void, rf::RfFault>> answer;
  std::mutex answered;
  {
    auto registered = entry("COM5");
    auto registry = app_->receivers.serial_connection.lock().value();
    registered->pairing.awaiting = true;
    registered->pairing.host_id = rf::IdBytes{1, 2, 3, 4};
    registered->pairing.deadline = std::chrono::steady_clock::now() + 50ms;
    registered->pairing.waiter = [&](std::expected<void, rf::RfFault> result) {
      std::lock_guard lock(answered);
      answer = std::move(result);
    };
  }
  receivers::start_rf_session_threads(app_->receivers, "COM5", id);
  EXPECT_TRUE(diagnostic("warn", "pairing_timeout", "PAIRING_TIMEOUT no ToolInfo within the response deadline"));
  std::lock_guard lock(answered);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(rf::rf_fault_text(answer->error()), "RF pairing response timeout.");
  EXPECT_EQ(rf::map_rf_fault(answer->error()).code(), "device_timeout");
  // Ended once (the reader's idle refreshes may be reported too on a slow run).
  std::size_t timeouts = 0;
  for (const auto& payload : sink_->payloads("kestrane://diagnostic")) {
    timeouts += nlohmann::json::parse(payload)["event_kind"] == "pairing_timeout" ? 1 : 0;
  }
  EXPECT_EQ(timeouts, 1u);
}

// The drain loop's flushes against a clock the test moves, over a channel the test feeds as a reader feeds it
// with reads of torque samples (so that nothing else, no rate report, no control-line refresh, wakes the loop): the
// samples that wait in the channel when a flush comes due go out with that flush, and samples that arrive in fewer
// than the loop waits for are still taken, and flushed once their flush is due, with no further event.
class DrainFlushTest : public DrainLoopTest {
 protected:
  void SetUp() override {
    DrainLoopTest::SetUp();
    app_->receivers.monotonic_now = [this] { return kStart + std::chrono::nanoseconds(elapsed_ns_.load()); };
  }
  // Registers "COM5" over a scripted port whose events come from the test, activates it and starts its threads.
  void start_active_session() {
    auto script = std::make_shared<serial::testing::Script>("Script");
    auto opened = serial::open_rf_serial_port(std::make_unique<serial::testing::ScriptedTransport>(script));
    ASSERT_TRUE(opened.has_value());
    auto [events_out, events_in] = base::make_bounded_channel<serial::ReaderEvent>(serial::kReaderEventCapacity);
    sender_.emplace(std::move(events_out));
    const std::uint64_t id = receivers::next_serial_session_id(app_->receivers).value();
    {
      auto registry = app_->receivers.serial_connection.lock().value();
      registry->entries.emplace("COM5", std::make_shared<receivers::RfReceiverEntry>(
                                            std::move(events_in), "COM5", std::move(opened->first), id, 115200));
    }
    ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM5", std::nullopt).has_value());
    receivers::start_rf_session_threads(app_->receivers, "COM5", id);
    tracker_ = entry("COM5")->ack_tracker;
  }
  // One read of `count` samples, handed over as the reader hands over a read of nothing but samples.
  void send_samples(std::size_t count) {
    std::vector<serial::ReaderEvent> events;
    for (std::size_t k = 0; k < count; ++k) {
      events.emplace_back(serial::FrameEvent{rf::TorqueSample{.static_raw = static_cast<std::uint32_t>(100 + k)}});
    }
    ASSERT_EQ(sender_->try_send_some(std::span(events), base::Wake::AtCount).delivered, count);
  }
  // Whether the loop has taken `count` samples in all (each one raises the probe generation as it is taken).
  bool taken(std::uint64_t count) {
    return wait_until([&] { return tracker_->probe_generation().value() == count; });
  }
  void advance(std::chrono::milliseconds by) { elapsed_ns_ += std::chrono::nanoseconds(by).count(); }
  // The sizes of the sample batches flushed so far, in their order.
  std::vector<std::size_t> batches() {
    std::vector<std::size_t> sizes;
    for (const auto& payload : sink_->payloads("kestrane://sample-batch"))
      sizes.push_back(nlohmann::json::parse(payload).size());
    return sizes;
  }

  const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> elapsed_ns_{0};
  std::optional<serial::ReaderEventSender> sender_;
  std::shared_ptr<rf::CommandAckTracker> tracker_;
};

TEST_F(DrainFlushTest, SamplesWaitingInTheChannelWhenTheFlushComesDueGoOutWithIt) {
  start_active_session();
  auto registered = entry("COM5");
  // A first flush, so that the loop runs and the next flush is due 16 ms after this instant.
  send_samples(1);
  ASSERT_TRUE(taken(1));
  advance(20ms);
  ASSERT_TRUE(wait_until([&] { return flushed_samples() == 1; }));
  {
    // The loop cannot take events while the registry is held: the five samples wait in the channel (one of them
    // may already be in the loop's hands, taken by its idle wait) until the flush is due.
    auto registry = app_->receivers.serial_connection.lock().value();
    send_samples(5);
    ASSERT_TRUE(wait_until([&] { return registered->events.queued() >= 4; }));
    advance(20ms);
  }
  ASSERT_TRUE(taken(6));
  advance(20ms);  // a sample held back goes out with the next flush
  ASSERT_TRUE(wait_until([&] { return flushed_samples() == 6; }));
  EXPECT_EQ(batches(), (std::vector<std::size_t>{1, 5}));
}

TEST_F(DrainFlushTest, AFewSamplesAreTakenAndFlushedWhenDueWithoutAnotherEvent) {
  start_active_session();
  send_samples(3);
  ASSERT_TRUE(taken(3));
  EXPECT_TRUE(batches().empty());  // not due yet
  send_samples(2);
  ASSERT_TRUE(taken(5));
  advance(20ms);
  ASSERT_TRUE(wait_until([&] { return flushed_samples() == 5; }));
  EXPECT_EQ(batches(), std::vector<std::size_t>{5});
  // The next flush is due 16 ms after that one: a sample before it waits, one after it goes out.
  send_samples(1);
  ASSERT_TRUE(taken(6));
  advance(10ms);
  send_samples(1);
  ASSERT_TRUE(taken(7));
  EXPECT_EQ(batches(), std::vector<std::size_t>{5});
  advance(10ms);
  ASSERT_TRUE(wait_until([&] { return flushed_samples() == 7; }));
  EXPECT_EQ(batches(), (std::vector<std::size_t>{5, 2}));
}

// The work runtime as the drain loop reaches it, answering from a script and recording the calls.
class ScriptedWorkRuntime final : public ForwardingWorkRuntimeLink {
 public:
  std::expected<void, rf::RfFault> stop_rf_work() override {
    std::lock_guard lock(mutex);
    calls.push_back("stop");
    return stop_answer;
  }
  std::expected<std::shared_ptr<receivers::RfReceiverEntry>, rf::RfFault> resolve_work_receiver(
      const work::RfWorkContext& context) override {
    std::lock_guard lock(mutex);
    calls.push_back("resolve " + context.port_name);
    return receiver;
  }
  std::expected<std::string, rf::RfFault> write_to_work_receiver(const work::RfWorkContext& context) override {
    std::lock_guard lock(mutex);
    calls.push_back("write " + std::to_string(context.context_id));
    return std::string("04 06 00 BC 61 4E 05 01 FB 76");
  }
  std::expected<std::optional<std::string>, rf::RfFault> send_rf_start_command(const std::string& port,
                                                                               const std::string& sensor) override {
    std::lock_guard lock(mutex);
    calls.push_back("start " + port + " " + sensor);
    return start_answer;
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::expected<void, rf::RfFault> stop_answer;
  std::shared_ptr<receivers::RfReceiverEntry> receiver;
  std::expected<std::optional<std::string>, rf::RfFault> start_answer = std::optional<std::string>();
};

// The idle recovery of the active receiver, one case per idle second: the keepalive LINK on the wire, then the
// START_WORK resend by the work that runs (or the background start of the current sensor).
struct ResendCase {
  std::string name;
  bool started_context = false;
  bool work_active = false;
  std::expected<std::optional<std::string>, rf::RfFault> start_answer;
  std::vector<std::string> calls;
  std::optional<base::DiagnosticEntry> reported;
};

class IdleRecoveryTest : public DrainLoopTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(IdleRecoveryTest, KeepaliveThenStartWorkResend) {
  const ResendCase& c = GetParam();
  auto runtime = std::make_shared<ScriptedWorkRuntime>();
  runtime->forward_to(app_->receivers.work_runtime);
  runtime->start_answer = c.start_answer;
  app_->receivers.work_runtime = runtime;
  auto [script, id] = register_port("COM5");
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM5", std::nullopt).has_value());
  runtime->receiver = entry("COM5");
  (*app_->receivers.serial_connection.lock())->current_sensor_id = "sensor-1";
  if (c.work_active) {
    ASSERT_TRUE(entry("COM5")->ack_tracker->set_work_active(true).has_value());
  }
  if (c.started_context) {
    **app_->work.rf_work_context.lock() =
        work::RfWorkContext{.port_name = "COM5", .session_id = id, .context_id = 9, .started = true};
  }
  receivers::start_rf_session_threads(app_->receivers, "COM5", id);

  EXPECT_TRUE(diagnostic("info", "tx_link_keepalive", "TX LINK_KEEPALIVE idle recovery 07 04 01 02 03 04 F8 0D"));
  EXPECT_EQ((*script->lock())->written, (Bytes{0x07, 0x04, 0x01, 0x02, 0x03, 0x04, 0xF8, 0x0D}));
  if (c.reported) {
    EXPECT_TRUE(diagnostic(c.reported->level, c.reported->event_kind, c.reported->detail));
  }
  EXPECT_TRUE(wait_until([&] { return runtime->recorded().size() >= c.calls.size(); }));
  const std::vector<std::string> calls = runtime->recorded();
  ASSERT_GE(calls.size(), c.calls.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(c.calls.size())),
            c.calls);
  if (!c.reported) {
    for (const auto& payload : sink_->payloads("kestrane://diagnostic")) {
      EXPECT_EQ(payload.find("START_WORK"), std::string::npos) << payload;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleRecoveryTest,
    ::testing::Values(ResendCase{"StartedWork",
                                 true,
                                 false,
                                 std::optional<std::string>(),
                                 {"resolve COM5", "write 9"},
                                 base::DiagnosticEntry{"info", "tx_start_work_retry",
                                                       "TX START_WORK idle recovery 04 06 00 BC 61 4E 05 01 FB 76"}},
                      ResendCase{"BackgroundSampling",
                                 false,
                                 true,
                                 std::optional<std::string>("04 06 00 BC 61 4E 05 01 FB 76"),
                                 {"start COM5 sensor-1"},
                                 base::DiagnosticEntry{"info", "tx_start_work_retry",
                                                       "TX START_WORK idle recovery 04 06 00 BC 61 4E 05 01 FB 76"}},
                      ResendCase{"BackgroundStartFails",
                                 false,
                                 true,
                                 std::unexpected(rf::RfFault(std::string("Query returned no rows"))),
                                 {"start COM5 sensor-1"},
                                 base::DiagnosticEntry{"warn", "tx_start_work_retry_error",
                                                       "TX START_WORK idle recovery failed: Query returned no rows"}},
                      ResendCase{"NothingToResend", false, false, std::optional<std::string>(), {}, std::nullopt}),
    [](const ::testing::TestParamInfo<ResendCase>& info) { return info.param.name; });

TEST_F(DrainLoopTest, AStoppingToolFaultStopsTheWorkOnceAndReportsAFailedStop) {
  auto runtime = std::make_shared<ScriptedWorkRuntime>();
  runtime->forward_to(app_->receivers.work_runtime);
  runtime->stop_answer = std::unexpected(rf::rf_failure(rf::RfErrorKind::ConnectReceiverBeforeStop));
  app_->receivers.work_runtime = runtime;
  auto [script, id] = register_port("COM5");
  ASSERT_TRUE(receivers::activate_receiver_session(app_->receivers, "COM5", std::nullopt).has_value());
  receivers::start_rf_session_threads(app_->receivers, "COM5", id);
  const Bytes overload = tool_error_frame(0x02);
  feed(script, overload);
  EXPECT_TRUE(diagnostic("warn", "tool_fault_safety_stop_error",
                         "Tool fault safety STOP failed: 請先連線 RF 接收器，再停止工作。"));
  feed(script, overload);  // still active: no second stop
  feed(script, tool_error_frame(0x00));
  EXPECT_TRUE(wait_until([&] { return sink_->payloads("kestrane://tool-fault").size() == 3; }));
  EXPECT_EQ(runtime->recorded(), std::vector<std::string>{"stop"});
  EXPECT_EQ((*app_->controller->plc_state.lock())->tool_error_flags, 0);
}

TEST(DrainTextsTest, RateReportTextDividesByItsWindow) {
  EXPECT_EQ(receivers::rx_rate_text(serial::RxRate{2200, 100, 0, 1000}, 95, 90),
            "RX_RATE bytes/s=2200 frames_ok/s=100.0 torque_samples/s=95.0 nonzero_torque/s=90.0 frames_err/s=0.0"
            "（視窗 1000ms，bytes=2200 frames_ok=100 torque_samples=95 nonzero_torque=90 frames_err=0）");
  EXPECT_EQ(receivers::rx_rate_text(serial::RxRate{3, 1, 2, 0}, 0, 0),
            "RX_RATE bytes/s=3000 frames_ok/s=1000.0 torque_samples/s=0.0 nonzero_torque/s=0.0 frames_err/s=2000.0"
            "（視窗 0ms，bytes=3 frames_ok=1 torque_samples=0 nonzero_torque=0 frames_err=2）");
  EXPECT_EQ(receivers::rx_rate_text(serial::RxRate{10, 3, 0, 1500}, 1, 0).substr(0, 60),
            "RX_RATE bytes/s=7 frames_ok/s=2.0 torque_samples/s=0.7 nonze");
}

// Whether a frame answers a LINK is decided on the decoded frame (the drain loop asks it for every sample); the
// summary text, built only for a probe's log, exists for exactly the frames that answer.
TEST(DrainTextsTest, LinkAnswersAreDecidedOnTheFrameAndSummarizedOnlyForTheLog) {
  using serial::FrameEvent;
  const std::vector<std::pair<serial::ReaderEvent, std::optional<std::string>>> cases{
      {FrameEvent{rf::Ack{0x07, 0x1F}}, "LINK ACK error=0x1F"},
      {FrameEvent{rf::Ack{0x07, 0x00}}, "LINK ACK error=0x00"},
      {FrameEvent{rf::Ack{0x04, 0}}, std::nullopt},
      {FrameEvent{rf::TorqueSample{.battery = 42}}, "TORQUE_SAMPLE battery=42"},
      {FrameEvent{rf::ToolInfo{.rql_id = {0x0A, 0x1B, 0x2C, 0x3D}, .rf_channel = 22}},
       "TOOL_INFO rql_id=0A1B2C3D rf_channel=22"},
      {FrameEvent{rf::Signal{50}}, std::nullopt},
      {FrameEvent{rf::ToolError{.payload = {0x02}}}, std::nullopt},
      {serial::ControlLineRefresh{}, std::nullopt},
      {serial::RawBytes{{0x02, 0x00}}, std::nullopt},
  };
  for (const auto& [event, summary] : cases) {
    EXPECT_EQ(receivers::answers_link(event), summary.has_value()) << summary.value_or("(none)");
    EXPECT_EQ(receivers::summarize_link_answer(event), summary);
  }
}

}  // namespace
}  // namespace kestrane::testing
