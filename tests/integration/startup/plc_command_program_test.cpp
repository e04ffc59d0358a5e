// PLC commands carried out by the real headless program's settings worker while simulated receivers (tools/rf-sim,
// run here on pseudo-terminals that the program opens, through links in its home, as its serial ports) are attached:
// the commands that change what work runs with are refused while the operator's work runs and carried out once it
// stopped; the tool lock disconnects the receiver the pages see connected, with the lock's reason, and survives a
// restart; the unlock links a receiver again with the worker's host id, or answers that there is none; and a profile
// the operator saves reaches both layouts' revision registers and the change counter once.

#include <modbus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../batch/batch_rows.h"
#include "bridge_page.h"
#include "modbus_program_fixture.h"
#include "plc/controller_state.h"
#include "rf-sim/simulator.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::json;
using Reply = std::pair<std::uint16_t, std::uint16_t>;

constexpr char kRfStatusEvent[] = "kestrane://rf-connection-status";
constexpr std::uint64_t kStatusChannel = 1;
constexpr char kHostId[] = "01:02:03:04";
// What the program writes on standard error the first time it lists the serial ports.
constexpr char kTestPortsLine[] = "KESTRANE_TEST_SERIAL_PORTS: {} test serial port(s) added after the system's ports\n";

class PlcCommandProgramTest : public ModbusTcpCommandTest {
 protected:
  PlcCommandProgramTest() : ModbusTcpCommandTest("kestrane-plc-command") {}

  void TearDown() override {
    ModbusTcpCommandTest::TearDown();
    receivers_.clear();
  }

  // A simulated receiver and the port the program knows it by.
  struct Receiver {
    std::unique_ptr<rfsim::Simulator> sim;
    std::string port;
  };

  // A simulated receiver whose samples hold the torque at 0 (no cycle ever completes). Its port is a link in the
  // home folder, which goes when the receiver is unplugged. Its pseudo-terminal's own name would not do: once
  // unplugged, that /dev/pts number is free, and the next pseudo-terminal opened on the machine (another test's
  // receiver, in a parallel run) is given it, so a search of the listed ports would link that receiver.
  Receiver& simulator() {
    rfsim::Options options;
    options.torque = rfsim::Profile{rfsim::Profile::Shape::Constant, 0, 0, 1};
    const std::filesystem::path link = root_ / fmt::format("rf-receiver-{}", receivers_.size() + 1);
    options.link_path = link;
    auto started = rfsim::Simulator::start(std::move(options));
    if (!started) throw std::runtime_error("no simulated receiver: " + started.error());
    receivers_.push_back(Receiver{std::move(*started), link.string()});
    return receivers_.back();
  }
  // The program's environment entry that lists the simulators' ports among the USB receivers.
  std::map<std::string, std::string> receiver_ports() const {
    std::string ports;
    for (const Receiver& receiver : receivers_) ports += receiver.port + "=usb:0403:6015;";
    return {{"KESTRANE_TEST_SERIAL_PORTS", ports}};
  }

  // The page of the program started last, signed in as the administrator and listening to the connection status.
  void open_page(const std::string& url) {
    page_.emplace(open_launch_url(url));
    token_ = page_->sign_in("admin", kAdminPassword);
    EXPECT_FALSE(token_.empty());
    EXPECT_TRUE(page_->listen(kRfStatusEvent, kStatusChannel));
  }
  void close_page() {
    if (page_) page_->close();
    page_.reset();
  }
  // Calls `name` as the signed-in page; the answer's "ok" (a failure when it is an error).
  Json call(const std::string& name, Json args = Json::object()) {
    args["sessionToken"] = token_;
    const Json answer = page_->invoke(name, args);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  // The next connection status the page hears with `status`, skipping the others; null when none came.
  Json next_status(const std::string& status) {
    const auto until = std::chrono::steady_clock::now() + kEventDeadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const std::optional<Json> message =
          page_->next_channel_message(kStatusChannel, std::max(left, std::chrono::milliseconds(0)));
      if (!message) {
        ADD_FAILURE() << "no " << status << " status";
        return Json();
      }
      const Json payload = message->value("payload", Json());
      if (payload.value("status", "") == status) return payload;
    }
  }

  // The LINK frames `sim` read that carry the host id 01 02 03 04.
  static std::size_t links_with_host_id(const rfsim::Simulator& sim) {
    const rfsim::Bytes host_id{0x01, 0x02, 0x03, 0x04};
    return static_cast<std::size_t>(std::ranges::count_if(sim.host_frames(), [&](const rfsim::HostFrameRecord& f) {
      return f.kind == rfsim::HostFrameKind::Link && !std::ranges::search(f.bytes, host_id).empty();
    }));
  }

  static bool tool_locked(const std::vector<std::uint16_t>& inputs) {
    return inputs.size() > 13 &&
           (inputs[13] & plc::ControllerSnapshot::kToolLocked) == plc::ControllerSnapshot::kToolLocked;
  }
  std::int64_t stored_tool_lock() {
    return int64_on_stopped_database(database_, "SELECT tool_locked FROM controller_runtime_state WHERE id = 1");
  }

  // A deque: a receiver handed out stays where it is while more are added.
  std::deque<Receiver> receivers_;
  std::optional<BridgePage> page_;
  std::string token_;
};

TEST_F(PlcCommandProgramTest, CommandsThatChangeTheWorkAreRefusedAsBusyWhileWorkRunsAndCarriedOutAfterItsStop) {
  const Receiver& receiver = simulator();
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  // Pset 7 can run: every refusal below is the running work's.
  batch::testing::StepRow step;
  step.id = "ready-step";
  step.combination_id = "ready";
  step.sensor_id = std::nullopt;
  step.expected_count = 3;
  run_on_stopped_database(database_, batch::testing::combination_sql("ready", 7, "B-7", "stop", "Ready recipe") + ";" +
                                         batch::testing::step_sql(step));

  const std::string url = launch(receiver_ports());
  ASSERT_FALSE(url.empty());
  open_page(url);
  // The operator's way to work: the receiver found, its sensor paired, a static torque profile on it, the start.
  const Json found = call("auto_detect_rf_dongle", {{"hostId", kHostId}, {"lastSuccessfulPort", nullptr}});
  ASSERT_EQ(found.value("port_name", ""), receiver.port) << found.dump();
  call("send_pairing_command", {{"hostId", kHostId}, {"rfChannel", 16}});
  std::string sensor_id;
  ASSERT_TRUE(wait_until([&] {
    for (const Json& sensor : call("list_sensors")) {
      if (sensor.value("channel", 0) == 16) sensor_id = sensor.value("id", "");
    }
    return !sensor_id.empty();
  }));
  call("save_static_torque_profile", {{"profile",
                                       {{"name", "busy"},
                                        {"workstation", "WS-1"},
                                        {"workpiece_number", ""},
                                        {"work_mode", "peak"},
                                        {"target_torque", 500},
                                        {"torque_unit", "Nm"},
                                        {"condition", "plus_minus"},
                                        {"precision_percent", 10},
                                        {"sensor_id", sensor_id},
                                        {"batch_enabled", false},
                                        {"batch_count", 1},
                                        {"multiplier_enabled", false},
                                        {"multiplier_ratio", 1}}}});
  ASSERT_TRUE(call("send_static_torque_start_work").is_object());

  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);
  const std::uint32_t boot_id = boot_id_of(read_inputs(client));
  // Command 1 sets the same profile up (500 N·m on the 1000 N·m sensor, 5 %), command 2 selects pset 7.
  const auto commands = [&](std::uint32_t sequence) {
    const std::uint32_t revision = u32_at(read_holding(client), 25);
    return std::vector<std::pair<const char*, std::vector<std::uint16_t>>>{
        {"command 1", apply_command(sequence, revision, 1, 1, 0, {500000, 0, 0, 5000, 0})},
        {"command 2", controller_command(2, sequence + 1, boot_id, 7)},
        {"command 5", controller_command(5, sequence + 2, boot_id)},
    };
  };
  // The revision in the file, read beside the running program (WAL lets a reader in), and the one the worker shows
  // once it has caught up with the pairing's and the save's changes.
  const auto file_revision = [&] {
    return int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1");
  };
  std::uint32_t revision_before = 0;
  ASSERT_TRUE(wait_until([&] {
    revision_before = u32_at(read_holding(client), 25);
    return revision_before == file_revision();
  }));
  for (const auto& [what, command] : commands(1)) {
    SCOPED_TRACE(what);
    EXPECT_EQ(carry_out(client, command), (Reply{3, 1}));
  }
  // Nothing changed: no profile row (which would raise the revision), no selection.
  EXPECT_EQ(file_revision(), revision_before);
  EXPECT_EQ(u32_at(read_holding(client), 25), revision_before) << "Reply.Revision";
  EXPECT_EQ(read_inputs(client).at(18), 0) << "Batch.PsetId";

  call("send_static_torque_stop_work");
  for (const auto& [what, command] : commands(11)) {
    SCOPED_TRACE(what);
    EXPECT_EQ(carry_out(client, command), (Reply{2, 0}));
  }
  EXPECT_EQ(read_inputs(client).at(18), 7) << "Batch.PsetId";
  close_page();

  stop(fmt::format(kTestPortsLine, 1));
  EXPECT_EQ(int64_on_stopped_database(database_,
                                      "SELECT count(*) FROM measurement_profiles WHERE rowid = (SELECT rowid FROM "
                                      "measurement_profiles ORDER BY created_at_utc DESC, rowid DESC LIMIT 1) AND "
                                      "target_torque = 500 AND precision_percent = 5"),
            1);
  EXPECT_EQ(int64_on_stopped_database(database_,
                                      "SELECT count(*) FROM controller_runtime_state WHERE id = 1 AND "
                                      "active_batch_combination_id = 'ready'"),
            1);
}

TEST_F(PlcCommandProgramTest, TheToolLockDisconnectsTheReceiverAndHoldsAcrossARestartUntilAnUnlockLinksOneAgain) {
  // Two receivers: the unlock without a remembered port would take the smaller name, so the lock disconnects the
  // larger.
  const Receiver& first = simulator();
  const Receiver& second = simulator();
  const bool first_smaller = first.port < second.port;
  const Receiver& smaller = first_smaller ? first : second;
  const Receiver& larger = first_smaller ? second : first;
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);

  {
    SCOPED_TRACE("the first run");
    const std::string url = launch(receiver_ports());
    ASSERT_FALSE(url.empty());
    open_page(url);
    for (const Receiver* receiver : {&smaller, &larger}) {
      call("open_serial_port", {{"portName", receiver->port}, {"baudRate", 115200}});
      EXPECT_EQ(next_status("connected").value("port_name", ""), receiver->port);
    }
    const ModbusClient client = connect(port);
    ASSERT_NE(client, nullptr);
    const std::uint32_t boot_id = boot_id_of(read_inputs(client));
    ASSERT_FALSE(tool_locked(read_inputs(client)));

    EXPECT_EQ(carry_out(client, controller_command(3, 1, boot_id)), (Reply{2, 0}));
    const Json disconnected = next_status("disconnected");
    EXPECT_EQ(disconnected.value("port_name", ""), larger.port) << disconnected.dump();
    EXPECT_EQ(disconnected.value("reason", ""), "PLC tool lock") << disconnected.dump();
    EXPECT_TRUE(tool_locked(read_inputs(client)));

    // The unlock links the port the lock remembered.
    const std::size_t links_before = links_with_host_id(*larger.sim);
    EXPECT_EQ(carry_out(client, controller_command(4, 2, boot_id)), (Reply{2, 0}));
    EXPECT_EQ(next_status("connected").value("port_name", ""), larger.port);
    EXPECT_GT(links_with_host_id(*larger.sim), links_before);
    EXPECT_FALSE(tool_locked(read_inputs(client)));

    EXPECT_EQ(carry_out(client, controller_command(3, 3, boot_id)), (Reply{2, 0}));
    EXPECT_EQ(next_status("disconnected").value("reason", ""), "PLC tool lock");
    close_page();
    stop();
  }
  EXPECT_EQ(stored_tool_lock(), 1);

  {
    SCOPED_TRACE("after a restart");
    const std::string url = launch(receiver_ports());
    ASSERT_FALSE(url.empty());
    const ModbusClient client = connect(port);
    ASSERT_NE(client, nullptr);
    const std::vector<std::uint16_t> first_read = read_inputs(client);
    EXPECT_TRUE(tool_locked(first_read)) << "the first read after the start";
    const std::uint32_t boot_id = boot_id_of(first_read);
    open_page(url);

    // Nothing is remembered across the restart: the unlock links the first receiver the search finds.
    const auto links = [&] { return links_with_host_id(*smaller.sim) + links_with_host_id(*larger.sim); };
    const std::size_t links_before = links();
    EXPECT_EQ(carry_out(client, controller_command(4, 1, boot_id)), (Reply{2, 0}));
    const std::string linked = next_status("connected").value("port_name", "");
    EXPECT_TRUE(linked == smaller.port || linked == larger.port) << linked;
    EXPECT_GT(links(), links_before);
    EXPECT_FALSE(tool_locked(read_inputs(client)));

    // Locked again, and then no receiver is there any more: the unlock finds no tool and the lock stays.
    EXPECT_EQ(carry_out(client, controller_command(3, 2, boot_id)), (Reply{2, 0}));
    EXPECT_EQ(next_status("disconnected").value("reason", ""), "PLC tool lock");
    for (const Receiver* receiver : {&smaller, &larger}) ASSERT_TRUE(receiver->sim->unplug().has_value());
    // A receiver plugged in meanwhile outside this program's ports (another test's, in a parallel run) is given the
    // lowest free /dev/pts number, most often one the unplugging freed: the search must not find it.
    auto elsewhere = rfsim::Simulator::start({});
    ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
    EXPECT_EQ(carry_out(client, controller_command(4, 3, boot_id)), (Reply{3, 7}));
    EXPECT_TRUE(tool_locked(read_inputs(client)));
    EXPECT_TRUE((*elsewhere)->host_frames().empty()) << (*elsewhere)->slave_path();
    close_page();
    stop(fmt::format(kTestPortsLine, 2));
  }
  EXPECT_EQ(stored_tool_lock(), 1);
}

TEST_F(PlcCommandProgramTest, AProfileSavedThroughTheBridgeReachesTheRevisionRegistersAndTheChangeCounterOnce) {
  struct Case {
    const char* layout;
    int holding_count;
    std::size_t reply_revision;  // holding register of `Reply.Revision`
    // Input register of `Settings.Revision`, in the layout that has one.
    std::optional<std::size_t> settings_revision;
    // A command the worker refuses without changing the revision, written after the change: its reply shows that
    // a later cycle has run.
    std::function<std::vector<std::uint16_t>(std::uint32_t revision, std::uint32_t boot_id)> refused;
    Reply refusal;
  };
  const Case cases[] = {
      {"plc_binary_v2",
       27,
       25,
       std::nullopt,
       [](std::uint32_t, std::uint32_t boot_id) { return controller_command(5, 1, boot_id); },
       {3, 4}},
      {"plc_binary_v1",
       32,
       24,
       44,
       [](std::uint32_t revision, std::uint32_t) {
         // Registers 1 to 18: static torque, N·m, plus/minus, 10.000 at 5.5 %, the revision, sequence 1, the marker.
         std::vector<std::uint16_t> submission(18, 0);
         submission[0] = 1;
         submission[1] = 1;
         submission[4] = 10000;
         submission[10] = 5500;
         put_pair(submission, 13, revision);
         submission[16] = 1;
         submission[17] = plc::kPlcApplyMarker;
         return submission;
       },
       {3, 3}},
  };
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  run_on_stopped_database(database_, kStaticProfileOnA20NmSensorSql);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    run_on_stopped_database(database_, fmt::format("UPDATE communication_settings SET modbus_register_layout = '{}' "
                                                   "WHERE id = 'default-communication-settings'",
                                                   c.layout));
    const std::string url = launch();
    ASSERT_FALSE(url.empty());
    open_page(url);
    const ModbusClient client = connect(port);
    ASSERT_NE(client, nullptr);
    const auto holding = [&] { return read_from_zero(client, false, c.holding_count); };
    // The worker has shown the file's revision (read beside the running program) before the save.
    std::uint32_t revision = 0;
    ASSERT_TRUE(wait_until([&] {
      revision = u32_at(holding(), c.reply_revision);
      return revision ==
             int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1");
    }));
    const std::vector<std::uint16_t> inputs = read_inputs(client);
    const std::uint32_t sequence = u32_at(inputs, 8);
    if (c.settings_revision) {
      EXPECT_EQ(u32_at(inputs, *c.settings_revision), revision);
    }

    call("save_static_torque_profile", {{"profile",
                                         {{"name", c.layout},
                                          {"workstation", "WS-1"},
                                          {"workpiece_number", ""},
                                          {"work_mode", "peak"},
                                          {"target_torque", 12},
                                          {"torque_unit", "Nm"},
                                          {"condition", "plus_minus"},
                                          {"precision_percent", 10},
                                          {"sensor_id", "s-20"},
                                          {"batch_enabled", false},
                                          {"batch_count", 1},
                                          {"multiplier_enabled", false},
                                          {"multiplier_ratio", 1}}}});
    std::uint32_t shown = revision;
    // The worker refreshes about ten times a second; the deadline only bounds a failed run.
    EXPECT_TRUE(wait_until(
        [&] {
          shown = u32_at(holding(), c.reply_revision);
          return shown != revision;
        },
        std::chrono::seconds(5)));
    const std::vector<std::uint16_t> command = c.refused(shown, boot_id_of(inputs));
    ASSERT_EQ(modbus_write_registers(client.get(), 1, static_cast<int>(command.size()), command.data()),
              static_cast<int>(command.size()))
        << modbus_strerror(errno);
    std::vector<std::uint16_t> block;
    EXPECT_TRUE(wait_until([&] {
      block = holding();
      return block.size() == static_cast<std::size_t>(c.holding_count) && block[c.reply_revision - 2] >= 2;
    }));
    ASSERT_EQ(block.size(), static_cast<std::size_t>(c.holding_count));
    EXPECT_EQ((Reply{block[c.reply_revision - 2], block[c.reply_revision - 1]}), c.refusal);
    EXPECT_EQ(u32_at(block, c.reply_revision), shown);
    const std::vector<std::uint16_t> after = read_inputs(client);
    EXPECT_EQ(u32_at(after, 8), sequence + 1) << "Data.Sequence";
    if (c.settings_revision) {
      EXPECT_EQ(u32_at(after, *c.settings_revision), shown);
    }
    close_page();
    stop();
    EXPECT_EQ(int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1"), shown);
  }
}

}  // namespace
}  // namespace kestrane::testing
