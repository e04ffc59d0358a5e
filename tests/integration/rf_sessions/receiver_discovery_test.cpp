// The receiver discovery commands (auto-detect, the connectable-receiver listing and the activation) through the
// real dispatcher, signed in as the seeded administrator, against simulated receivers on pseudo-terminals that a
// fixed port lister presents as receiver dongles. Events go to a recording sink.

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "receivers/connection_status.h"
#include "receivers/receiver_discovery.h"
#include "receivers/receiver_entry.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "serial/port_list.h"
#include "simulated_receivers_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Tests read this event's payloads in two ways: the text of the last one shows which port became
// active, and an unchanged count shows that a command activated nothing.
constexpr std::string_view kStatusEvent = "kestrane://rf-connection-status";
constexpr std::string_view kHostId = "01:02:03:04";
// The four bytes in the middle are those of kHostId, and the direct probes pass the same ID as {1,
// 2, 3, 4}. Changing the host ID in one place means changing it in all of them.
constexpr std::string_view kLinkHex = "07 04 01 02 03 04 F8 0D";
// Compared with the dumped reply as text, so the order and spelling of the keys count as well as
// their values.
constexpr std::string_view kUnavailable =
    R"({"code":"device_unavailable","message":"裝置服務暫時無法使用。","retryable":true})";

// Built with the application's own serializer, so a comparison checks which port and speed are
// reported and not the layout of the JSON.
std::string connected(const std::string& port, std::uint32_t baud) {
  return receivers::rf_connection_status_json(receivers::connected_status(port, baud)).dump();
}
// The reply expected for one receiver. The default speed fits the ports that a scan opens itself;
// a port the test opened at another speed, such as 9600, must be named with that speed.
std::string candidate(const std::string& port, std::uint32_t baud = 115200) {
  return receivers::serialize_rf_dongle_candidate({port, baud, std::string(kLinkHex)}).dump();
}
// Both USB IDs matter: a "usb" port with other IDs, such as 0x0403/0x6001 in the scan test, is
// skipped just like a PCI port.
serial::SerialPortInfo dongle(const std::string& name) {
  return {name, "usb", receivers::kRfReceiverVendorId, receivers::kRfReceiverProductId};
}

class ReceiverDiscoveryTest : public SimulatedReceiversFixture {
 protected:
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    // Replaces the lister before the test body runs, so a test sees no ports except those it lists
    // itself.
    ports({});
  }

  // Hides the base's function of the same name, which is why the call below is qualified. Silence
  // is part of the start options, so the caller needs no separate apply() before it probes.
  rfsim::Simulator& simulator(bool silent = false) {
    rfsim::Options options;
    if (silent) options.script = {rfsim::cmd::Silence{true}};
    return SimulatedReceiversFixture::simulator(std::move(options));
  }
  // May be called again in the middle of a test to mimic a receiver being plugged in. The order of
  // the list matters, since the scan tries the candidates in that order.
  void ports(std::vector<serial::SerialPortInfo> listed) {
    state_->receivers.port_lister = std::make_shared<serial::FixedPortLister>(std::move(listed));
  }

  // Sends lastSuccessfulPort as an explicit null by default. Tests for a request without that key
  // build the call themselves.
  CommandResult auto_detect(base::Json last_port = nullptr) {
    return call("auto_detect_rf_dongle",
                {{"sessionToken", token_}, {"hostId", kHostId}, {"lastSuccessfulPort", std::move(last_port)}});
  }
  CommandResult list(base::Json last_port = nullptr) {
    return call("list_connectable_rf_dongles",
                {{"sessionToken", token_}, {"hostId", kHostId}, {"lastSuccessfulPort", std::move(last_port)}});
  }
  // The host ID is a parameter so that a test can send one in a form the command refuses.
  CommandResult activate(const std::string& port, std::string_view host_id = kHostId) {
    return call("activate_rf_dongle", {{"sessionToken", token_}, {"portName", port}, {"hostId", host_id}});
  }
  // Opening registers the port and makes it the active one, which turns a port opened before it
  // into a standby. The registry keeps the speed given here, and later replies report it.
  CommandResult open(const std::string& port, std::uint32_t baud = 115200) {
    return call("open_serial_port", {{"sessionToken", token_}, {"portName", port}, {"baudRate", baud}});
  }

  // The discovery diagnostics emitted since the last call, as "kind|detail"; the reader's and the drain loop's own
  // lines (rates, line refreshes, standby frames) are left out.
  Names discovery_lines() {
    Names lines;
    const auto payloads = sink_->payloads(base::kDiagnosticEvent);
    for (std::size_t i = seen_; i < payloads.size(); ++i) {
      const auto entry = nlohmann::json::parse(payloads[i]);
      const std::string kind = entry.at("event_kind");
      if (kind.starts_with("auto_detect") || kind == "tx_link" || kind == "rf_receiver_activated") {
        lines.push_back(kind + "|" + entry.at("detail").get<std::string>());
      }
    }
    // Set from the snapshot taken above and not from a fresh read, so an event that arrives during
    // the loop is picked up by the next call. A bare discovery_lines() therefore serves to discard
    // what came before.
    seen_ = payloads.size();
    return lines;
  }

  // Registered ports by name, with whether each is the active one.
  std::vector<std::pair<std::string, bool>> registered() {
    std::vector<std::pair<std::string, bool>> rows;
    // The guard is held until the function returns, so the names and the active port belong to one
    // moment. Rows come in the registry's own order; tests with several ports sort or count them.
    auto registry = state_->receivers.serial_connection.lock().value();
    for (const auto& [name, entry] : registry->entries) rows.emplace_back(name, registry->active_port == name);
    return rows;
  }

  // Counts what the simulated receiver was sent, which is independent of the diagnostics: zero
  // means the port was never probed.
  static std::size_t link_frames(const rfsim::Simulator& sim) {
    return std::ranges::count(sim.host_frames(), rfsim::HostFrameKind::Link, &rfsim::HostFrameRecord::kind);
  }

  // An index into all diagnostic payloads, including the kinds that discovery_lines() leaves out.
  std::size_t seen_ = 0;
};

// The probe of one unopened port, called directly.
class ReceiverProbeTest : public ReceiverDiscoveryTest {
 protected:
  // A failure as the text the auto-detect's diagnostic shows.
  std::expected<receivers::RfProbeOutcome, std::string> probe(const std::string& port) {
    auto probed = receivers::probe_rf_receiver(state_->receivers, port, {1, 2, 3, 4});
    if (!probed) return std::unexpected(rf::rf_fault_text(probed.error()));
    return std::move(*probed);
  }
  // Goes through discovery_lines(), so it also uses up the lines of other kinds: a later call to
  // either function sees only what was emitted afterwards.
  Names matches() {
    Names found;
    for (const std::string& line : discovery_lines()) {
      if (line.starts_with("auto_detect_match|")) found.push_back(line);
    }
    return found;
  }
};

// Four answers are sent in a row and only the last may match. If the Ack of another frame, the
// tool error or the dongle info counted, the probe would end early and the match line would name
// that answer and not TOOL_INFO.
TEST_F(ReceiverProbeTest, OnlyALinkAckAToolInfoOrASampleProvesTheReceiver) {
  auto& sim = simulator(true);
  const std::string port = sim.slave_path();
  // The probe blocks until it has an answer or its window ends, so it runs on another thread while
  // this one plays the receiver.
  auto probing = std::async(std::launch::async, [&] { return probe(port); });
  // Waiting for the LINK to arrive makes sure that the answers below are sent after the probe has
  // written its request.
  ASSERT_TRUE(sim.wait_for_host_frames(1, kEventDeadline));
  ASSERT_TRUE(sim.apply(rfsim::cmd::SendAck{0x04, 0}).has_value());
  ASSERT_TRUE(sim.apply(rfsim::cmd::SendToolError{0x41, {}}).has_value());
  ASSERT_TRUE(sim.apply(rfsim::cmd::SendDongleInfo{{1, 2, 3, 4}}).has_value());
  // These values come back in the match line: the bytes 0A 1B 2C 3D as rql_id=0A1B2C3D and the
  // last field as rf_channel=16.
  ASSERT_TRUE(sim.apply(rfsim::cmd::SendToolInfo{{{0x0A, 0x1B, 0x2C, 0x3D}, 22, 1000, 16}}).has_value());
  auto outcome = probing.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->kind, receivers::RfProbeOutcome::Kind::Matched);
  ASSERT_TRUE(outcome->port.has_value());
  EXPECT_TRUE(outcome->port->port.reader_running());
  EXPECT_EQ(outcome->port->frame_hex, kLinkHex);
  EXPECT_EQ(matches(), Names{"auto_detect_match|AUTO_DETECT " + port +
                             " matched TOOL_INFO rql_id=0A1B2C3D rf_channel=16; connecting"});

  auto& rejecting = simulator();
  // An Ack that carries an error is still an answer to LINK (0x07 is the frame's first byte), so
  // it proves a receiver as well as error 0 does.
  ASSERT_TRUE(rejecting.apply(rfsim::cmd::AckError{0x07, 1}).has_value());
  auto rejected = probe(rejecting.slave_path());
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(rejected->kind, receivers::RfProbeOutcome::Kind::Matched);
  EXPECT_EQ(matches(), Names{"auto_detect_match|AUTO_DETECT " + rejecting.slave_path() +
                             " matched LINK ACK error=0x01; connecting"});

  auto& streaming = simulator(true);
  auto sampled = std::async(std::launch::async, [&] { return probe(streaming.slave_path()); });
  ASSERT_TRUE(streaming.wait_for_host_frames(1, kEventDeadline));
  ASSERT_TRUE(streaming.apply(rfsim::cmd::Sampling{true}).has_value());
  ASSERT_TRUE(sampled.get().has_value());
  const Names sample_match = matches();
  ASSERT_EQ(sample_match.size(), 1u);
  // Only the beginning is compared, because the text after "battery=" depends on the sample the
  // simulator happens to send.
  EXPECT_TRUE(sample_match[0].starts_with("auto_detect_match|AUTO_DETECT " + streaming.slave_path() +
                                          " matched TORQUE_SAMPLE battery="))
      << sample_match[0];

  auto missing = probe("/nonexistent/ttyRF9");
  ASSERT_FALSE(missing.has_value());
  // Checks all discovery lines and not just matches(), so a TX LINK line for a port that never
  // opened would fail here too.
  EXPECT_EQ(discovery_lines(), Names{});  // an open failure is the caller's to report
}

TEST_F(ReceiverProbeTest, AnAnswerCountsOnlyWithinTheWindow) {
  auto& late = simulator();
  auto& in_time = simulator();
  // The window is 1.2 s from when the probe begins to wait, after its write. Both delays keep well clear of its end,
  // so that a loaded machine's own delays (which only make an answer later) do not carry one across it.
  ASSERT_TRUE(late.apply(rfsim::cmd::Delay{0x07, 4s}).has_value());
  ASSERT_TRUE(in_time.apply(rfsim::cmd::Delay{0x07, 600ms}).has_value());

  // Silence is a result and not a fault: the expected holds a value whose kind is NoAnswer, and
  // the open port comes with it. Only the kind tells it from a match.
  auto too_late = probe(late.slave_path());
  ASSERT_TRUE(too_late.has_value()) << too_late.error();
  EXPECT_EQ(too_late->kind, receivers::RfProbeOutcome::Kind::NoAnswer);
  ASSERT_TRUE(too_late->port.has_value());
  EXPECT_TRUE(too_late->port->port.reader_running());  // left open for the caller
  EXPECT_EQ(matches(), Names{});

  auto answered = probe(in_time.slave_path());
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->kind, receivers::RfProbeOutcome::Kind::Matched);
}

// Of the five listed ports, two are skipped by type or USB IDs. The first dongle opens, stays
// silent and becomes a standby; the second answers and becomes active; the third is left alone.
TEST_F(ReceiverDiscoveryTest, AScanKeepsSilentPortsAsStandbyAndActivatesTheFirstThatAnswers) {
  auto& silent = simulator(true);
  auto& answering = simulator();
  auto& untouched = simulator();
  const std::string a = silent.slave_path(), b = answering.slave_path(), c = untouched.slave_path();
  ports({{"/dev/ttyS0", "pci", {}, {}}, {"/dev/ttyUSB9", "usb", 0x0403, 0x6001}, dongle(a), dongle(b), dongle(c)});

  auto found = auto_detect();
  ASSERT_TRUE(found.has_value()) << found.error().dump();
  EXPECT_EQ(found->dump(), candidate(b));
  EXPECT_EQ(discovery_lines(),
            (Names{"auto_detect_skip|AUTO_DETECT skipping /dev/ttyS0 (PCI)",
                   "auto_detect_skip|AUTO_DETECT skipping /dev/ttyUSB9 (USB)",
                   "auto_detect_try|AUTO_DETECT trying " + a, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_connected|AUTO_DETECT retained " + a + "; standby",
                   "auto_detect_no_ack|AUTO_DETECT " + a + " no valid RF response; COM retained inactive",
                   "auto_detect_try|AUTO_DETECT trying " + b, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_match|AUTO_DETECT " + b + " matched LINK ACK error=0x00; connecting",
                   "auto_detect_connected|AUTO_DETECT retained " + b + "; active"}));
  // Exactly one status event: keeping the silent port as a standby does not announce a connection.
  EXPECT_EQ(sink_->payloads(kStatusEvent), Names{connected(b, 115200)});
  auto rows = registered();
  // Pseudo-terminal names differ from run to run, so either port may come first; both sides are
  // sorted before they are compared.
  std::ranges::sort(rows);
  auto expected = std::vector<std::pair<std::string, bool>>{{a, false}, {b, true}};
  std::ranges::sort(expected);
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(link_frames(untouched), 0u);  // the scan stops at the first answer
  EXPECT_TRUE(state_->is_rf_connected());
}

// The same silent port gives two different errors. While it is new, the scan reports that no
// receiver was found; once it is registered, its own timeout is reported. Neither may stop a later
// scan from reaching a new port.
TEST_F(ReceiverDiscoveryTest, ASilentRegisteredPortDoesNotHideAReceiverPluggedInLater) {
  auto& silent = simulator(true);
  const std::string a = silent.slave_path();
  ports({dongle(a)});

  auto first = auto_detect();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().at("code"), "device_not_found");
  // The code is the same as when no candidate port exists at all, but the message differs: here a
  // port was tried and did not answer.
  EXPECT_EQ(first.error().at("message"), "找不到 RF 接收器，請確認已連接並保持通電。");
  EXPECT_EQ(registered(), (std::vector<std::pair<std::string, bool>>{{a, false}}));
  discovery_lines();

  // Only the silent port is there: it is probed again and its timeout is the answer.
  auto second = auto_detect();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().at("code"), "device_timeout");
  // For a registered port that stays silent, neither a "trying" nor a TX LINK line is emitted,
  // only the failed outcome.
  EXPECT_EQ(discovery_lines(),
            Names{"auto_detect_no_ack|AUTO_DETECT " + a + " no valid RF response; COM retained inactive"});

  // A receiver plugged in since is found among the ports that are not registered.
  auto& plugged = simulator();
  const std::string b = plugged.slave_path();
  ports({dongle(a), dongle(b)});
  // Naming the silent port as the last successful one has it probed first; its timeout must then
  // lead on to the scan and not end the command.
  auto third = auto_detect(a);
  ASSERT_TRUE(third.has_value()) << third.error().dump();
  EXPECT_EQ(third->dump(), candidate(b));
  EXPECT_EQ(discovery_lines(),
            (Names{"auto_detect_no_ack|AUTO_DETECT " + a + " no valid RF response; COM retained inactive",
                   "auto_detect_try|AUTO_DETECT trying " + b, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_match|AUTO_DETECT " + b + " matched LINK ACK error=0x00; connecting",
                   "auto_detect_connected|AUTO_DETECT retained " + b + "; active"}));
  auto rows = registered();
  EXPECT_EQ(std::ranges::count(rows, std::pair<std::string, bool>{a, false}), 1);
  EXPECT_EQ(std::ranges::count(rows, std::pair<std::string, bool>{b, true}), 1);

  // The active receiver answers: it is reused without any enumeration.
  state_->receivers.port_lister =
      std::make_shared<serial::FixedPortLister>(std::unexpected(std::string("enumeration failed")));
  // With a lister that only fails, success is possible only if the command never needed the port
  // list.
  auto fourth = auto_detect();
  ASSERT_TRUE(fourth.has_value()) << fourth.error().dump();
  EXPECT_EQ(fourth->dump(), candidate(b));
  EXPECT_EQ(discovery_lines(), (Names{"auto_detect_reuse|AUTO_DETECT reused active RF session " + b,
                                      "tx_link|TX LINK " + std::string(kLinkHex)}));
}

TEST_F(ReceiverDiscoveryTest, ReuseTakesTheTrimmedLastPortElseTheSmallestRegisteredName) {
  const std::string a = simulator().slave_path();
  const std::string b = simulator().slave_path();
  ASSERT_EQ(open(a).value(), nullptr);
  ASSERT_EQ(open(b, 9600).value(), nullptr);
  // Leaves both ports registered but neither active, so the next auto-detect has to choose between
  // them.
  ASSERT_EQ(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).value(), nullptr);
  state_->receivers.port_lister =
      std::make_shared<serial::FixedPortLister>(std::unexpected(std::string("enumeration failed")));
  discovery_lines();
  // Names compare as text and not by number: "/dev/pts/10" comes before "/dev/pts/9". Which of the
  // two ports is smaller is known only at run time.
  const std::string smallest = std::min(a, b);
  const std::string largest = std::max(a, b);
  // A reused port keeps the speed it was opened with, so the expected speed follows the port and
  // not its place in the order.
  const auto baud = [&](const std::string& port) { return port == b ? 9600u : 115200u; };

  auto reused = call("auto_detect_rf_dongle", {{"sessionToken", token_}, {"hostId", kHostId}});  // key missing
  ASSERT_TRUE(reused.has_value()) << reused.error().dump();
  EXPECT_EQ(reused->dump(), candidate(smallest, baud(smallest)));
  EXPECT_EQ(discovery_lines(), (Names{"auto_detect_reuse|AUTO_DETECT reused active RF session " + smallest,
                                      "tx_link|TX LINK " + std::string(kLinkHex)}));
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(), connected(smallest, baud(smallest)));

  // The smaller port is active by now, so this also shows that a named last port wins over the
  // active one. The spaces must be trimmed for the name to match.
  auto chosen = auto_detect(" " + largest + " ");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().dump();
  EXPECT_EQ(chosen->dump(), candidate(largest, baud(largest)));
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(), connected(largest, baud(largest)));
  auto rows = registered();
  EXPECT_EQ(std::ranges::count(rows, std::pair<std::string, bool>{largest, true}), 1);
  EXPECT_EQ(std::ranges::count(rows, std::pair<std::string, bool>{smallest, false}), 1);
}

TEST_F(ReceiverDiscoveryTest, EveryDiscoveryCommandFailsAtOnceWhileAnotherRunHoldsTheScan) {
  auto& sim = simulator();
  const std::string a = sim.slave_path();
  ASSERT_EQ(open(a).value(), nullptr);
  ports({dongle(a)});
  discovery_lines();
  const std::size_t statuses_before = sink_->payloads(kStatusEvent).size();

  // Copies the shared pointer out, so the registry's guard ends with this statement. Kept any
  // longer, it would block the commands below, which need the registry themselves.
  std::shared_ptr<base::NamedLock<>> scan_lock = state_->receivers.serial_connection.lock().value()->rf_scan_lock;
  std::promise<void> held, release;
  // Another thread holds the lock because the commands run on this one, and a mutex may not be
  // tried by the thread that already owns it.
  std::thread holder([&] {
    auto guard = scan_lock->try_lock();
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the commands could run before the lock is taken.
  held.get_future().wait();
  // These calls must fail and not wait: the lock is released only after all three have returned,
  // so a command that waited for it would hang the test.
  EXPECT_EQ(auto_detect().error().dump(), kUnavailable);
  EXPECT_EQ(list().error().dump(), kUnavailable);
  EXPECT_EQ(activate(a).error().dump(), kUnavailable);
  release.set_value();
  holder.join();

  // Nothing was probed or activated (the idle keepalive may still write LINK to the open port meanwhile).
  EXPECT_EQ(discovery_lines(), Names{});
  EXPECT_EQ(sink_->payloads(kStatusEvent).size(), statuses_before);
  EXPECT_EQ(list()->dump(), "[" + candidate(a) + "]");  // free again
}

// The scan is probing the second of three candidates when the receiver is disconnected logically.
class ScanCancelledTest : public ReceiverDiscoveryTest {
 protected:
  // Calls the scan directly, not through the dispatcher, so the caller can compare the text of the
  // fault itself. It uses EXPECT throughout because ASSERT cannot be used in a function that
  // returns a value.
  std::expected<receivers::RfDongleCandidate, rf::RfFault> scan_disconnected_during(rfsim::Simulator& second,
                                                                                    bool unplug_second) {
    auto scan = std::async(std::launch::async, [&] {
      return receivers::auto_detect_rf_receiver(state_->receivers, {1, 2, 3, 4}, std::nullopt);
    });
    // The second receiver is silent, so once its LINK has arrived the scan is waiting for an
    // answer, and the disconnect lands inside that wait.
    EXPECT_TRUE(second.wait_for_host_frames(1, kEventDeadline));
    EXPECT_EQ(call("logical_disconnect_rf_dongle", {{"sessionToken", token_}}).value(), nullptr);
    // Unplugging comes after the disconnect, so when the ended reader wakes the scan, the
    // cancellation is already in place and the third port is not tried.
    if (unplug_second) {
      EXPECT_TRUE(second.unplug().has_value());
    }
    return scan.get();
  }
};

// A port that cannot be opened is logged and passed over, and so is one whose reader ends. The
// cancellation is noticed before the third candidate, so the scan ends with the plain "cancelled"
// text and registers nothing.
TEST_F(ScanCancelledTest, AReaderThatEndsIsSkippedAndTheNextCandidateIsNotProbed) {
  auto& second = simulator(true);
  auto& third = simulator();
  const std::string b = second.slave_path(), c = third.slave_path();
  ports({dongle("/nonexistent/ttyRF9"), dongle(b), dongle(c)});

  EXPECT_EQ(rf::rf_fault_text(scan_disconnected_during(second, true).error()), "RF scan was cancelled.");
  const Names lines = discovery_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "auto_detect_try|AUTO_DETECT trying /nonexistent/ttyRF9");
  // What follows the port name is the reason for the failed open, which is left out of the
  // comparison and only printed on failure.
  EXPECT_TRUE(lines[1].starts_with("auto_detect_error|AUTO_DETECT /nonexistent/ttyRF9 ")) << lines[1];
  EXPECT_EQ(Names(lines.begin() + 2, lines.end()),
            (Names{"auto_detect_try|AUTO_DETECT trying " + b, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_no_ack|AUTO_DETECT " + b + " reader disconnected"}));
  EXPECT_EQ(link_frames(third), 0u);
  EXPECT_TRUE(registered().empty());
}

// Here the second port stays plugged in, so its probe runs to the end of its window and the port
// is kept as a standby. The disconnect is reported after that, with a different text from the case
// where the reader ended.
TEST_F(ScanCancelledTest, ASilentPortThatOpenedStaysRegisteredAndTheScanReportsTheChange) {
  auto& second = simulator(true);
  auto& third = simulator();
  const std::string b = second.slave_path(), c = third.slave_path();
  ports({dongle("/nonexistent/ttyRF9"), dongle(b), dongle(c)});

  EXPECT_EQ(rf::rf_fault_text(scan_disconnected_during(second, false).error()),
            "RF scan was cancelled or the receiver changed.");
  EXPECT_EQ(link_frames(third), 0u);
  EXPECT_EQ(registered(), (std::vector<std::pair<std::string, bool>>{{b, false}}));
}

TEST_F(ReceiverDiscoveryTest, AListingProbesOnlyUnregisteredCandidatesAndActivatesNothing) {
  auto& active_sim = simulator();
  auto& silent_sim = simulator(true);
  auto& answering_sim = simulator();
  const std::string a = active_sim.slave_path(), b = silent_sim.slave_path(), c = answering_sim.slave_path();
  ASSERT_EQ(open(a, 9600).value(), nullptr);
  ports({dongle(c), dongle(b), dongle(a)});
  discovery_lines();
  const std::size_t statuses_before = sink_->payloads(kStatusEvent).size();

  auto listed = list(a);
  ASSERT_TRUE(listed.has_value()) << listed.error().dump();
  // The registered port comes first although it is listed last, and with the speed it was opened
  // at. The silent port is opened and kept but does not appear in this reply.
  EXPECT_EQ(listed->dump(), "[" + candidate(a, 9600) + "," + candidate(c) + "]");
  EXPECT_EQ(discovery_lines(),
            (Names{"auto_detect_try|AUTO_DETECT trying " + c, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_match|AUTO_DETECT " + c + " matched LINK ACK error=0x00; connecting",
                   "auto_detect_connected|AUTO_DETECT retained " + c + "; standby",
                   "auto_detect_try|AUTO_DETECT trying " + b, "tx_link|TX LINK " + std::string(kLinkHex),
                   "auto_detect_connected|AUTO_DETECT retained " + b + "; standby",
                   "auto_detect_no_ack|AUTO_DETECT " + b + " no valid RF response; COM retained inactive"}));
  auto rows = registered();
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& [name, active] : rows) EXPECT_EQ(active, name == a) << name;
  EXPECT_EQ(sink_->payloads(kStatusEvent).size(), statuses_before);

  // Everything is registered now: the ports in name order, nothing probed.
  Names sorted{a, b, c};
  std::ranges::sort(sorted);
  std::string expected = "[";
  // The silent port is expected too: once registered it is listed without being probed, so its
  // earlier silence no longer keeps it out. The comma goes before every entry but the first, when
  // the text is still just "[".
  for (const auto& name : sorted)
    expected += (expected.size() > 1 ? "," : "") + candidate(name, name == a ? 9600 : 115200);
  auto again = list(nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().dump();
  EXPECT_EQ(again->dump(), expected + "]");
  EXPECT_EQ(discovery_lines(), Names{});
  EXPECT_EQ(sink_->payloads(kStatusEvent).size(), statuses_before);
}

// Having no candidate is an empty list for the listing but an error for auto-detect. Both commands
// are also sent without lastSuccessfulPort, which must act like null.
TEST_F(ReceiverDiscoveryTest, NoPortsAtAllListsNothingAndAutoDetectFindsNoPort) {
  ports({{"/dev/ttyS0", "unknown", {}, {}}});
  EXPECT_EQ(list()->dump(), "[]");
  EXPECT_EQ(call("list_connectable_rf_dongles", {{"sessionToken", token_}, {"hostId", kHostId}})->dump(), "[]");
  for (auto result : {auto_detect(), call("auto_detect_rf_dongle", {{"sessionToken", token_}, {"hostId", kHostId}})}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().at("code"), "device_not_found");
    EXPECT_EQ(result.error().at("message"), "找不到可用的 RF 接收器 COM 通訊埠。");
  }
  // Four commands ran, two listings and two auto-detects, and each one logs the skipped port once.
  EXPECT_EQ(discovery_lines(), Names(4, "auto_detect_skip|AUTO_DETECT skipping /dev/ttyS0 (Unknown)"));
}

TEST_F(ReceiverDiscoveryTest, ActivationTrimsThePortAndNeedsARegisteredPortAndAFourByteHostId) {
  const std::string a = simulator().slave_path();
  auto& standby_later = simulator();
  const std::string b = standby_later.slave_path();
  ASSERT_EQ(open(a).value(), nullptr);
  ASSERT_EQ(open(b).value(), nullptr);  // b active, a standby
  discovery_lines();

  auto activated = activate(" " + a + "\t");
  ASSERT_TRUE(activated.has_value()) << activated.error().dump();
  EXPECT_EQ(activated->dump(), candidate(a));
  EXPECT_EQ(sink_->payloads(kStatusEvent).back(), connected(a, 115200));
  // Activation reports its LINK inside this one line, without the separate tx_link line that a
  // scan emits.
  EXPECT_EQ(discovery_lines(),
            Names{"rf_receiver_activated|RF_RECEIVER_ACTIVATED " + a + "; TX LINK " + std::string(kLinkHex)});
  auto rows = registered();
  EXPECT_EQ(std::ranges::count(rows, std::pair<std::string, bool>{b, false}), 1);  // still registered, standby

  auto unknown = activate("/dev/pts/nonexistent");
  ASSERT_FALSE(unknown.has_value());
  // A port that is not registered is answered as busy and not as missing, because the message
  // covers both "not detected yet" and "in use".
  EXPECT_EQ(unknown.error().at("code"), "device_busy");
  EXPECT_EQ(unknown.error().at("message"), "RF 接收器 /dev/pts/nonexistent 尚未偵測或已被占用。");

  const auto three_bytes = [&](std::string name) {
    return call(std::move(name), {{"sessionToken", token_}, {"hostId", "1:2:3"}});
  };
  // The port given to activate() is registered, so only the host ID can be refused. "01-02-03-04"
  // holds four bytes but lacks the colons, while "1:2:3" has one byte too few.
  for (const CommandResult& result :
       {activate(a, "01-02-03-04"), three_bytes("auto_detect_rf_dongle"), three_bytes("list_connectable_rf_dongles")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().at("code"), "device_invalid");
    EXPECT_EQ(result.error().at("message"), "主機 ID 必須包含四個十六進位位元組。");
  }

  // A receiver that stopped answering: its timeout, and the active port stays.
  ASSERT_TRUE(standby_later.apply(rfsim::cmd::Silence{true}).has_value());
  // The switch happens only after the receiver answers, so a timeout leaves the previous active
  // port in place.
  auto silent = activate(b);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().at("code"), "device_timeout");
  EXPECT_EQ(std::ranges::count(registered(), std::pair<std::string, bool>{a, true}), 1);
}

TEST_F(ReceiverDiscoveryTest, TheStoredIndicatorAndModbusPortsAreNeverOpened) {
  auto& indicator = simulator();
  auto& plc_line = simulator();
  auto& receiver = simulator();
  const std::string a = indicator.slave_path(), b = plc_line.slave_path(), c = receiver.slave_path();
  {
    // The block ends the database guard before the discovery commands run; the statements,
    // declared later, are destroyed ahead of it.
    auto database = state_->lock_database().value();
    auto update = database->prepare("UPDATE indicator_settings SET port_name = ?1");
    ASSERT_TRUE(update.has_value());
    // Stored with spaces around the name to show that the setting is trimmed before it is compared
    // with the listed ports.
    ASSERT_TRUE(update->bind(1, " " + a + " ").has_value());
    ASSERT_TRUE(update->run().has_value());
    auto modbus = database->prepare("UPDATE communication_settings SET modbus_rtu_port = ?1");
    ASSERT_TRUE(modbus.has_value());
    ASSERT_TRUE(modbus->bind(1, b).has_value());
    ASSERT_TRUE(modbus->run().has_value());
  }
  ports({dongle(a), dongle(b), dongle(c)});

  auto found = auto_detect(a);  // even as the last successful port
  ASSERT_TRUE(found.has_value()) << found.error().dump();
  EXPECT_EQ(found->dump(), candidate(c));
  const Names lines = discovery_lines();
  ASSERT_GE(lines.size(), 3u);
  // Only the first three lines are compared: both reserved ports are skipped, and the first port
  // tried is the real receiver.
  EXPECT_EQ(
      Names(lines.begin(), lines.begin() + 3),
      (Names{"auto_detect_skip|AUTO_DETECT skipping " + a + " (reserved)",
             "auto_detect_skip|AUTO_DETECT skipping " + b + " (reserved)", "auto_detect_try|AUTO_DETECT trying " + c}));

  EXPECT_EQ(list(a)->dump(), "[" + candidate(c) + "]");
  EXPECT_EQ(registered(), (std::vector<std::pair<std::string, bool>>{{c, true}}));
  // The receivers' own records confirm it: neither reserved port was sent a single frame by either
  // command.
  EXPECT_TRUE(indicator.host_frames().empty());
  EXPECT_TRUE(plc_line.host_frames().empty());
}

}  // namespace
}  // namespace kestrane::app::testing
