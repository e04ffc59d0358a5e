// The drain loop's work on a real link: simulated receivers on pseudo-terminals opened through the dispatcher, so
// the reader's rate reports and idle refresh, the keepalive LINK, the standby relabelling, the tool-fault step, the
// sample pass and the end of a session whose device is unplugged run as in the program.

#include <chrono>
#include <regex>

#include "receivers/receiver_entry.h"
#include "simulated_receivers_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// Compared as text with what format_frame_hex returns, so the uppercase digits and single spaces
// matter as much as the bytes.
constexpr std::string_view kKeepaliveLink = "07 04 01 02 03 04 F8 0D";

class LiveLinkTest : public SimulatedReceiversFixture {
 protected:
  // Counts from the simulator's own log of what the host wrote, not from the program's
  // diagnostics, so a test can set one against the other. A LINK frame with different bytes is not
  // counted.
  static std::size_t keepalives(const rfsim::Simulator& simulator) {
    std::size_t count = 0;
    for (const auto& frame : simulator.host_frames()) {
      if (frame.kind == rfsim::HostFrameKind::Link && rf::format_frame_hex(frame.bytes) == kKeepaliveLink) ++count;
    }
    return count;
  }
};

TEST_F(LiveLinkTest, IdleReceiversGetTheKeepaliveLinkAndOnlyTheActiveOneReportsIt) {
  rfsim::Simulator& standby = open_receiver();
  rfsim::Simulator& active = open_receiver();
  // Both links must have had a keepalive before the diagnostics are compared; otherwise the
  // standby's silence would prove nothing.
  ASSERT_TRUE(wait_until([&] { return keepalives(active) >= 1 && keepalives(standby) >= 1; }));
  EXPECT_TRUE(sink_->wait_for(base::kDiagnosticEvent,
                              R"({"level":"info","event_kind":"tx_link_keepalive","detail":"TX LINK_KEEPALIVE idle )"
                              R"(recovery 07 04 01 02 03 04 F8 0D"})"));
  // Every keepalive the pages hear of went to the active receiver.
  EXPECT_LE(diagnostics_of("tx_link_keepalive"), keepalives(active));
  for (const auto& payload : sink_->payloads(base::kDiagnosticEvent)) {
    EXPECT_EQ(payload.find("TX LINK_KEEPALIVE idle recovery failed"), std::string::npos) << payload;
  }
}

TEST_F(LiveLinkTest, NoKeepaliveWhileAPairingAwaitsItsAnswer) {
  rfsim::Simulator& active = open_receiver();
  {
    // The guard ends with this block. The session takes entries out of this registry itself, so
    // holding the lock through the wait below could stall what the test waits for.
    auto registry = state_->receivers.serial_connection.lock().value();
    receivers::RfReceiverEntry& entry = *registry->entries.at(active.slave_path());
    // Armed by hand: no PAIR frame goes out, so the simulator has nothing to answer, and the
    // deadline an hour ahead cannot expire during the test. The request stays pending throughout.
    entry.pairing.awaiting = true;
    entry.pairing.deadline = std::chrono::steady_clock::now() + 1h;
  }
  // Two idle refreshes pass (one per idle second): the refresh is reported, no LINK goes out.
  ASSERT_TRUE(wait_until([&] { return diagnostics_of("control_line_refresh") >= 2; }));
  EXPECT_EQ(keepalives(active), 0u);
  EXPECT_EQ(diagnostics_of("tx_link_keepalive"), 0u);
}

TEST_F(LiveLinkTest, AToolErrorOfTheActiveReceiverIsReportedAndPublishedToTheController) {
  rfsim::Simulator& active = open_receiver();
  // 0x22 has two bits set, 0x20 and 0x02, and the update lists two faults. Nothing was active
  // before, so "activated" and "active" hold the same pair and "cleared" is empty.
  ASSERT_TRUE(active.apply(nlohmann::json{{"cmd", "tool_error"}, {"status", 0x22}}).has_value());
  EXPECT_TRUE(sink_->wait_for(
      "kestrane://tool-fault",
      R"({"activated":[{"code":"torque_overload","message":"扭矩過載 - 自動斷電保護","severity":"error","stops_work":true,)"
      R"("persist_history":true},{"code":"accelerometer_damage","message":"硬體毀損 - 請返廠檢修","severity":"error",)"
      R"("stops_work":true,"persist_history":true}],"cleared":[],"active":[{"code":"torque_overload","message":)"
      R"("扭矩過載 - 自動斷電保護","severity":"error","stops_work":true,"persist_history":true},{"code":)"
      R"("accelerometer_damage","message":"硬體毀損 - 請返廠檢修","severity":"error","stops_work":true,)"
      R"("persist_history":true}],"requires_stop":true,"should_stop_now":true})"));
  // Read without polling because the flags are published before the update is emitted.
  EXPECT_EQ((*state_->controller->plc_state.lock())->tool_error_flags, 0x22);
}

TEST_F(LiveLinkTest, RateReportsCountTheStreamedSamples) {
  rfsim::Simulator& active = open_receiver();
  // The rate is set before the stream starts, so every streamed window runs at 200 samples per
  // second.
  ASSERT_TRUE(active.apply(nlohmann::json{{"cmd", "rate"}, {"samples_per_s", 200}}).has_value());
  ASSERT_TRUE(active.apply(nlohmann::json{{"cmd", "sampling"}, {"on", true}}).has_value());
  // A window that saw samples from its start to its end: the second report after the stream began.
  const std::regex counted(R"(RX_RATE bytes/s=\d+ frames_ok/s=[\d.]+ torque_samples/s=[\d.]+ nonzero_torque/s=[\d.]+ )"
                           R"(frames_err/s=0\.0（視窗 \d+ms，bytes=\d+ frames_ok=(\d+) torque_samples=(\d+) )"
                           R"(nonzero_torque=\d+ frames_err=0）)");
  std::smatch match;
  // Group 2 is torque_samples; 100 of them are about half a second of streaming at this rate. A
  // window that caught only 40 is passed over and a later report is tried. The groups point into
  // the strings of `reports`, so they are read inside the predicate.
  ASSERT_TRUE(wait_until([&] {
    const auto reports = details_of("rx_rate");
    return std::any_of(reports.begin(), reports.end(), [&](const std::string& report) {
      return std::regex_match(report, match, counted) && std::stoi(match[2].str()) >= 100;
    });
  }));
}

TEST_F(LiveLinkTest, AStandbyReceiversFramesAreRelabelledAndUnpluggingItOnlyRemovesIt) {
  rfsim::Simulator& standby = open_receiver();
  rfsim::Simulator& active = open_receiver();
  // Copied while the device is still plugged in: it is the registry key looked up after the
  // unplug.
  const std::string standby_port = standby.slave_path();
  ASSERT_TRUE(standby.apply(nlohmann::json{{"cmd", "signal"}, {"percent", 85}}).has_value());
  EXPECT_TRUE(
      sink_->wait_for(base::kDiagnosticEvent,
                      nlohmann::ordered_json{{"level", "info"},
                                             {"event_kind", "standby_receiver"},
                                             {"detail", "STANDBY " + standby_port + " signal Signal percent=85"}}
                          .dump()));
  ASSERT_TRUE(standby.unplug().has_value());
  // The session removes its entry on its own thread, hence the polling. The registry guard is a
  // temporary, released after each check so that the removal can get the lock.
  ASSERT_TRUE(
      wait_until([&] { return !state_->receivers.serial_connection.lock().value()->entries.contains(standby_port); }));
  EXPECT_TRUE(sink_->payloads("kestrane://rf-connection-status").size() == 2u);  // the two opens only
  // The active receiver is still open, so losing the standby must leave the connection flag set.
  EXPECT_TRUE(state_->is_rf_connected());

  const std::string active_port = active.slave_path();
  ASSERT_TRUE(active.unplug().has_value());
  // ordered_json keeps the keys as written here; plain json would sort them, putting baud_rate
  // first, and the dumped text would differ.
  EXPECT_TRUE(
      sink_->wait_for("kestrane://rf-connection-status", nlohmann::ordered_json{{"status", "disconnected"},
                                                                                {"port_name", active_port},
                                                                                {"baud_rate", nullptr},
                                                                                {"reason", "reader disconnected"}}
                                                             .dump()));
  // Neither check polls: the flag and the registry must already be updated when the disconnected
  // status arrives.
  EXPECT_FALSE(state_->is_rf_connected());
  EXPECT_TRUE(state_->receivers.serial_connection.lock().value()->entries.empty());
}

}  // namespace
}  // namespace kestrane::app::testing
