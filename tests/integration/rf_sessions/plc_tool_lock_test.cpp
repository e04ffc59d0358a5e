// The PLC's tool lock and unlock (commands 3 and 4 of the v2 block) carried out by the PLC settings worker against
// simulated receivers on pseudo-terminals: the lock disconnects the active receiver with the reason the pages show
// and stores the lock; the unlock links the remembered port again and clears it, or answers that no tool is there.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/plc_settings_worker.h"
#include "db/connection.h"
#include "plc/command_block.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_discovery.h"
#include "receivers/receiver_registry.h"
#include "serial/port_list.h"
#include "simulated_receivers_fixture.h"

namespace kestrane::app::testing {
namespace {

constexpr std::string_view kRfStatusEvent = "kestrane://rf-connection-status";

class PlcToolLockTest : public SimulatedReceiversFixture {
 protected:
  void SetUp() override {
    SimulatedReceiversFixture::SetUp();
    state_->receivers.port_lister = std::make_shared<serial::FixedPortLister>(std::vector<serial::SerialPortInfo>{});
  }
  void TearDown() override {
    worker_.reset();
    SimulatedReceiversFixture::TearDown();
  }

  // Writes command `code` (3 or 4) into the v2 block and runs one cycle; answers Reply.Status and Reply.Error.
  std::pair<std::uint16_t, std::uint16_t> command(std::uint16_t code) {
    if (!worker_)
      worker_.emplace(
          PlcSettingsWorkerOwners{state_->database, *state_->controller, state_->receivers, locked_rf_port_},
          [this](std::string_view line) { lines_.emplace_back(line); });
    {
      auto block = state_->controller->command_block.lock();
      EXPECT_TRUE(block.has_value());
      std::array<std::uint16_t, 20> r{};
      r[0] = code;
      r[2] = static_cast<std::uint16_t>(++sequence_);
      r[3] = static_cast<std::uint16_t>((*block)->boot_id >> 16);
      r[4] = static_cast<std::uint16_t>((*block)->boot_id & 0xFFFF);
      r[19] = plc::kPlcApplyMarker;
      EXPECT_TRUE(plc::accept_plc_v2_command(**block, 1, r).has_value());
    }
    worker_->run_cycle();
    auto block = state_->controller->command_block.lock();
    EXPECT_TRUE(block.has_value());
    return {(*block)->holding[23], (*block)->holding[24]};
  }
  // The lock as `PlcState` and the stored row hold it.
  std::pair<bool, std::int64_t> tool_locked() {
    const bool in_state = state_->controller->plc_state.lock().value()->tool_locked;
    auto connection = state_->database.lock();
    EXPECT_TRUE(connection.has_value());
    auto stored = db::query_int64(**connection, "SELECT tool_locked FROM controller_runtime_state WHERE id = 1");
    EXPECT_TRUE(stored.has_value());
    return {in_state, stored.value_or(-1)};
  }
  std::optional<std::string> active_port() {
    auto current = receivers::current_serial_connection(state_->receivers);
    EXPECT_TRUE(current.has_value());
    if (!current || !*current) return std::nullopt;
    return (*current)->port_name;
  }
  // The LINK frames the simulator read that carry the unlock's host id.
  static std::size_t unlock_links(const rfsim::Simulator& sim) {
    const rfsim::Bytes host_id{0x01, 0x02, 0x03, 0x04};
    return std::ranges::count_if(sim.host_frames(), [&](const rfsim::HostFrameRecord& frame) {
      return frame.kind == rfsim::HostFrameKind::Link &&
             std::ranges::search(frame.bytes, host_id).begin() != frame.bytes.end();
    });
  }

  LockedRfPort locked_rf_port_{"PLC RF port", base::LockClass::PlcRfPort};
  std::optional<PlcSettingsWorker> worker_;
  std::vector<std::string> lines_;
  std::uint16_t sequence_ = 0;
};

TEST_F(PlcToolLockTest, TheLockDisconnectsTheReceiverAndTheUnlockLinksTheRememberedPortAgain) {
  rfsim::Simulator& sim = open_receiver();
  const std::string port = sim.slave_path();
  ASSERT_EQ(active_port(), std::optional<std::string>(port));

  EXPECT_EQ(command(3), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(tool_locked(), (std::pair<bool, std::int64_t>{true, 1}));
  const auto statuses = sink_->payloads(kRfStatusEvent);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(),
            receivers::rf_connection_status_json(receivers::disconnected_status(port, "PLC tool lock")).dump());

  const std::size_t links_before = unlock_links(sim);
  EXPECT_EQ(command(4), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(active_port(), std::optional<std::string>(port));
  EXPECT_GT(unlock_links(sim), links_before);
  EXPECT_EQ(tool_locked(), (std::pair<bool, std::int64_t>{false, 0}));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(PlcToolLockTest, TheUnlockPrefersTheRememberedPortOverTheOneARescanWouldTake) {
  // Without a preferred port the re-probe takes the smallest registered name: the lock disconnects the other one.
  const auto [smaller, larger] = open_two_receivers();
  ASSERT_EQ(active_port(), std::optional<std::string>(larger->slave_path()));

  EXPECT_EQ(command(3), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(active_port(), std::nullopt);
  EXPECT_EQ(command(4), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(active_port(), std::optional<std::string>(larger->slave_path()));
}

TEST_F(PlcToolLockTest, WithoutAReceiverTheLockOnlyLocksAndTheUnlockFindsNoTool) {
  const std::size_t statuses_before = sink_->payloads(kRfStatusEvent).size();
  EXPECT_EQ(command(3), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(sink_->payloads(kRfStatusEvent).size(), statuses_before);
  EXPECT_EQ(tool_locked(), (std::pair<bool, std::int64_t>{true, 1}));

  EXPECT_EQ(command(4), (std::pair<std::uint16_t, std::uint16_t>{3, 7}));
  EXPECT_EQ(tool_locked(), (std::pair<bool, std::int64_t>{true, 1}));
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace kestrane::app::testing
