// Sensor LINK of a saved sensor against simulated receivers: the background STOP before the LINK, the answers that
// bind the sensor (a LINK Ack, a ToolInfo of the saved identity) and those that do not, the checks of the saved
// row, cancellation and the one-at-a-time rule; and the plain LINK command.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/connection.h"
#include "receivers/receiver_entry.h"
#include "receivers/sensor_link.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "simulated_receivers_fixture.h"
#include "support/poison_lock.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStop = "05 00 FA FF";
constexpr std::string_view kLinkFrame = "07 04 01 02 03 04 F8 0D";

class SensorLinkTest : public SimulatedReceiversFixture {
 protected:
  // A saved sensor "saved-1" whose serial "12345678" is the ID 00 BC 61 4E, on channel 16.
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('saved-1', 16, 'RQLA', '12345678', 300.0, 1, '2026-01-01T00:00:00.000Z')");
  }
  std::string text(const std::string& sql) {
    auto database = state_->lock_database();
    auto value = db::query_optional_text(**database, sql);
    return value && value->has_value() ? **value : std::string("NULL");
  }
  CommandResult reconnect(const std::string& port, std::string sensor = "saved-1") {
    return call(
        "reconnect_saved_sensor",
        {{"sessionToken", token_}, {"portName", port}, {"sensorId", std::move(sensor)}, {"hostId", "01:02:03:04"}});
  }
  // The flow's answer, a failure as the text the diagnostics show.
  std::expected<sensors::Sensor, std::string> link(const std::string& port, const std::string& sensor = "saved-1") {
    auto linked = receivers::reconnect_saved_sensor(state_->receivers, port, sensor, "01:02:03:04");
    if (!linked) return std::unexpected(rf::rf_fault_text(linked.error()));
    return std::move(*linked);
  }
  static std::vector<std::string> host_frames(const rfsim::Simulator& simulator) {
    std::vector<std::string> frames;
    for (const auto& frame : simulator.host_frames()) frames.push_back(rf::format_frame_hex(frame.bytes));
    return frames;
  }
  // Waits until the receiver was written `frame`.
  static bool written(const rfsim::Simulator& simulator, std::string_view frame) {
    return wait_until([&] {
      const auto frames = host_frames(simulator);
      return std::find(frames.begin(), frames.end(), frame) != frames.end();
    });
  }
  std::optional<std::string> current_sensor() {
    return state_->receivers.serial_connection.lock().value()->current_sensor_id;
  }
  void stream_samples(rfsim::Simulator& receiver) {
    ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "sampling"}, {"on", true}}).has_value());
    auto entry = state_->receivers.serial_connection.lock().value()->entries.at(receiver.slave_path());
    ASSERT_TRUE(wait_until([&] { return entry->ack_tracker->is_work_active().value(); }));
  }
};

TEST_F(SensorLinkTest, AnAcknowledgedLinkBindsTheSavedSensorAndItsUnfinishedSetups) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "ack_error"}, {"frame", "LINK"}, {"error", 1}}).has_value());
  auto linked = reconnect(receiver.slave_path());
  ASSERT_TRUE(linked.has_value()) << linked.error().dump();
  EXPECT_EQ((*linked)["id"], "saved-1");
  EXPECT_EQ(host_frames(receiver), std::vector<std::string>{std::string(kLinkFrame)});
  EXPECT_EQ(current_sensor(), "saved-1");
  EXPECT_EQ(text("SELECT sensor_id FROM measurement_profiles WHERE id = 'default-static-torque'"), "saved-1");
  {
    auto plc = state_->controller->plc_state.lock().value();
    ASSERT_TRUE(plc->sensor.has_value());
    EXPECT_EQ(plc->sensor->serial_number, 12345678u);
    EXPECT_EQ(plc->sensor->battery_percent, std::nullopt);
  }
  const auto record = state_->controller->work_record.lock().value();
  ASSERT_TRUE(record->sensor.has_value());
  EXPECT_EQ(record->sensor->serial, "12345678");
  EXPECT_EQ(record->sensor->model, "RQLA");
}

TEST_F(SensorLinkTest, AReceiverInWorkIsStoppedFirstAndLinkedOnlyAfterItsStopAck) {
  rfsim::Simulator& receiver = open_receiver();
  stream_samples(receiver);
  auto linked = reconnect(receiver.slave_path());
  ASSERT_TRUE(linked.has_value()) << linked.error().dump();
  const auto frames = host_frames(receiver);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], kStop);
  EXPECT_EQ(frames[1], kLinkFrame);
  EXPECT_FALSE(state_->receivers.serial_connection.lock()
                   .value()
                   ->entries.at(receiver.slave_path())
                   ->ack_tracker->is_work_active()
                   .value());
}

TEST_F(SensorLinkTest, ARefusedOrUnansweredStopEndsTheLinkWithoutASensor) {
  rfsim::Simulator& refusing = open_receiver();
  stream_samples(refusing);
  ASSERT_TRUE(refusing.apply(nlohmann::json{{"cmd", "ack_error"}, {"frame", "STOP"}, {"error", 2}}).has_value());
  EXPECT_EQ(link(refusing.slave_path()).error(), "Sensor LINK background STOP rejected: 0x02.");
  EXPECT_EQ(host_frames(refusing), std::vector<std::string>{std::string(kStop)});
  EXPECT_EQ(current_sensor(), std::nullopt);

  rfsim::Simulator& silent = open_receiver();
  stream_samples(silent);
  ASSERT_TRUE(silent.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  EXPECT_EQ(link(silent.slave_path()).error(), "Sensor LINK background STOP response timeout.");
  EXPECT_EQ(host_frames(silent), std::vector<std::string>{std::string(kStop)});
  EXPECT_EQ(current_sensor(), std::nullopt);
}

// The command's answers to a STOP that ends the LINK: one that runs out is a device timeout, one the receiver refuses
// is hidden behind the fixed message.
TEST_F(SensorLinkTest, TheCommandAnswersAnUnansweredStopAsATimeoutAndARefusedOneAsUnavailable) {
  struct Case {
    nlohmann::json setup;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"cmd", "silence"}, {"on", true}}, "device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"},
      {{{"cmd", "ack_error"}, {"frame", "STOP"}, {"error", 2}}, "device_unavailable", "裝置服務暫時無法使用。"},
  };
  for (const Case& c : cases) {
    rfsim::Simulator& receiver = open_receiver();
    stream_samples(receiver);
    ASSERT_TRUE(receiver.apply(c.setup).has_value()) << c.code;
    const auto answer = reconnect(receiver.slave_path());
    ASSERT_FALSE(answer.has_value()) << c.code;
    EXPECT_EQ(answer.error()["code"], c.code);
    EXPECT_EQ(answer.error()["message"], c.message) << c.code;
    EXPECT_EQ(current_sensor(), std::nullopt) << c.code;
  }
}

TEST_F(SensorLinkTest, AToolInfoOfTheSavedIdentityBindsAndAnotherIdentityIsAMismatch) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  // The receiver stays silent; the tool answers the next LINK written with a ToolInfo carrying `rql`.
  const auto answer_next_link_with = [&](std::string rql) {
    const std::size_t before = receiver.host_frames().size();
    return std::async(std::launch::async, [&receiver, rql, before] {
      if (!receiver.wait_for_host_frames(before + 1, 3s)) return;
      (void)receiver.apply(
          nlohmann::json{{"cmd", "tool_info"}, {"rql_id", rql}, {"type", 1}, {"ability", 300}, {"channel", 16}});
    });
  };
  auto answered = answer_next_link_with("00BC614E");  // 12345678 read as a decimal serial
  auto linked = link(receiver.slave_path());
  answered.get();
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(current_sensor(), "saved-1");
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM sensors"), "1");  // the answer updated the saved row

  // The same digits read as hexadecimal are another tool.
  answered = answer_next_link_with("12345678");
  EXPECT_EQ(link(receiver.slave_path()).error(), "Sensor LINK ToolInfo identity mismatch.");
  answered.get();
  EXPECT_EQ(current_sensor(), std::nullopt);
}

TEST_F(SensorLinkTest, ALogicalDisconnectCancelsTheWaitAndASecondLinkIsRefused) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto first = std::async(std::launch::async, [&] { return link(receiver.slave_path()); });
  ASSERT_TRUE(written(receiver, kLinkFrame));
  auto second = reconnect(receiver.slave_path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error()["code"], "device_unavailable");
  EXPECT_EQ(host_frames(receiver).size(), 1u);  // the second wrote nothing

  ASSERT_TRUE(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).has_value());
  EXPECT_EQ(first.get().error(), "Sensor LINK was cancelled.");
  EXPECT_EQ(current_sensor(), std::nullopt);
  // The LINK wait was emptied: once connected again, the next LINK may run.
  ASSERT_TRUE(
      call("open_serial_port", {{"sessionToken", token_}, {"portName", receiver.slave_path()}, {"baudRate", 115200}})
          .has_value());
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", false}}).has_value());
  EXPECT_TRUE(link(receiver.slave_path()).has_value());
}

TEST_F(SensorLinkTest, AFailedLinkUndoesOnlyTheBindingOfItsOwnSensorOnAnUnchangedReceiver) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  // While the LINK waits, the registry is made to name `bound`, as a stored answer would; the wait then ends by
  // its timeout or by a logical disconnect.
  // The flow unbinds the receiver right after it wrote its LINK; the marker shows when that happened (a frame count
  // cannot: the drain thread's own keepalive LINK between the cases looks the same).
  const auto fail_while_bound = [&](const std::string& bound, bool disconnect) {
    const std::string marker = "bound before the LINK";
    state_->receivers.serial_connection.lock().value()->current_sensor_id = marker;
    auto waiting = std::async(std::launch::async, [&] { return link(receiver.slave_path()); });
    EXPECT_TRUE(
        wait_until([&] { return state_->receivers.serial_connection.lock().value()->current_sensor_id != marker; }));
    state_->receivers.serial_connection.lock().value()->current_sensor_id = bound;
    if (disconnect) {
      EXPECT_TRUE(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).has_value());
    }
    return waiting.get();
  };
  auto failed = fail_while_bound("saved-1", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(current_sensor(), std::nullopt) << failed.error();  // the binding it began is given back

  failed = fail_while_bound("other", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(current_sensor(), "other") << failed.error();  // another sensor's binding is not its own

  failed = fail_while_bound("saved-1", true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Sensor LINK was cancelled.");
  EXPECT_EQ(current_sensor(), "saved-1");  // the receiver is no longer active: the undo changes nothing
}

TEST_F(SensorLinkTest, SavedRowsThatCannotBeLinkedAreRefusedBeforeAnythingIsWritten) {
  rfsim::Simulator& receiver = open_receiver();
  for (const auto& [values, expected] : std::vector<std::pair<std::string, std::string>>{
           {"2, 'RQLA', '12345678', 300.0, 1", "PairingChannelOutOfRange(2)"},
           {"63, 'RQLA', '12345678', 300.0, 1", "PairingChannelOutOfRange(63)"},
           {"300, 'RQLA', '12345678', 300.0, 1", "Saved sensor channel is invalid."},
           {"-1, 'RQLA', '12345678', 300.0, 1", "Saved sensor channel is invalid."},
           {"16, 'Unknown', '12345678', 300.0, 1", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, '  ', '12345678', 300.0, 1", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', '12345678', 300.0, 0", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', '12345678', 300.0, 256", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', '12345678', 0.0, 1", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', '12345678', -5.0, 1", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', '00000000', 300.0, 1", "Saved sensor identity is incomplete; pair the sensor first."},
           {"16, 'RQLA', 'DEFAULT-0001', 300.0, 1",
            "Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work."}}) {
    exec("DELETE FROM sensors WHERE id = 'row'");
    exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('row', " +
         values + ", '2026-01-01T00:00:00.000Z')");
    EXPECT_EQ(link(receiver.slave_path(), "row").error(), expected) << values;
  }
  EXPECT_EQ(link(receiver.slave_path(), "gone").error(), "Saved sensor no longer exists.");
  EXPECT_TRUE(host_frames(receiver).empty());
  // Lower-case "unknown" is a model like any other; channels 3 and 62 are valid.
  for (const std::string_view values : {"3, 'unknown', '12345678', 300.0, 1", "62, 'RQLA', '12345678', 300.0, 255"}) {
    exec("DELETE FROM sensors WHERE id = 'row'");
    exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('row', " +
         std::string(values) + ", '2026-01-01T00:00:00.000Z')");
    EXPECT_TRUE(link(receiver.slave_path(), "row").has_value()) << values;
  }
}

// The command's answers to rows it refuses: a stored channel no PAIR could carry is the frame codec's refusal of it,
// as a PAIR on that channel is answered.
TEST_F(SensorLinkTest, TheCommandAnswersARefusedRowAsItsKind) {
  rfsim::Simulator& receiver = open_receiver();
  for (const auto& [values, code, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2, 'RQLA', '12345678', 300.0, 1", "device_invalid", "配對頻道必須介於 03 到 62。"},
           {"63, 'RQLA', '12345678', 300.0, 1", "device_invalid", "配對頻道必須介於 03 到 62。"},
           {"300, 'RQLA', '12345678', 300.0, 1", "device_unavailable", "裝置服務暫時無法使用。"},
           {"16, 'RQLA', 'DEFAULT-0001', 300.0, 1", "device_invalid",
            "目前感測器序號無效，請重新配對後再開始工作。"}}) {
    exec("DELETE FROM sensors WHERE id = 'row'");
    exec("INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('row', " +
         values + ", '2026-01-01T00:00:00.000Z')");
    const auto answer = reconnect(receiver.slave_path(), "row");
    ASSERT_FALSE(answer.has_value()) << values;
    EXPECT_EQ(answer.error()["code"], code) << values;
    EXPECT_EQ(answer.error()["message"], message) << values;
  }
  EXPECT_TRUE(host_frames(receiver).empty());
}

TEST_F(SensorLinkTest, NoLinkWhileWorkRunsOrWithoutTheReceiver) {
  EXPECT_EQ(link("/dev/pts/9999").error(), "請先連線 RF 接收器。");
  rfsim::Simulator& receiver = open_receiver();
  **state_->work.rf_work_context.lock() = work::RfWorkContext{.context_id = 4};
  EXPECT_EQ(link(receiver.slave_path()).error(), "請先結束工作階段並連線 RF 接收器，再切換感測器。");
  state_->work.rf_work_context.lock().value()->reset();
  state_->work.static_torque_automatic_session.lock().value()->active = true;
  EXPECT_EQ(link(receiver.slave_path()).error(), "請先結束工作階段並連線 RF 接收器，再切換感測器。");
  state_->work.static_torque_automatic_session.lock().value()->active = false;
  EXPECT_TRUE(host_frames(receiver).empty());
}

// A work start holding "RF START command" makes the LINK busy; a holder that failed and left the lock poisoned
// leaves the poisoned lock's kind under its name, never the busy one. Either way nothing is written and the answer
// hides the reason behind the fixed message.
TEST_F(SensorLinkTest, TheStartCommandLockRefusesTheLinkAsBusyWhileHeldAndAsPoisonedOnceBroken) {
  rfsim::Simulator& receiver = open_receiver();
  struct Refusal {
    rf::RfErrorKind kind;
    std::vector<std::string> values;
    std::string text;
  };
  const auto expect_refused = [&](const Refusal& expected) {
    const auto linked =
        receivers::reconnect_saved_sensor(state_->receivers, receiver.slave_path(), "saved-1", "01:02:03:04");
    ASSERT_FALSE(linked.has_value());
    const auto* failure = std::get_if<rf::RfFailure>(&linked.error().error);
    ASSERT_NE(failure, nullptr) << rf::rf_fault_text(linked.error());
    EXPECT_EQ(failure->kind, expected.kind);
    EXPECT_EQ(failure->values, expected.values);
    EXPECT_EQ(rf::rf_fault_text(linked.error()), expected.text);
    const auto answer = reconnect(receiver.slave_path());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["code"], "device_unavailable");
    EXPECT_EQ(answer.error()["message"], "裝置服務暫時無法使用。");
  };
  {
    // Held by another thread, as a work start holds it (trying a mutex this thread holds is not allowed).
    std::promise<void> taken;
    std::promise<void> release;
    std::thread start([&] {
      auto held = state_->work.rf_start_command.lock();
      taken.set_value();
      release.get_future().wait();
    });
    taken.get_future().wait();
    expect_refused({rf::RfErrorKind::LinkCommandBusy, {}, "RF command is busy; sensor LINK was not sent."});
    release.set_value();
    start.join();
  }
  kestrane::testing::poison(state_->work.rf_start_command);
  expect_refused({rf::RfErrorKind::LockPoisoned, {"RF START command"}, "RF START command lock was poisoned"});
  EXPECT_TRUE(host_frames(receiver).empty());
  EXPECT_EQ(current_sensor(), std::nullopt);
}

TEST_F(SensorLinkTest, ThePlainLinkCommandWritesOneFrameAndWaitsForNothing) {
  auto none = call("send_link_command", {{"sessionToken", token_}, {"hostId", "01:02:03:04"}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error()["code"], "device_not_connected");
  rfsim::Simulator& receiver = open_receiver();
  auto sent = call("send_link_command", {{"sessionToken", token_}, {"hostId", "01:02:03:04"}});
  ASSERT_TRUE(sent.has_value()) << sent.error().dump();
  EXPECT_EQ(sent->dump(), R"({"frame_hex":"07 04 01 02 03 04 F8 0D"})");
  EXPECT_TRUE(written(receiver, kLinkFrame));
  EXPECT_EQ(current_sensor(), std::nullopt);
  EXPECT_EQ(call("send_link_command", {{"sessionToken", token_}, {"hostId", "01:02:03"}}).error()["code"],
            "device_invalid");
}

}  // namespace
}  // namespace kestrane::app::testing
