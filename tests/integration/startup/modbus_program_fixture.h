#pragma once

// The seeded home of the headless program with its Modbus TCP server enabled, and libmodbus as the PLC: a program
// started over the home and stopped cleanly, the input image and the command block read from register 0, and the
// command registers 1 to 20 of the binary v2 block as a PLC writes them.

#include <modbus.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../modbus_tcp/server_fixture.h"
#include "plc/command_block.h"
#include "program_process.h"
#include "seeded_home.h"
#include "support/wait_until.h"

namespace kestrane::testing {

struct ModbusFree {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

// A 20 N·m sensor, and the static torque profile set up on it.
inline constexpr char kStaticProfileOnA20NmSensorSql[] =
    "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
    "('s-20', 3, 'RQLA', '12345678', 20.0, 1, '2020-01-01T00:00:00.000Z'); "
    "UPDATE measurement_profiles SET setup_completed = 1, sensor_id = 's-20'";

// The torque angle and tool inspection profiles set up on the sensor of `kStaticProfileOnA20NmSensorSql`.
inline constexpr char kAngleAndInspectionProfilesOnThe20NmSensorSql[] =
    "UPDATE torque_angle_profiles SET setup_completed = 1, sensor_id = 's-20'; "
    "UPDATE tool_inspection_profiles SET setup_completed = 1, sensor_id = 's-20'";

// A profile table and the columns command 1 may change in it.
struct WatchedProfileColumns {
  const char* table;
  const char* columns;  // comma-separated, in the order of the row texts
};
inline constexpr WatchedProfileColumns kStaticTorqueColumns{"measurement_profiles",
                                                            "target_torque, torque_unit, condition, precision_percent"};
inline constexpr WatchedProfileColumns kDynamicTorqueColumns{
    "dynamic_torque_profiles", "target_torque, torque_unit, condition, precision_percent"};
// The angle condition and control mode are the operator's: command 1 never writes them.
inline constexpr WatchedProfileColumns kTorqueAngleColumns{
    "torque_angle_profiles",
    "target_torque, torque_unit, torque_condition, torque_precision_percent, start_torque, target_angle, "
    "angle_precision, angle_condition, control_mode"};
// The profile's own torque settings and those of its 5-sample and 30-sample checks.
inline constexpr WatchedProfileColumns kToolInspectionColumns{
    "tool_inspection_profiles",
    "target_torque, target5, target30, specification_center5, specification_center30, torque_unit, condition, "
    "condition5, condition30, precision_percent, precision5, precision30, lower_specification5, "
    "lower_specification30, upper_specification5, upper_specification30"};

// A query for the watched columns of the table's newest row (the one command 1 changes), each as SQL's quote()
// writes it and joined by '|': "10.0|'Nm'|'plus_minus'|5.0".
inline std::string newest_row_sql(const WatchedProfileColumns& watched) {
  std::string joined = watched.columns;
  for (std::size_t at = joined.find(", "); at != std::string::npos; at = joined.find(", ", at)) {
    joined.replace(at, 2, ") || '|' || quote(");
  }
  return fmt::format("SELECT quote({}) FROM {} ORDER BY created_at_utc DESC, rowid DESC LIMIT 1", joined,
                     watched.table);
}

inline void put_pair(std::vector<std::uint16_t>& registers, std::size_t offset, std::uint32_t value) {
  registers[offset] = static_cast<std::uint16_t>(value >> 16);
  registers[offset + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// The command registers 1 to 20 of the v2 block for commands 2 to 5, which name this run's boot id.
inline std::vector<std::uint16_t> controller_command(std::uint16_t code, std::uint32_t sequence, std::uint32_t boot_id,
                                                     std::uint16_t pset_id = 0) {
  std::vector<std::uint16_t> r(20, 0);
  r[0] = code;
  put_pair(r, 1, sequence);
  put_pair(r, 3, boot_id);
  r[5] = pset_id;
  r[19] = plc::kPlcApplyMarker;
  return r;
}

// The command registers 1 to 20 of a command 1: mode register, unit, condition and the five scaled values
// (target torque, target angle, start torque, tolerance, angle tolerance) in thousandths.
inline std::vector<std::uint16_t> apply_command(std::uint32_t sequence, std::uint32_t revision, std::uint16_t mode,
                                                std::uint16_t unit, std::uint16_t condition,
                                                const std::array<std::int32_t, 5>& scaled) {
  std::vector<std::uint16_t> r(20, 0);
  r[0] = 1;
  put_pair(r, 1, sequence);
  put_pair(r, 3, revision);
  r[6] = mode;
  r[7] = unit;
  r[8] = condition;
  for (std::size_t i = 0; i < scaled.size(); ++i) put_pair(r, 9 + (2 * i), static_cast<std::uint32_t>(scaled[i]));
  r[19] = plc::kPlcApplyMarker;
  return r;
}

// Command 1 for the static torque profile: N·m, plus/minus, 10.000 at `tolerance` thousandths of a percent.
inline std::vector<std::uint16_t> static_torque_command(std::uint32_t sequence, std::uint32_t revision,
                                                        std::int32_t tolerance = 5000) {
  return apply_command(sequence, revision, 1, 1, 0, {10000, 0, 0, tolerance, 0});
}

class ModbusTcpStartupTest : public SeededHomeTest {
 protected:
  explicit ModbusTcpStartupTest(std::string folder_prefix = "kestrane-modbus-start")
      : SeededHomeTest(std::move(folder_prefix), kAdminPassword) {}

  void TearDown() override {
    program_.reset();
    SeededHomeTest::TearDown();
  }

  static constexpr char kAdminPassword[] = "Initial-Admin-Pw-3f18";

  void enable_on(std::uint16_t port) {
    run_on_stopped_database(database_, fmt::format("UPDATE communication_settings SET modbus_tcp_enabled = 1, "
                                                   "modbus_tcp_bind_ip = '127.0.0.1', modbus_tcp_port = {} "
                                                   "WHERE id = 'default-communication-settings'",
                                                   port));
  }
  // Enables the server on a port that was free a moment ago; the port, 0 (with a failure) when there was none.
  std::uint16_t enable_on_free_port() {
    const std::uint16_t port = plc::testing::free_port();
    EXPECT_NE(port, 0);
    if (port != 0) enable_on(port);
    return port;
  }

  // Starts the program over the home (with `extra_environment` besides the home's); its launch line, empty (with a
  // failure) when none came.
  std::string launch(const std::map<std::string, std::string>& extra_environment = {}) {
    std::map<std::string, std::string> environment = environment_;
    for (const auto& [name, value] : extra_environment) environment[name] = value;
    program_.emplace(kestrane_program(), std::vector<std::string>{"--headless"}, environment);
    const std::optional<std::string> line = program_->read_stdout_line(kEventDeadline);
    EXPECT_TRUE(line.has_value()) << program_->all_stderr();
    return line.value_or("");
  }
  // Ends the program started last with SIGTERM: a clean exit that wrote `expected_stderr` on standard error.
  void stop(const std::string& expected_stderr = "") {
    ASSERT_TRUE(program_.has_value());
    program_->send_signal(SIGTERM);
    EXPECT_EQ(program_->wait_exit(kEventDeadline), std::optional<int>(0));
    EXPECT_EQ(program_->all_stderr(), expected_stderr);
  }

  static ModbusClient connect(std::uint16_t port) {
    ModbusClient client(modbus_new_tcp("127.0.0.1", port));
    EXPECT_NE(client, nullptr);
    if (!client) return client;
    // The stored unit id; libmodbus would send 255 otherwise, which the server leaves unanswered.
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(plc::testing::kGenerousDeadline.count()), 0);
    EXPECT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    return client;
  }

  // `count` registers from 0, input registers by FC04 or holding registers by FC03; empty, with a failure, when
  // they are not answered.
  static std::vector<std::uint16_t> read_from_zero(const ModbusClient& client, bool input, int count) {
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
    if (!client) return {};
    const int read = input ? modbus_read_input_registers(client.get(), 0, count, registers.data())
                           : modbus_read_registers(client.get(), 0, count, registers.data());
    EXPECT_EQ(read, count) << modbus_strerror(errno);
    if (read != count) return {};
    return registers;
  }
  // FC04 of 64 from 0.
  static std::vector<std::uint16_t> read_inputs(const ModbusClient& client) { return read_from_zero(client, true, 64); }
  // FC03 of the v2 command block's 27 holding registers.
  static std::vector<std::uint16_t> read_holding(const ModbusClient& client) {
    return read_from_zero(client, false, 27);
  }

  static std::uint32_t u32_at(const std::vector<std::uint16_t>& registers, std::size_t offset) {
    return registers.size() < offset + 2
               ? 0
               : (static_cast<std::uint32_t>(registers[offset]) << 16) | registers[offset + 1];
  }
  static std::uint32_t boot_id_of(const std::vector<std::uint16_t>& registers) { return u32_at(registers, 6); }

  std::optional<ProgramProcess> program_;
};

class ModbusTcpCommandTest : public ModbusTcpStartupTest {
 protected:
  using ModbusTcpStartupTest::ModbusTcpStartupTest;

  // Writes `command` and waits for its reply: (`Reply.Status`, `Reply.Error`) once the status is 2 or 3.
  std::pair<std::uint16_t, std::uint16_t> carry_out(const ModbusClient& client, std::vector<std::uint16_t> command) {
    EXPECT_EQ(modbus_write_registers(client.get(), 1, 20, command.data()), 20) << modbus_strerror(errno);
    std::vector<std::uint16_t> holding;
    EXPECT_TRUE(wait_until([&] {
      holding = read_holding(client);
      return holding.size() == 27 && u32_at(holding, 21) == u32_at(command, 1) && holding[23] >= 2;
    }));
    if (holding.size() != 27) return {0, 0};
    return {holding[23], holding[24]};
  }
};

}  // namespace kestrane::testing
