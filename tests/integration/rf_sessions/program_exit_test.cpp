// The real headless program with receivers open on simulated pseudo-terminals, driven through its bridge.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../startup/bridge_page.h"
#include "../startup/program_process.h"
#include "rf-sim/simulator.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Passed to the program's environment and used again for the admin sign-in, so both uses must keep
// the same value.
constexpr char kPassword[] = "Initial-Admin-Pw-rf-3d1a";

TEST(RfSessionsProgramTest, ExitWithTwoOpenReceiversEndsCleanly) {
  // Declared before the program, so the simulators are destroyed after it, even when an ASSERT
  // returns early.
  auto first = rfsim::Simulator::start({});
  auto second = rfsim::Simulator::start({});
  ASSERT_TRUE(first.has_value() && second.has_value());
  // mkdtemp replaces the six X's in place, so the string must be writable and root is copied only
  // afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "kestrane-rf-sessions-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path root = folder;
  ProgramProcess program(kestrane_program(), {"--headless"}, isolated_program_environment(root, kPassword));
  // The first stdout line carries the launch URL; without it there is no cookie to open the bridge
  // with.
  const auto line = program.read_stdout_line(kEventDeadline);
  ASSERT_TRUE(line.has_value()) << program.all_stderr();
  const Launch launch = open_launch_url(*line);
  ASSERT_FALSE(launch.cookie.empty());
  {
    BridgePage page(launch);
    const std::string token = page.sign_in("admin", kPassword);
    for (const auto* simulator : {first->get(), second->get()}) {
      EXPECT_EQ(page.invoke("open_serial_port",
                            {{"sessionToken", token}, {"portName", simulator->slave_path()}, {"baudRate", 115200}}),
                (Json{{"ok", nullptr}}));
    }
    const Json statuses = page.invoke("get_rf_receiver_session_statuses", {{"sessionToken", token}});
    // Exactly two rows are required first, since the loop below would pass on an empty list.
    ASSERT_EQ(statuses["ok"].size(), 2u) << statuses.dump();
    for (const Json& row : statuses["ok"]) {
      EXPECT_TRUE(row["reader_running"].get<bool>()) << row.dump();
      EXPECT_TRUE(row["drain_running"].get<bool>()) << row.dump();
    }
    page.close();
  }

  // Both receivers are still open here, as the test sent no close command for either port.
  program.send_signal(SIGTERM);
  const auto status = program.wait_exit(kEventDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Read after the exit, so messages written during shutdown also count.
  EXPECT_EQ(program.all_stderr(), "");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::testing
