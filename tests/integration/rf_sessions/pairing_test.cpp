// Pairing a tool through the dispatcher against simulated receivers: the PAIR command and its waiting, the
// completion on the drain thread (ACK and LINK on the wire, the sensors row, the events), its rejections and the
// pairing preview and reset commands.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sqlite3.h>

#include "db/connection.h"
#include "receivers/pairing.h"
#include "receivers/receiver_entry.h"
#include "receivers/sensor_link.h"
#include "receivers/session_threads.h"
#include "rf/ack_tracker.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "simulated_receivers_fixture.h"
#include "support/poison_lock.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAck = "02 02 01 00 FD 02";
constexpr std::string_view kLink = "07 04 01 02 03 04 F8 0D";
constexpr std::string_view kPairOn16 = "01 05 01 02 03 04 10 FE 1E";

// The family's kind of a failure; none for a database failure or a text.
std::optional<rf::RfErrorKind> kind_of(const rf::RfFault& fault) {
  const auto* failure = std::get_if<rf::RfFailure>(&fault.error);
  return failure == nullptr ? std::nullopt : std::optional<rf::RfErrorKind>(failure->kind);
}

class PairingTest : public SimulatedReceiversFixture {
 protected:
  CommandResult pair(std::uint8_t channel, std::string host_id = "01:02:03:04") {
    return call("send_pairing_command",
                {{"sessionToken", token_}, {"hostId", std::move(host_id)}, {"rfChannel", channel}});
  }
  // The pairing command on its own thread, for the cases that act while it waits.
  std::future<CommandResult> pair_later(std::uint8_t channel) {
    return std::async(std::launch::async, [this, channel] { return pair(channel); });
  }
  // The PAIR frames the receiver was written (an idle receiver also gets keepalive LINKs).
  static std::size_t pair_frames(const rfsim::Simulator& simulator) {
    std::size_t count = 0;
    for (const auto& frame : simulator.host_frames()) count += frame.kind == rfsim::HostFrameKind::Pair ? 1 : 0;
    return count;
  }
  static std::vector<std::string> host_frames(const rfsim::Simulator& simulator) {
    std::vector<std::string> frames;
    for (const auto& frame : simulator.host_frames()) frames.push_back(rf::format_frame_hex(frame.bytes));
    return frames;
  }
  std::string text(const std::string& sql) {
    auto database = state_->lock_database();
    auto value = db::query_optional_text(**database, sql);
    EXPECT_TRUE(value.has_value()) << sql;
    return value && value->has_value() ? **value : std::string("NULL");
  }
  std::optional<std::string> current_sensor() {
    return state_->receivers.serial_connection.lock().value()->current_sensor_id;
  }
  std::shared_ptr<receivers::RfReceiverEntry> entry(const std::string& port) {
    return state_->receivers.serial_connection.lock().value()->entries.at(port);
  }
  static std::string code_of(const CommandResult& result) {
    return result.has_value() ? std::string("ok") : result.error()["code"].get<std::string>();
  }
  // The completion's own notes of `kind`: an idle link's keepalive (after a second without data, which a loaded
  // machine may leave between two steps of a test) is noted under the same kind as the completion's LINK.
  std::vector<std::string> completion_details(std::string_view kind) {
    std::vector<std::string> details = details_of(kind);
    std::erase_if(details, [](const std::string& detail) { return detail.find("idle recovery") != std::string::npos; });
    return details;
  }
  // Returns once the completion of an answered pairing is over: it answers the command first and emits its events
  // after it let go of its locks, the TX LINK note last; the receiver reads the ACK and LINK on its own thread.
  void await_completion(const rfsim::Simulator& receiver) {
    EXPECT_TRUE(wait_until([&] { return !completion_details("tx_link_keepalive").empty(); }));
    EXPECT_TRUE(wait_until([&] {
      const auto frames = host_frames(receiver);
      const auto pair = std::find(frames.begin(), frames.end(), kPairOn16);
      return frames.end() - pair >= 3;
    }));
  }
  static nlohmann::json tool_info(std::string rql, int channel) {
    return {{"cmd", "tool_info"}, {"rql_id", std::move(rql)}, {"type", 1}, {"ability", 300}, {"channel", channel}};
  }
};

TEST_F(PairingTest, AnAnswerOnTheAskedChannelIsAcknowledgedStoredAndMadeCurrent) {
  rfsim::Simulator& receiver = open_receiver();
  auto answer = pair(16);
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"frame_hex", kPairOn16}}).dump());

  await_completion(receiver);
  const auto frames = host_frames(receiver);
  const auto pair_written = std::find(frames.begin(), frames.end(), kPairOn16);  // an idle keepalive may come first
  ASSERT_GE(frames.end() - pair_written, 3);
  EXPECT_EQ(std::vector<std::string>(pair_written, pair_written + 3),
            (std::vector<std::string>{std::string(kPairOn16), std::string(kAck), std::string(kLink)}));
  EXPECT_EQ(text("SELECT id || '|' || serial || '|' || channel FROM sensors WHERE id = 'sensor-0A1B2C3D'"),
            "sensor-0A1B2C3D|169552957|16");
  EXPECT_EQ(current_sensor(), "sensor-0A1B2C3D");
  EXPECT_EQ(details_of("pairing_channel_match"),
            std::vector<std::string>{"PAIRING_CHANNEL_MATCH expected=16 tool_info=16"});
  EXPECT_EQ(details_of("tx_ack"), std::vector<std::string>{"TX ACK 02 02 01 00 FD 02"});
  EXPECT_EQ(completion_details("tx_link_keepalive"),
            std::vector<std::string>{"TX LINK_KEEPALIVE 07 04 01 02 03 04 F8 0D"});
  EXPECT_EQ(sink_->payloads("kestrane://sensors-updated").size(), 1u);
  EXPECT_TRUE(details_of("tool_info_rejected").empty());
  // The completion's events come in one order: the channel note, the sensors update, then the two frames.
  std::vector<std::string> order;
  for (const auto& [name, payload] : sink_->events()) {
    if (name == "kestrane://sensors-updated") order.push_back(name);
    if (name != base::kDiagnosticEvent) continue;
    const auto entry = nlohmann::json::parse(payload);
    const std::string kind = entry["event_kind"].get<std::string>();
    if (entry["detail"].get<std::string>().find("idle recovery") != std::string::npos) continue;
    if (kind == "pairing_channel_match" || kind == "tx_ack" || kind == "tx_link_keepalive") order.push_back(kind);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"pairing_channel_match", "kestrane://sensors-updated", "tx_ack",
                                             "tx_link_keepalive"}));
  auto plc = state_->controller->plc_state.lock().value();
  ASSERT_TRUE(plc->sensor.has_value());
  EXPECT_EQ(plc->sensor->serial_number, 0x0A1B2C3Du);
}

TEST_F(PairingTest, ANewBindingStartsWithoutTheFormerToolsFaults) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 0x22}}).has_value());
  // The fault step publishes the flags before it emits its update: wait for the update itself.
  ASSERT_TRUE(wait_until([&] { return sink_->payloads("kestrane://tool-fault").size() == 1; }));
  EXPECT_EQ((*state_->controller->plc_state.lock())->tool_error_flags, 0x22);
  const std::size_t updates = 1;
  ASSERT_TRUE(pair(16).has_value());
  await_completion(receiver);
  ASSERT_EQ(sink_->payloads("kestrane://tool-fault").size(), updates + 1);
  const auto cleared = nlohmann::json::parse(sink_->payloads("kestrane://tool-fault").back());
  EXPECT_TRUE(cleared["activated"].empty());
  EXPECT_EQ(cleared["cleared"].size(), 2u);
  EXPECT_TRUE(cleared["active"].empty());
  EXPECT_EQ((*state_->controller->plc_state.lock())->tool_error_flags, 0);
  // The update comes between the channel note and the sensors update.
  std::vector<std::string> order;
  for (const auto& [name, payload] : sink_->events()) {
    if (name == "kestrane://tool-fault" || name == "kestrane://sensors-updated") order.push_back(name);
    if (name == base::kDiagnosticEvent && nlohmann::json::parse(payload)["event_kind"] == "pairing_channel_match") {
      order.push_back("pairing_channel_match");
    }
  }
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"pairing_channel_match", "kestrane://tool-fault", "kestrane://sensors-updated"}));
}

TEST_F(PairingTest, AnAnswerOnAnotherChannelIsRejectedAndTheCommandWaitsForItsDeadline) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver
                  .apply(nlohmann::json{
                      {"cmd", "pair_reply"}, {"rql_id", "11223344"}, {"type", 1}, {"ability", 300}, {"channel", 17}})
                  .has_value());
  const auto started = std::chrono::steady_clock::now();
  auto answer = pair(16);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code_of(answer), "device_timeout");
  // The pairing window is a second from the arming, inside the call. It ends the wait, not some later clean-up:
  // the upper bound leaves a loaded machine ample room.
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(details_of("pairing_channel_mismatch"),
            std::vector<std::string>{"PAIRING_CHANNEL_MISMATCH expected=16 tool_info=17"});
  EXPECT_EQ(details_of("tool_info_rejected"),
            std::vector<std::string>{"PAIRING_CHANNEL_MISMATCH expected=Some(16) tool_info=17"});
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM sensors WHERE id = 'sensor-11223344'"), "0");
  EXPECT_EQ(current_sensor(), std::nullopt);
}

TEST_F(PairingTest, SilenceTimesOutAndALateAnswerIsRejected) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  EXPECT_EQ(code_of(pair(16)), "device_timeout");
  ASSERT_TRUE(receiver.apply(tool_info("0A1B2C3D", 16)).has_value());
  EXPECT_TRUE(wait_until([&] { return diagnostics_of("tool_info_rejected") == 1; }));
  EXPECT_EQ(details_of("tool_info_rejected"),
            std::vector<std::string>{"RF pairing response timeout or request failed; ignoring late ToolInfo."});
  EXPECT_EQ(current_sensor(), std::nullopt);
}

TEST_F(PairingTest, ASecondPairingOrAProbeOfTheReceiverIsRefusedAtOnce) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto first = pair_later(16);
  ASSERT_TRUE(wait_until([&] { return entry(receiver.slave_path())->ack_tracker && pair_frames(receiver) == 1; }));
  auto second = pair(20);
  EXPECT_EQ(code_of(second), "device_unavailable");
  const auto pending = receivers::send_pairing_command(state_->receivers, "01:02:03:04", 20);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(kind_of(pending.error()), rf::RfErrorKind::PairingPending);
  EXPECT_EQ(rf::rf_fault_text(pending.error()), "RF PAIR is already pending.");
  EXPECT_EQ(code_of(first.get()), "device_timeout");
  EXPECT_EQ(pair_frames(receiver), 1u);  // the second wrote nothing

  // A LINK probe holds the receiver: refused without writing.
  auto probe = entry(receiver.slave_path())->ack_tracker->lock_rf_probe();
  ASSERT_TRUE(probe.has_value() && probe->has_value());
  EXPECT_EQ(code_of(pair(16)), "device_unavailable");
  const auto held = receivers::send_pairing_command(state_->receivers, "01:02:03:04", 16);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(kind_of(held.error()), rf::RfErrorKind::LinkProbePending);
  EXPECT_EQ(rf::rf_fault_text(held.error()), "RF LINK probe is already pending.");
  EXPECT_EQ(pair_frames(receiver), 1u);
}

TEST_F(PairingTest, TheReceiverGoingAwayWhileTheCommandWaitsCancelsIt) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto waiting = pair_later(16);
  ASSERT_TRUE(wait_until([&] { return host_frames(receiver).size() == 1; }));
  ASSERT_TRUE(receiver.unplug().has_value());
  const auto answer = waiting.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error()["code"], "device_unavailable") << answer.error().dump();
}

TEST_F(PairingTest, AWriteThatOutlastsTheDeadlineEndsTheCommandAndLeavesTheRequestSpent) {
  // The clock of the command's own thread jumps two seconds after its first reading (the arming); every other
  // thread reads the real clock.
  // Shared with the clock, which the session threads keep calling until the tear-down has stopped them.
  struct CommandClock {
    std::atomic<std::thread::id> thread{};
    std::atomic<int> readings{0};
  };
  const auto clock = std::make_shared<CommandClock>();
  state_->receivers.monotonic_now = [clock] {
    const auto now = std::chrono::steady_clock::now();
    if (std::this_thread::get_id() != clock->thread.load()) return now;
    return clock->readings.fetch_add(1) == 0 ? now : now + 2s;
  };
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto answer = std::async(std::launch::async, [&] {
                  clock->thread = std::this_thread::get_id();
                  return receivers::send_pairing_command(state_->receivers, "01:02:03:04", 16);
                }).get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(rf::rf_fault_text(answer.error()), "RF pairing response timeout during PAIR write.");
  EXPECT_EQ(kind_of(answer.error()), rf::RfErrorKind::PairWriteTimedOut);
  EXPECT_EQ(rf::map_rf_fault(answer.error()).code(), "device_timeout");
  EXPECT_TRUE(receiver.wait_for_host_frames(1, kEventDeadline));
  EXPECT_EQ(host_frames(receiver), std::vector<std::string>{std::string(kPairOn16)});
  auto registry = state_->receivers.serial_connection.lock().value();
  const receivers::PendingPairingRequest& request = registry->entries.at(receiver.slave_path())->pairing;
  EXPECT_FALSE(request.awaiting);
  EXPECT_TRUE(request.deadline.has_value());
  EXPECT_FALSE(request.waiter.has_value());
}

TEST_F(PairingTest, TheDeadlinePassingInsideTheCompletionRejectsTheAnswerAndStoresNothing) {
  // The drain thread's clock jumps two seconds at its `jump_at`-th reading inside a database transaction: the
  // completion reads it after the transaction starts, after the ACK, after the LINK and after the upsert. The
  // expiry answers the waiting command with the timeout; the rejection names the step.
  struct Clock {
    sqlite3* database = nullptr;
    std::atomic<int> jump_at{0};
    std::atomic<int> readings{0};
  };
  auto clock = std::make_shared<Clock>();
  clock->database = (*state_->lock_database())->handle();
  state_->receivers.monotonic_now = [clock] {
    const auto now = std::chrono::steady_clock::now();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) != receivers::kDrainThreadName || sqlite3_get_autocommit(clock->database) != 0)
      return now;
    return clock->readings.fetch_add(1) + 1 >= clock->jump_at.load() ? now + 2s : now;
  };
  rfsim::Simulator& receiver = open_receiver();
  const struct {
    int jump_at;
    std::string text;
    std::vector<std::string> frames;
  } cases[] = {
      {1, "RF pairing response timeout; completion was not sent.", {std::string(kPairOn16)}},
      {2, "RF pairing response timeout during completion ACK.", {std::string(kPairOn16), std::string(kAck)}},
      {3,
       "RF pairing response timeout; completion was not persisted.",
       {std::string(kPairOn16), std::string(kAck), std::string(kLink)}},
      {4,
       "RF pairing response timeout; persistence was rolled back.",
       {std::string(kPairOn16), std::string(kAck), std::string(kLink)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clock->readings = 0;
    clock->jump_at = c.jump_at;
    const std::size_t before = receiver.host_frames().size();
    const std::size_t rejected = diagnostics_of("tool_info_rejected");
    auto answer = receivers::send_pairing_command(state_->receivers, "01:02:03:04", 16);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(rf::rf_fault_text(answer.error()),
              "RF pairing response timeout.");  // the expiry answered the waiter; the reason is shown
    ASSERT_TRUE(wait_until([&] { return diagnostics_of("tool_info_rejected") == rejected + 1; }));
    EXPECT_EQ(details_of("tool_info_rejected").back(), c.text);
    // The simulator logs what it read on its own thread, a little after the drain thread wrote it.
    EXPECT_TRUE(wait_until([&] { return host_frames(receiver).size() >= before + c.frames.size(); }));
    const auto frames = host_frames(receiver);
    EXPECT_EQ(std::vector<std::string>(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end()), c.frames);
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM sensors WHERE id = 'sensor-0A1B2C3D'"), "0");
    EXPECT_EQ(current_sensor(), std::nullopt);
  }
  clock->jump_at = 1000;
}

TEST_F(PairingTest, TheRegistryEntryDroppedWhileTheCommandWaitsCancelsItWithItsOwnText) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto waiting = std::async(std::launch::async,
                            [this] { return receivers::send_pairing_command(state_->receivers, "01:02:03:04", 16); });
  ASSERT_TRUE(wait_until([&] { return entry(receiver.slave_path())->pairing.awaiting; }));
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<receivers::SessionThread> drain;
  {
    auto registry = state_->receivers.serial_connection.lock().value();
    const auto& dropped = registry->entries.at(receiver.slave_path());
    deadline = dropped->pairing.deadline;
    drain = dropped->drain;
    registry->entries.erase(receiver.slave_path());
  }
  const auto answer = waiting.get();
  // The session's drain thread finds its entry gone and ends; it must have ended before the fixture's state goes.
  ASSERT_NE(drain, nullptr);
  drain->join_unless_self();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(rf::rf_fault_text(answer.error()), "RF pairing request was canceled.");
  EXPECT_EQ(kind_of(answer.error()), rf::RfErrorKind::PairingCancelled);
  EXPECT_EQ(rf::map_rf_fault(answer.error()).code(), "device_unavailable");
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LT(std::chrono::steady_clock::now(), *deadline);  // at once, not at the request's own deadline
}

TEST_F(PairingTest, UnaskedToolInfoIsAcceptedWithACurrentSensorAndRefusedDuringBackgroundSampling) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(pair(16).has_value());
  await_completion(receiver);
  const std::size_t written = host_frames(receiver).size();
  ASSERT_TRUE(receiver.apply(tool_info("11223344", 20)).has_value());
  ASSERT_TRUE(wait_until([&] { return current_sensor() == "sensor-11223344"; }));
  EXPECT_EQ(text("SELECT serial FROM sensors WHERE id = 'sensor-11223344'"), "287454020");
  EXPECT_EQ(host_frames(receiver).size(), written);  // no ACK, no LINK for an unasked answer
  EXPECT_EQ(diagnostics_of("tx_ack"), 1u);

  // Without a current sensor, a streaming tool may not bind a new one.
  state_->receivers.serial_connection.lock().value()->current_sensor_id.reset();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "sampling"}, {"on", true}}).has_value());
  ASSERT_TRUE(wait_until([&] { return entry(receiver.slave_path())->ack_tracker->is_work_active().value(); }));
  ASSERT_TRUE(receiver.apply(tool_info("55667788", 30)).has_value());
  EXPECT_TRUE(wait_until([&] { return diagnostics_of("tool_info_rejected") == 1; }));
  EXPECT_EQ(details_of("tool_info_rejected"),
            std::vector<std::string>{"Background sampling must stop before accepting a new sensor binding."});
  EXPECT_EQ(current_sensor(), std::nullopt);
}

TEST_F(PairingTest, AToolInfoWhileDisconnectedIsIgnored) {
  rfsim::Simulator& receiver = open_receiver();
  **state_->receivers.rf_connection_state.lock() = false;
  ASSERT_TRUE(receiver.apply(tool_info("0A1B2C3D", 16)).has_value());
  EXPECT_TRUE(wait_until([&] { return diagnostics_of("tool_info_rejected") == 1; }));
  EXPECT_EQ(details_of("tool_info_rejected"),
            std::vector<std::string>{"RF connection is disconnected; ignoring ToolInfo."});
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM sensors WHERE id = 'sensor-0A1B2C3D'"), "0");
}

TEST_F(PairingTest, ChannelsAndHostIdsAreCheckedBeforeAnyReceiverIsNeeded) {
  // No receiver is open: the argument checks come first.
  for (const auto& [channel, host, code] :
       std::vector<std::tuple<int, std::string, std::string>>{{2, "01:02:03:04", "device_invalid"},
                                                              {63, "01:02:03:04", "device_invalid"},
                                                              {16, "01-02-03-04", "device_invalid"},
                                                              {3, "01:02:03:04", "device_not_connected"},
                                                              {62, "01:02:03:04", "device_not_connected"}}) {
    EXPECT_EQ(code_of(pair(static_cast<std::uint8_t>(channel), host)), code) << channel << " " << host;
  }
  auto too_big =
      call("send_pairing_command", {{"sessionToken", token_}, {"hostId", "01:02:03:04"}, {"rfChannel", 256}});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().is_string()) << too_big.error().dump();  // refused by the argument reading
}

TEST_F(PairingTest, PreviewNeedsNoSessionAndReadsFourBytes) {
  auto preview = call("build_pairing_preview", {{"hostId", {1, 2, 3, 4}}, {"channel", 16}});
  ASSERT_TRUE(preview.has_value()) << preview.error().dump();
  EXPECT_EQ(preview->dump(), R"({"channel":16,"hex":"01 05 01 02 03 04 10 FE 1E"})");
  EXPECT_EQ(call("build_pairing_preview", {{"hostId", {1, 2, 3, 4}}, {"channel", 63}}).error()["code"],
            "device_invalid");
  for (const auto& [host_id, refusal] : std::vector<std::pair<base::Json, std::string>>{
           {"01:02:03:04", R"(invalid type: string "01:02:03:04", expected an array of length 4)"},
           {{1, 2, 3}, "invalid length 3, expected an array of length 4"},
           {{1, 2, 3, 4, 5}, "invalid length 5, expected fewer elements in array"},
           {{1, 2, 3, 256}, "invalid value: integer `256`, expected u8"},
           {{1, 2, 3, 1.5}, "invalid type: floating point `1.5`, expected u8"}}) {
    auto refused = call("build_pairing_preview", {{"hostId", host_id}, {"channel", 16}});
    ASSERT_FALSE(refused.has_value()) << host_id.dump();
    EXPECT_EQ(refused.error(), "invalid args `hostId` for command `build_pairing_preview`: " + refusal);
  }
}

TEST_F(PairingTest, ThePairingAndLinkCommandsNeedTheirOwnCapabilities) {
  // Runs work, may not edit live targets; and edits live targets, may not run work.
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", base::Json::object());
  const std::string editor = sign_in_new_user(token_, "editor", "[B]", base::Json{{"run_work", false}});
  // No receiver is open: a command past its session check fails for the missing receiver.
  const auto run = [&](const std::string& token, const char* name) {
    return code_of(call(name, {{"sessionToken", token},
                               {"hostId", "01:02:03:04"},
                               {"rfChannel", 16},
                               {"portName", "/dev/pts/9999"},
                               {"sensorId", "saved-1"}}));
  };
  for (const auto& [name, as_viewer, as_editor] : std::vector<std::tuple<const char*, std::string, std::string>>{
           {"send_pairing_command", "forbidden", "device_not_connected"},
           {"clear_rf_pairing_state", "ok", "forbidden"},
           {"send_link_command", "device_not_connected", "forbidden"},
           {"reconnect_saved_sensor", "device_not_connected", "forbidden"}}) {
    EXPECT_EQ(run(viewer, name), as_viewer) << name;
    EXPECT_EQ(run(editor, name), as_editor) << name;
  }
}

// Without an active receiver, or with its entry gone, each command answers its own refusal; nothing is written.
TEST_F(PairingTest, AMissingOrGoneReceiverIsEachCommandsOwnRefusal) {
  struct Refusal {
    const char* command;
    bool entry_gone;  // a port is active but not registered
    std::string message;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {"send_pairing_command", false, "請先連線 RF 接收器，再送出配對。"},
           {"send_link_command", false, "請先連線 RF 接收器，再送出 LINK。"},
           {"reconnect_saved_sensor", false, "請先連線 RF 接收器。"},
           {"send_pairing_command", true, "作用中的 RF 接收器連線已不存在。"},
           {"send_link_command", true, "作用中的 RF 接收器連線已不存在。"},
           {"reconnect_saved_sensor", true, "請先連線 RF 接收器。"},
       }) {
    auto registry = state_->receivers.serial_connection.lock();
    ASSERT_TRUE(registry.has_value());
    if (c.entry_gone) {
      (*registry)->active_port = "/dev/pts/9999";
    } else {
      (*registry)->active_port.reset();
    }
    registry->unlock();
    const auto answer = call(c.command, {{"sessionToken", token_},
                                         {"hostId", "01:02:03:04"},
                                         {"rfChannel", 16},
                                         {"portName", "/dev/pts/9999"},
                                         {"sensorId", "saved-1"}});
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error()["code"], "device_not_connected") << c.command << " " << c.entry_gone;
    EXPECT_EQ(answer.error()["message"], c.message) << c.command << " " << c.entry_gone;
  }
  (*state_->receivers.serial_connection.lock())->active_port.reset();
}

TEST_F(PairingTest, APoisonedRegistryIsReportedUnderEachCommandsOwnName) {
  try {
    auto guard = state_->receivers.serial_connection.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(rf::rf_fault_text(receivers::send_pairing_command(state_->receivers, "01:02:03:04", 16).error()),
            "Serial connection lock was poisoned");
  EXPECT_EQ(rf::rf_fault_text(receivers::send_link_command(state_->receivers, "01:02:03:04").error()),
            "Serial connection lock was poisoned");
  EXPECT_EQ(
      rf::rf_fault_text(
          receivers::reconnect_saved_sensor(state_->receivers, "/dev/pts/9999", "saved-1", "01:02:03:04").error()),
      "RF receiver state lock was poisoned");
  // The answers hide the lock behind the fixed message.
  for (const char* command : {"send_pairing_command", "send_link_command", "reconnect_saved_sensor"}) {
    const auto answer = call(command, {{"sessionToken", token_},
                                       {"hostId", "01:02:03:04"},
                                       {"rfChannel", 16},
                                       {"portName", "/dev/pts/9999"},
                                       {"sensorId", "saved-1"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error()["code"], "device_unavailable") << command;
    EXPECT_EQ(answer.error()["message"], "裝置服務暫時無法使用。") << command;
  }
  state_.reset();  // no receiver was opened: nothing for the shutdown to join, and it could not take the registry
}

TEST_F(PairingTest, ClearingThePairingStateDisconnectsLogicallyAndLeavesAnArmedRequestArmed) {
  rfsim::Simulator& receiver = open_receiver();
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  auto waiting = pair_later(16);
  ASSERT_TRUE(wait_until([&] { return host_frames(receiver).size() == 1; }));
  const std::size_t statuses = sink_->payloads("kestrane://rf-connection-status").size();
  auto cleared = call("clear_rf_pairing_state", {{"sessionToken", token_}});
  ASSERT_TRUE(cleared.has_value()) << cleared.error().dump();
  EXPECT_EQ(cleared->dump(), "null");
  EXPECT_FALSE(state_->is_rf_connected());
  EXPECT_TRUE(entry(receiver.slave_path())->pairing.awaiting);
  EXPECT_EQ(sink_->payloads("kestrane://rf-connection-status").size(), statuses);  // no status event
  EXPECT_EQ(code_of(waiting.get()), "device_timeout");
}

// Clearing the pairing state with one of the locks of its logical disconnect poisoned: the reset stops there, and
// the answer hides the lock, whose name the failure carries, behind the fixed message. No receiver is open, so the
// state can go without the shutdown, which could not take the lock either.
struct PoisonedClear {
  std::string name;  // the lock's, as the failure reports it
  std::function<void(AppState&)> poison;
};

class ClearingWithAPoisonedLockTest : public PairingTest, public ::testing::WithParamInterface<PoisonedClear> {};

TEST_P(ClearingWithAPoisonedLockTest, AnswersThePoisonedLockUnderItsName) {
  GetParam().poison(*state_);
  const auto cleared = receivers::clear_rf_pairing_state(state_->receivers);
  ASSERT_FALSE(cleared.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&cleared.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::LockPoisoned);
  EXPECT_EQ(failure->values, std::vector<std::string>{GetParam().name});
  EXPECT_EQ(rf::rf_fault_text(cleared.error()), GetParam().name + " lock was poisoned");
  const auto answer = call("clear_rf_pairing_state", {{"sessionToken", token_}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error()["code"], "device_unavailable");
  EXPECT_EQ(answer.error()["message"], "裝置服務暫時無法使用。");
  state_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    EachLockOfTheReset, ClearingWithAPoisonedLockTest,
    ::testing::Values(
        PoisonedClear{"RF sample processing",
                      [](AppState& state) { kestrane::testing::poison(state.work.rf_sample_processing); }},
        PoisonedClear{"Serial connection",
                      [](AppState& state) { kestrane::testing::poison(state.receivers.serial_connection); }},
        PoisonedClear{"RF connection state",
                      [](AppState& state) { kestrane::testing::poison(state.receivers.rf_connection_state); }},
        PoisonedClear{"Latest torque sample",
                      [](AppState& state) { kestrane::testing::poison(state.work.latest_torque_sample); }},
        PoisonedClear{"Static torque automatic session",
                      [](AppState& state) { kestrane::testing::poison(state.work.static_torque_automatic_session); }}),
    [](const ::testing::TestParamInfo<PoisonedClear>& info) {
      std::string name = info.param.name;
      std::erase(name, ' ');
      return name;
    });

}  // namespace
}  // namespace kestrane::app::testing
