// The idle START_WORK against a simulated receiver, through the dispatcher on a migrated database file: a receiver
// opened and its saved sensor linked, then one condition changed at a time. Every skip answers null, writes nothing
// and leaves the receiver unmarked; every error names its cause; the sent frame is checked byte for byte where the
// simulator received it. Also the drain loop's idle recovery sending the frame again.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../rf_sessions/simulated_receivers_fixture.h"
#include "db/connection.h"
#include "receivers/receiver_entry.h"
#include "receivers/sensor_link.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "serial/serial_transport.h"
#include "support/held_elsewhere.h"
#include "work/idle_start.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// The saved sensor "idle-1": serial "12345678" is the RQL ID 00 BC 61 4E, on channel 16.
constexpr std::string_view kSensorId = "idle-1";
constexpr std::string_view kIdleStart = "04 06 00 BC 61 4E 10 01 FB 81";

using HeldElsewhere = kestrane::testing::HeldElsewhere<base::NamedLock<>>;

class IdleStartTest : public SimulatedReceiversFixture {
 public:
  using SimulatedReceiversFixture::state_;

  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('idle-1', 16, 'RQLA', '12345678', 300.0, 1, '2026-01-01T00:00:00.000Z'), "
        "('idle-2', 20, 'RQLA', '87654321', 300.0, 1, '2026-01-01T00:00:00.000Z')");
    receiver_ = &open_receiver();
    port_ = receiver_->slave_path();
    ASSERT_NO_FATAL_FAILURE(await_answer_path());
    const auto linked =
        receivers::reconnect_saved_sensor(state_->receivers, port_, std::string(kSensorId), "01:02:03:04");
    ASSERT_TRUE(linked.has_value()) << rf::rf_fault_text(linked.error());
  }

  // The saved sensor's LINK waits 1.2 s of real time for the receiver's answer. Before it goes out, one answer is
  // made to travel the whole way (the simulator's thread reads the port and answers, the program's reader and drain
  // threads take the Ack in), so that the wait covers one answer and not the start of those threads, which a loaded
  // machine may delay by more than the wait.
  void await_answer_path() {
    rf::CommandAckTracker& tracker = *entry()->ack_tracker;
    const std::uint64_t acks = tracker.ack_count(rf::kLinkCommand).value();
    const std::vector<std::uint8_t> link = rf::encode_link_frame({0xA5, 0xA5, 0xA5, 0xA5});
    ASSERT_TRUE(serial::write_serial_frame(entry()->port.port, link).has_value());
    ASSERT_TRUE(wait_until([&] { return tracker.ack_count(rf::kLinkCommand).value() > acks; }));
  }

  CommandResult request(const std::string& port, std::string_view sensor) {
    return call("request_sensor_telemetry", {{"sessionToken", token_}, {"portName", port}, {"sensorId", sensor}});
  }

  std::shared_ptr<receivers::RfReceiverEntry> entry() {
    return state_->receivers.serial_connection.lock().value()->entries.at(port_);
  }
  // The mark the drain loop's idle recovery reads.
  bool marked() { return entry()->ack_tracker->is_work_active().value(); }

  void with_plc(const std::function<void(plc::PlcState&)>& change) {
    auto guard = state_->controller->plc_state.lock();
    ASSERT_TRUE(guard.has_value()) << guard.error();
    change(**guard);
  }

  std::vector<std::string> start_frames() const {
    std::vector<std::string> frames;
    for (const auto& frame : receiver_->host_frames()) {
      if (frame.kind == rfsim::HostFrameKind::StartWork) frames.push_back(rf::format_frame_hex(frame.bytes));
    }
    return frames;
  }

  // The START_WORK frames with a frame written again right after itself counted once: the program writes a START_WORK
  // again when its Ack comes later than it waits for one, which a loaded machine may cause; the call has returned
  // only after its last write.
  std::vector<std::string> start_frames_once() const {
    std::vector<std::string> frames = start_frames();
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
  }

  // Returns once every frame written to the receiver before the call has reached the simulator: a marker LINK
  // written after them is logged after them.
  void settle() {
    const std::vector<std::uint8_t> marker = rf::encode_link_frame({0x5A, 0x5A, 0x5A, 0x5A});
    ASSERT_TRUE(serial::write_serial_frame(entry()->port.port, marker).has_value());
    ASSERT_TRUE(wait_until([&] {
      for (const auto& frame : receiver_->host_frames()) {
        if (frame.bytes == marker) return true;
      }
      return false;
    }));
  }

  // The call answered null, wrote no START_WORK and left the receiver unmarked.
  void expect_nothing_sent(const CommandResult& answer) {
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_TRUE(answer->is_null()) << answer->dump();
    settle();
    EXPECT_TRUE(start_frames().empty());
    EXPECT_FALSE(marked());
  }

  // The call answered `frame` alone, the simulator received exactly that START_WORK and the receiver is marked.
  void expect_sent(const CommandResult& answer, std::string_view frame) {
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump(), nlohmann::json({{"frame_hex", frame}}).dump());
    ASSERT_TRUE(wait_until([&] { return !start_frames().empty(); }));
    settle();
    EXPECT_EQ(start_frames_once(), std::vector<std::string>{std::string(frame)});
    EXPECT_TRUE(marked());
  }

  rfsim::Simulator* receiver_ = nullptr;
  std::string port_;
};

TEST_F(IdleStartTest, AnIdleLinkedSensorGetsOneStaticTorqueStartWorkOnItsStoredChannel) {
  expect_sent(request(port_, kSensorId), kIdleStart);
}

TEST_F(IdleStartTest, TheDrainLoopsIdleRecoverySendsTheFrameAgainOnceTheSensorFallsSilent) {
  expect_sent(request(port_, kSensorId), kIdleStart);
  const std::size_t first_frames = start_frames().size();
  // The simulator acknowledged and streams: the sensor is fresh, and a request now sends nothing.
  ASSERT_TRUE(wait_until([&] { return receiver_->stats().samples_sent > 10; }));
  ASSERT_TRUE(wait_until([&] {
    auto guard = state_->controller->plc_state.lock();
    return plc::build_controller_snapshot(**guard, state_->receivers.monotonic_now()).sensor_fresh;
  }));
  const auto while_streaming = request(port_, kSensorId);
  ASSERT_TRUE(while_streaming.has_value()) << while_streaming.error().dump();
  EXPECT_TRUE(while_streaming->is_null());
  // The sensor stops without a STOP; once its last report is older than 3000 ms the idle link's recovery (the
  // drain thread holding the work transition) sends START_WORK again.
  ASSERT_TRUE(receiver_->apply(nlohmann::json{{"cmd", "sampling"}, {"on", false}}).has_value());
  ASSERT_TRUE(wait_until([&] { return start_frames().size() > first_frames; }));
  EXPECT_EQ(start_frames()[first_frames], kIdleStart);
  // The drain thread notes the write once it returned, which may be after the simulator read the frame.
  EXPECT_TRUE(wait_until([&] { return !details_of("tx_start_work_retry").empty(); }));
}

TEST_F(IdleStartTest, ACallerHoldingTheWorkTransitionIsNotMadeToTakeItAgain) {
  std::expected<std::optional<work::WorkStartResult>, rf::RfFault> sent;
  {
    auto transition = state_->controller->work_transition.lock();
    ASSERT_TRUE(transition.has_value());
    sent = work::send_rf_start_command(state_->work, port_, kSensorId, work::WorkTransitionLock::HeldByCaller);
  }
  ASSERT_TRUE(sent.has_value()) << rf::rf_fault_text(sent.error());
  const std::optional<work::WorkStartResult>& result = *sent;
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (work::WorkStartResult{std::string(kIdleStart), std::nullopt}));
  settle();
  EXPECT_EQ(start_frames_once(), std::vector<std::string>{std::string(kIdleStart)});
  EXPECT_TRUE(marked());
}

// One condition of the idle START changed from the linked, idle state; `sent` when the change must not block it.
struct ConditionCase {
  const char* name;
  std::function<std::shared_ptr<void>(IdleStartTest&)> arrange;  // what it returns is kept until the call answered
  bool sent = false;
  std::optional<std::string> port;    // the port named in the request; the receiver's own when none
  std::optional<std::string> sensor;  // the sensor named; "idle-1" when none
};

std::shared_ptr<void> with_fault_bits(IdleStartTest& test, std::uint16_t bits) {
  test.with_plc([bits](plc::PlcState& state) { state.tool_error_flags = bits; });
  return nullptr;
}

std::shared_ptr<void> with_report_age(IdleStartTest& test, std::chrono::milliseconds age) {
  const auto now = test.state_->receivers.monotonic_now();
  test.with_plc([&](plc::PlcState& state) { state.sensor_reported_at = now - age; });
  return nullptr;
}

const ConditionCase kConditionCases[] = {
    {"StartInProgress",
     [](IdleStartTest& test) { return std::make_shared<HeldElsewhere>(test.state_->work.rf_start_command); }},
    {"Disconnected",
     [](IdleStartTest& test) {
       **test.state_->receivers.rf_connection_state.lock() = false;
       return nullptr;
     }},
    {"InstalledContextNotStarted",
     [](IdleStartTest& test) {
       work::RfWorkContext context;
       context.port_name = test.port_;
       context.context_id = 7;
       **test.state_->work.rf_work_context.lock() = context;
       return nullptr;
     }},
    {"AutomaticSessionActive",
     [](IdleStartTest& test) {
       test.state_->work.static_torque_automatic_session.lock().value()->active = true;
       return nullptr;
     }},
    {"WorkDefinedForTheController",
     [](IdleStartTest& test) {
       test.with_plc([](plc::PlcState& state) { state.work_target = plc::PlcWorkTarget{}; });
       return nullptr;
     }},
    {"NoSensorSelected",
     [](IdleStartTest& test) {
       test.with_plc([](plc::PlcState& state) { state.sensor->selected = false; });
       return nullptr;
     }},
    {"SensorReportedOneSecondAgo", [](IdleStartTest& test) { return with_report_age(test, 1000ms); }},
    {"SensorReportedTwoAndAHalfSecondsAgo", [](IdleStartTest& test) { return with_report_age(test, 2500ms); }},
    {"SensorReportedTenSecondsAgo", [](IdleStartTest& test) { return with_report_age(test, 10s); }, true},
    {"ToolLocked",
     [](IdleStartTest& test) {
       test.with_plc([](plc::PlcState& state) { state.tool_locked = true; });
       return nullptr;
     }},
    {"LowBatteryAlone", [](IdleStartTest& test) { return with_fault_bits(test, 0x01); }, true},
    {"CalibrationDueAlone", [](IdleStartTest& test) { return with_fault_bits(test, 0x40); }, true},
    {"LowBatteryAndCalibrationDue", [](IdleStartTest& test) { return with_fault_bits(test, 0x41); }, true},
    {"TorqueOverload", [](IdleStartTest& test) { return with_fault_bits(test, 0x02); }},
    {"ZeroDrift", [](IdleStartTest& test) { return with_fault_bits(test, 0x04); }},
    {"StrainGaugeDamage", [](IdleStartTest& test) { return with_fault_bits(test, 0x08); }},
    {"GyroscopeDamage", [](IdleStartTest& test) { return with_fault_bits(test, 0x10); }},
    {"AccelerometerDamageBesideLowBattery", [](IdleStartTest& test) { return with_fault_bits(test, 0x21); }},
    {"OtherPort", [](IdleStartTest&) { return nullptr; }, false, "/dev/not-the-receiver"},
    {"OtherSensor", [](IdleStartTest&) { return nullptr; }, false, std::nullopt, "idle-2"},
    {"PairAnswerAwaited",
     [](IdleStartTest& test) {
       auto registry = test.state_->receivers.serial_connection.lock();
       registry.value()->entries.at(test.port_)->pairing.awaiting = true;
       return nullptr;
     }},
    {"ControllerSerialDiffersFromTheStoredOne",
     [](IdleStartTest& test) {
       test.with_plc([](plc::PlcState& state) { state.sensor->serial_number = 0x0A1B2C3D; });
       return nullptr;
     }},
};

void PrintTo(const ConditionCase& c, std::ostream* out) {
  *out << c.name;
}

class IdleStartConditionTest : public IdleStartTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(IdleStartConditionTest, SendsOnlyWhenNothingElseOwnsTheLink) {
  const ConditionCase& c = GetParam();
  CommandResult answer;
  {
    const std::shared_ptr<void> kept = c.arrange(*this);
    answer = request(c.port.value_or(port_), c.sensor.value_or(std::string(kSensorId)));
  }
  if (c.sent) {
    expect_sent(answer, kIdleStart);
  } else {
    expect_nothing_sent(answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, IdleStartConditionTest, ::testing::ValuesIn(kConditionCases),
                         [](const ::testing::TestParamInfo<ConditionCase>& info) { return info.param.name; });

// A stored sensor row that the idle START cannot address: the text the work runtime's error gives the diagnostics,
// and the command error the RF family's mapping makes of it.
struct ErrorCase {
  const char* name;
  const char* change;
  std::string text;  // empty: the text is the database layer's own and only its start is checked
  const char* text_start;
  const char* code;
  const char* message;
};

const ErrorCase kErrorCases[] = {
    {"ChannelTwo", "UPDATE sensors SET channel = 2 WHERE id = 'idle-1'", "PairingChannelOutOfRange(2)", "",
     "device_invalid", "配對頻道必須介於 03 到 62。"},
    {"ChannelSixtyThree", "UPDATE sensors SET channel = 63 WHERE id = 'idle-1'", "PairingChannelOutOfRange(63)", "",
     "device_invalid", "配對頻道必須介於 03 到 62。"},
    {"MissingRow", "DELETE FROM sensors WHERE id = 'idle-1'", "Query returned no rows", "", "device_not_found",
     "找不到目前工作設定使用的感測器。"},
    {"SerialNotAnRqlId", "UPDATE sensors SET serial = 'DEFAULT-0001' WHERE id = 'idle-1'",
     std::string(sensors::kSerialNotHexRqlId), "", "device_invalid", "目前感測器序號無效，請重新配對後再開始工作。"},
    {"ChannelAboveAByte", "UPDATE sensors SET channel = 300 WHERE id = 'idle-1'", "", "column 1 (channel) holds 300",
     "device_unavailable", "裝置服務暫時無法使用。"},
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class IdleStartErrorTest : public IdleStartTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(IdleStartErrorTest, FailsWithItsCauseAndSendsNothing) {
  const ErrorCase& c = GetParam();
  exec(c.change);
  const auto direct = work::send_rf_start_command(state_->work, port_, kSensorId);
  ASSERT_FALSE(direct.has_value());
  const std::string text = rf::rf_fault_text(direct.error());
  if (c.text.empty()) {
    EXPECT_TRUE(text.starts_with(c.text_start)) << text;
  } else {
    EXPECT_EQ(text, c.text);
  }
  const CommandResult answer = request(port_, kSensorId);
  ASSERT_FALSE(answer.has_value()) << answer->dump();
  EXPECT_EQ(answer.error().at("code"), c.code) << answer.error().dump();
  EXPECT_EQ(answer.error().at("message"), c.message) << answer.error().dump();
  settle();
  EXPECT_TRUE(start_frames().empty());
  EXPECT_FALSE(marked());
}

INSTANTIATE_TEST_SUITE_P(Errors, IdleStartErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(IdleStartTest, TheFirstAndLastPairingChannelsAreAddressed) {
  // Unanswered, so that no sample makes the sensor fresh between the two sends.
  ASSERT_TRUE(receiver_->apply(nlohmann::json{{"cmd", "ignore_start_work"}, {"count", 2}}).has_value());
  exec("UPDATE sensors SET channel = 3 WHERE id = 'idle-1'");
  const auto first = request(port_, kSensorId);
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  EXPECT_EQ(first->dump(), R"({"frame_hex":"04 06 00 BC 61 4E 03 01 FB 74"})");
  exec("UPDATE sensors SET channel = 62 WHERE id = 'idle-1'");
  const auto second = work::send_rf_start_command(state_->work, port_, kSensorId);
  ASSERT_TRUE(second.has_value()) << rf::rf_fault_text(second.error());
  const std::optional<work::WorkStartResult>& second_result = *second;
  ASSERT_TRUE(second_result.has_value());
  EXPECT_EQ(second_result->frame_hex, "04 06 00 BC 61 4E 3E 01 FB AF");
  settle();
  EXPECT_EQ(start_frames_once(),
            (std::vector<std::string>{"04 06 00 BC 61 4E 03 01 FB 74", "04 06 00 BC 61 4E 3E 01 FB AF"}));
}

TEST_F(IdleStartTest, WithoutASessionThatMayRunWorkNothingIsSent) {
  const auto answer = call("request_sensor_telemetry",
                           {{"sessionToken", "not-a-session"}, {"portName", port_}, {"sensorId", kSensorId}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().at("code"), "device_unavailable") << answer.error().dump();
  settle();
  EXPECT_TRUE(start_frames().empty());
  EXPECT_FALSE(marked());
}

}  // namespace
}  // namespace kestrane::app::testing
