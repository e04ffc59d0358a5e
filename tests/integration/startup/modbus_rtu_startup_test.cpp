// The Modbus RTU slave's start with the real headless program: enabled on the seeded port, which this machine does
// not have, it writes exactly the waiting line; a slave address the start refuses is the auto-start failure line;
// enabled on a socat pair it answers libmodbus from the launch on. An exit while the worker waits or the slave runs
// joins their threads and reports nothing.

#include <modbus.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../modbus_rtu/rtu_pair.h"
#include "program_process.h"
#include "seeded_home.h"
#include "support/wait_until.h"

namespace kestrane::testing::rtu_startup {
namespace {

constexpr char kRtuStartAdminPassword[] = "Initial-Admin-Pw-7c42";

class ModbusRtuStartupTest : public SeededHomeTest {
 protected:
  ModbusRtuStartupTest() : SeededHomeTest("kestrane-rtu-start", kRtuStartAdminPassword) {}

  void store(const std::string& assignments) {
    run_on_stopped_database(
        database_, "UPDATE communication_settings SET " + assignments + " WHERE id = 'default-communication-settings'");
  }

  // Runs the program until its launch line, then ends it; gives its standard error.
  std::string run_and_exit(const std::function<void()>& while_running = {}) {
    ProgramProcess program(kestrane_program(), {"--headless"}, environment_);
    EXPECT_TRUE(program.read_stdout_line(kEventDeadline).has_value()) << program.all_stderr();
    if (while_running) while_running();
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(kEventDeadline), std::optional<int>(0));
    return program.all_stderr();
  }
};

TEST_F(ModbusRtuStartupTest, TheStartUpLineSaysWhatTheStartFound) {
  struct Case {
    std::string stored;
    std::string stderr_text;
  };
  const Case cases[] = {
      // The seeded port, "COM3", is /dev/COM3 on this machine: absent, so the worker waits for it.
      {"modbus_rtu_enabled = 1", "Modbus RTU server waiting for COM3; auto-retry every 2 seconds.\n"},
      {"modbus_rtu_enabled = 1, modbus_rtu_slave_id = 0",
       "Modbus RTU server auto-start failed: RTU Slave ID must be between 1 and 247\n"},
      {"modbus_rtu_enabled = 0, modbus_rtu_slave_id = 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    store(c.stored);
    // The exit comes while the worker waits: it is joined, and nothing else is said.
    EXPECT_EQ(run_and_exit(), c.stderr_text);
  }
}

struct ModbusFree {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};

TEST_F(ModbusRtuStartupTest, EnabledOnALineItAnswersFromTheLaunchOnAndTheExitIsClean) {
  RtuPair pair(root_);
  ASSERT_TRUE(pair.up().has_value());
  store(
      fmt::format("modbus_rtu_enabled = 1, modbus_rtu_port = '{}', modbus_rtu_baud_rate = 115200, "
                  "modbus_rtu_slave_id = 1",
                  pair.a().string()));
  const std::string errors = run_and_exit([&] {
    // No wait: the start opened the port before the launch line.
    std::unique_ptr<modbus_t, ModbusFree> client(modbus_new_rtu(pair.b().c_str(), 115200, 'N', 8, 1));
    ASSERT_NE(client, nullptr);
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(kEventDeadline.count()), 0);
    ASSERT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    std::vector<std::uint16_t> registers(64);
    ASSERT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 0x5A51) << "the binary v2 image's signature";
  });
  EXPECT_EQ(errors, "") << "the slave and its worker were joined at the exit";
}

}  // namespace
}  // namespace kestrane::testing::rtu_startup
