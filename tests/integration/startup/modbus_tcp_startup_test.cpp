// The Modbus TCP server's start with the real headless program: a database prepared before the launch enables it on
// a free port, and libmodbus is answered as soon as the launch URL line is out; a port another program holds gives
// one line on standard error and the program runs on; an exit with a client connected is clean and frees the port; a
// layout stored before the launch is the one the wire and the register map listing answer. The controller state the
// file keeps (a locked tool, an active combination, the settings revision) is what the first read shows; a file that
// cannot give it is one line on standard error and the program serves on. A command 1 written over the wire is
// carried out by the running program's PLC settings worker and lands in the profile row of its mode (torque angle and
// tool inspection with every column they take); a refused one answers its error and changes nothing. Pset selections
// and batch resets answer over the wire and leave the selection, reset counters and the advanced change counter in the
// file. The older layout's 18-register submission is carried out.

#include <modbus.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../batch/batch_rows.h"
#include "bridge_page.h"
#include "modbus_program_fixture.h"
#include "plc/command_block.h"
#include "plc/controller_state.h"
#include "support/wait_until.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::json;

TEST_F(ModbusTcpStartupTest, EnabledOnAFreePortItAnswersFromTheLaunchOnAndAnExitWithAClientIsClean) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  std::vector<std::uint32_t> boot_ids;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_FALSE(launch().empty());
    // No wait: the start returned only once the port listened, before the launch line.
    const ModbusClient client = connect(port);
    const std::vector<std::uint16_t> registers = read_inputs(client);
    ASSERT_EQ(registers.size(), 64U);
    // The binary v2 image's signature and versions, and this run's boot id, the same on a second connection.
    EXPECT_EQ(registers[0], 0x5A51);
    EXPECT_EQ(registers[1], 2);
    EXPECT_EQ(registers[2], 0);
    EXPECT_EQ(boot_id_of(read_inputs(connect(port))), boot_id_of(registers));
    boot_ids.push_back(boot_id_of(registers));

    // Exit while `client` is still connected: the server's threads are joined, nothing is reported.
    stop();
    EXPECT_TRUE(plc::testing::bound_socket(port).has_value()) << "the port is free after the exit";
    std::uint16_t after = 0;
    EXPECT_EQ(modbus_read_input_registers(client.get(), 0, 1, &after), -1) << "the connection was closed";
  }
  ASSERT_EQ(boot_ids.size(), 2U);
  EXPECT_NE(boot_ids[0], boot_ids[1]) << "every run has its own boot id";
}

TEST_F(ModbusTcpStartupTest, APortHeldByAnotherProgramIsOneLineAndTheProgramRunsOn) {
  const auto held = plc::testing::bound_socket(0);
  const int held_fd = held ? held->get() : -1;
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::listen(held_fd, 1), 0);
  const std::uint16_t port = plc::testing::port_of(held_fd);
  enable_on(port);

  const std::string url = launch();
  ASSERT_FALSE(url.empty());
  {
    BridgePage page(open_launch_url(url));
    const std::string admin = page.sign_in("admin", kAdminPassword);
    ASSERT_FALSE(admin.empty());
    const Json status = Json::parse(page.invoke_text("modbus_tcp_server_status", {{"sessionToken", admin}}));
    EXPECT_EQ(status.value("ok", Json()).value("running", true), false) << status.dump();
    page.close();
  }
  stop(
      fmt::format("Modbus TCP server auto-start failed: failed to bind Modbus TCP listener on 127.0.0.1:{}: "
                  "Address already in use\n",
                  port));
}

TEST_F(ModbusTcpStartupTest, TheLayoutStoredBeforeTheLaunchIsTheOneTheWireAndTheListingAnswer) {
  struct Read {
    int function;  // 3 or 4
    int start;
    int quantity;
    int exception;                       // 0: answered with `quantity` registers
    std::vector<std::uint16_t> leading;  // of an answer
  };
  struct Case {
    const char* layout;
    std::vector<Read> reads;
    std::size_t input_rows;
    std::size_t holding_rows;
    // The listed `Command.Apply` row of a layout with a command block: its address and notes.
    std::optional<std::pair<int, std::string>> apply;
  };
  const std::string marker = fmt::format("0x{:04X}", plc::kPlcApplyMarker);
  const Case cases[] = {
      // A character layout: no input registers at all, 91 holding registers of plain storage.
      {"hybrid_unified",
       {{4, 0, 1, 2, {}}, {4, 0, 64, 2, {}}, {3, 0, 91, 0, {}}, {3, 0, 92, 2, {}}, {3, 90, 1, 0, {}}},
       0,
       29,
       std::nullopt},
      // The older binary layout: its own 120-register image and 32-register block, the same marker as binary v2.
      {"plc_binary_v1",
       {{4, 0, 120, 0, {0x5A51, 1, 0, 0, 1000, 1000}},
        {4, 100, 21, 2, {}},
        {4, 0, 121, 2, {}},
        {3, 0, 32, 0, {1}},
        {3, 0, 33, 2, {}}},
       36,
       18,
       std::pair<int, std::string>{18, marker + "；必須一次 FC16 寫入 offset 1 起 18 words；FC06 僅暫存，不套用"}},
  };

  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    run_on_stopped_database(database_, fmt::format("UPDATE communication_settings SET modbus_register_layout = '{}' "
                                                   "WHERE id = 'default-communication-settings'",
                                                   c.layout));
    const std::string url = launch();
    ASSERT_FALSE(url.empty());

    const ModbusClient client = connect(port);
    ASSERT_NE(client, nullptr);
    for (const Read& read : c.reads) {
      SCOPED_TRACE(fmt::format("FC{:02} {}/{}", read.function, read.start, read.quantity));
      std::vector<std::uint16_t> registers(static_cast<std::size_t>(read.quantity));
      const int answered = read.function == 4
                               ? modbus_read_input_registers(client.get(), read.start, read.quantity, registers.data())
                               : modbus_read_registers(client.get(), read.start, read.quantity, registers.data());
      if (read.exception == 0) {
        ASSERT_EQ(answered, read.quantity) << modbus_strerror(errno);
        EXPECT_EQ(std::vector<std::uint16_t>(registers.begin(), registers.begin() + read.leading.size()), read.leading);
      } else {
        EXPECT_EQ(answered, -1);
        EXPECT_EQ(errno, MODBUS_ENOBASE + read.exception) << modbus_strerror(errno);
      }
    }

    {
      BridgePage page(open_launch_url(url));
      const std::string admin = page.sign_in("admin", kAdminPassword);
      ASSERT_FALSE(admin.empty());
      const Json rows =
          Json::parse(page.invoke_text("list_modbus_register_map", {{"sessionToken", admin}})).value("ok", Json());
      ASSERT_TRUE(rows.is_array()) << rows.dump();
      std::vector<std::string> kinds;
      for (const Json& row : rows) kinds.push_back(row.value("kind", ""));
      std::vector<std::string> expected_kinds(c.input_rows, "input");
      expected_kinds.insert(expected_kinds.end(), c.holding_rows, "holding");
      EXPECT_EQ(kinds, expected_kinds);
      std::optional<std::pair<int, std::string>> apply;
      for (const Json& row : rows) {
        if (row.value("kind", "") == "holding" && row.value("tag", "") == "Command.Apply") {
          apply = std::pair<int, std::string>{row.value("zero_based_address", -1), row.value("notes", "")};
        }
      }
      EXPECT_EQ(apply, c.apply);
      page.close();
    }
    stop();
  }
}

TEST_F(ModbusTcpStartupTest, TheStoredControllerStateIsWhatTheFirstReadShows) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  batch::testing::StepRow step;
  step.id = "restored-step";
  step.combination_id = "restored";
  step.step_number = 3;
  step.sensor_id = std::nullopt;
  step.expected_count = 70000;  // beyond one register: Batch.Size is a pair
  run_on_stopped_database(
      database_, batch::testing::combination_sql("restored", 42, "B-42", "stop", "Restored recipe") + ";" +
                     batch::testing::step_sql(step) +
                     "UPDATE controller_runtime_state SET active_batch_combination_id = 'restored', tool_locked = 1 "
                     "WHERE id = 1; UPDATE plc_settings_revision SET revision = 131075 WHERE id = 1");

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  const std::vector<std::uint16_t> inputs = read_inputs(client);
  ASSERT_EQ(inputs.size(), 64U);
  EXPECT_EQ(inputs[13] & plc::ControllerSnapshot::kToolLocked, plc::ControllerSnapshot::kToolLocked)
      << "Controller.Status " << inputs[13];
  EXPECT_EQ(inputs[18], 42) << "Batch.PsetId";
  EXPECT_EQ(u32_at(inputs, 52), 70000U) << "Batch.Size";
  const std::uint32_t shown_revision = u32_at(read_holding(client), 25);

  stop();
  // The start itself may raise the revision (its migration touches watched settings): read what it left.
  const std::int64_t stored_revision =
      int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1");
  EXPECT_GE(stored_revision, 131075);
  EXPECT_EQ(shown_revision, stored_revision) << "Reply.Revision";
}

TEST_F(ModbusTcpStartupTest, AMissingControllerRowIsOneLineAndTheProgramServesOn) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  run_on_stopped_database(database_, "DELETE FROM controller_runtime_state");

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  const std::vector<std::uint16_t> inputs = read_inputs(client);
  ASSERT_EQ(inputs.size(), 64U);
  EXPECT_EQ(inputs[0], 0x5A51);
  EXPECT_EQ(inputs[13] & plc::ControllerSnapshot::kToolLocked, 0);

  stop("Controller runtime state restore failed: SQLite: Query returned no rows\n");
}

TEST_F(ModbusTcpStartupTest, Command1IsCarriedOutByTheRunningProgramAndAStaleRevisionIsRefused) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  // A static torque profile the operator has set up, on a 20 N·m sensor.
  run_on_stopped_database(database_, kStaticProfileOnA20NmSensorSql);
  // The static profile's watched columns as they hold the command's values.
  const std::string applied_row =
      "SELECT count(*) FROM measurement_profiles WHERE rowid = (SELECT rowid FROM measurement_profiles ORDER BY "
      "created_at_utc DESC, rowid DESC LIMIT 1) AND target_torque = 10 AND torque_unit = 'Nm' AND condition = "
      "'plus_minus' AND precision_percent = 5";

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);
  const auto status_of = [](const std::vector<std::uint16_t>& h) { return h.size() == 27 ? h[23] : 0; };

  const std::uint32_t first_revision = u32_at(read_holding(client), 25);
  ASSERT_NE(first_revision, 0u);
  // Static torque, N·m, plus/minus, 10.000 at 5.000 %.
  std::vector<std::uint16_t> written = static_torque_command(1, first_revision);
  ASSERT_EQ(modbus_write_registers(client.get(), 1, 20, written.data()), 20) << modbus_strerror(errno);
  // Processing until the worker's next cycle (which a loaded machine may already have run).
  const std::uint16_t at_once = status_of(read_holding(client));
  EXPECT_TRUE(at_once == 1 || at_once == 2) << at_once;
  std::vector<std::uint16_t> holding;
  EXPECT_TRUE(wait_until([&] {
    holding = read_holding(client);
    return status_of(holding) == 2;
  }));
  EXPECT_EQ(holding[24], 0);
  const std::uint32_t new_revision = u32_at(holding, 25);
  EXPECT_NE(new_revision, first_revision);

  // The revision the PLC read first is no longer current.
  written = static_torque_command(2, first_revision, 30000);
  ASSERT_EQ(modbus_write_registers(client.get(), 1, 20, written.data()), 20) << modbus_strerror(errno);
  EXPECT_TRUE(wait_until([&] {
    holding = read_holding(client);
    return status_of(holding) == 3;
  }));
  EXPECT_EQ(holding[24], 2);
  EXPECT_EQ(u32_at(holding, 25), new_revision);

  stop();
  EXPECT_EQ(int64_on_stopped_database(database_, applied_row), 1);
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1"),
            new_revision);
}

TEST_F(ModbusTcpCommandTest, PsetSelectionAnswersOverTheWireAndTheFileHoldsTheSelectionWithItsCountersReset) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  // Pset 7 is runnable with counted work on its schedule; pset 8 was never set up; pset 9 does not exist. The
  // singleton's change counter stands at its last value.
  batch::testing::StepRow ready;
  ready.id = "ready-step";
  ready.combination_id = "ready";
  ready.sensor_id = std::nullopt;
  ready.expected_count = 3;
  batch::testing::StepRow unready = ready;
  unready.id = "unready-step";
  unready.combination_id = "unready";
  run_on_stopped_database(database_,
                          batch::testing::combination_sql("ready", 7, "B-7", "stop", "Ready recipe") + ";" +
                              batch::testing::combination_sql("unready", 8, "B-8", "stop", "Unready recipe", 0) + ";" +
                              batch::testing::step_sql(ready) + batch::testing::step_sql(unready) +
                              "UPDATE batch_step_schedules SET detected_count = 2, nok_count = 1, rehit_count = 1; "
                              "UPDATE controller_runtime_state SET data_sequence = 4294967295 WHERE id = 1");

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);
  const std::uint32_t boot_id = boot_id_of(read_inputs(client));

  struct Case {
    const char* what;
    std::uint16_t code;
    std::uint16_t pset_id;
    std::pair<std::uint16_t, std::uint16_t> reply;
  };
  const Case cases[] = {
      {"batch reset without an active batch", 5, 0, {3, 4}},
      {"a pset that does not exist", 2, 9, {3, 4}},
      {"a pset not set up", 2, 8, {3, 3}},
      {"a runnable pset", 2, 7, {2, 0}},
  };
  std::uint32_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(carry_out(client, controller_command(c.code, ++sequence, boot_id, c.pset_id)), c.reply);
  }
  const std::vector<std::uint16_t> inputs = read_inputs(client);
  ASSERT_EQ(inputs.size(), 64U);
  EXPECT_EQ(inputs[18], 7) << "Batch.PsetId";
  EXPECT_EQ(u32_at(inputs, 52), 3U) << "Batch.Size";

  stop();
  EXPECT_EQ(int64_on_stopped_database(database_,
                                      "SELECT count(*) FROM controller_runtime_state WHERE id = 1 AND "
                                      "active_batch_combination_id = 'ready'"),
            1);
  EXPECT_EQ(int64_on_stopped_database(database_,
                                      "SELECT sum(detected_count + nok_count + rehit_count) FROM "
                                      "batch_step_schedules WHERE combination_id = 'ready'"),
            0);
  EXPECT_EQ(int64_on_stopped_database(database_,
                                      "SELECT sum(detected_count + nok_count + rehit_count) FROM "
                                      "batch_step_schedules WHERE combination_id = 'unready'"),
            4)
      << "a refused selection resets nothing";
  // The selection advanced the change counter once, past its last value to 1; the refusals left it alone.
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT data_sequence FROM controller_runtime_state WHERE id = 1"), 1);
}

TEST_F(ModbusTcpCommandTest, ARefusedCommand1AnswersItsErrorAndLeavesTheProfilesAsTheyWere) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  // The static torque, torque angle and tool inspection profiles are set up on a 20 N·m sensor; the dynamic torque
  // profile is not.
  run_on_stopped_database(database_, std::string(kStaticProfileOnA20NmSensorSql) + "; " +
                                         kAngleAndInspectionProfilesOnThe20NmSensorSql +
                                         "; UPDATE dynamic_torque_profiles SET setup_completed = 0");
  const std::int64_t profiles_before = int64_on_stopped_database(
      database_, "SELECT count(*) FROM measurement_profiles WHERE target_torque = 10 AND precision_percent = 5.5");
  const WatchedProfileColumns watched[] = {kStaticTorqueColumns, kDynamicTorqueColumns, kTorqueAngleColumns,
                                           kToolInspectionColumns};
  std::vector<std::string> rows_before;
  for (const WatchedProfileColumns& w : watched) {
    rows_before.push_back(text_on_stopped_database(database_, newest_row_sql(w)));
  }

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);
  const std::uint32_t revision = u32_at(read_holding(client), 25);
  ASSERT_NE(revision, 0U);

  struct Case {
    const char* what;
    std::uint16_t mode;
    std::uint16_t unit;
    std::uint16_t condition;
    std::array<std::int32_t, 5> scaled;
    std::uint16_t error;
  };
  const Case cases[] = {
      {"a static tolerance that is not a whole number", 1, 1, 0, {10000, 0, 0, 5500, 0}, 3},
      {"a static tolerance of 0", 1, 1, 0, {10000, 0, 0, 0, 0}, 3},
      {"a static tolerance above 30 %", 1, 1, 0, {10000, 0, 0, 31000, 0}, 3},
      {"a static start torque", 1, 1, 0, {10000, 0, 1000, 5000, 0}, 3},
      {"a target angle of 0", 3, 1, 0, {10000, 0, 2000, 5000, 1500}, 3},
      {"a target angle of 361 degrees", 3, 1, 0, {10000, 361000, 2000, 5000, 1500}, 3},
      {"a tool inspection tolerance of 0", 6, 1, 0, {20000, 0, 0, 0, 0}, 3},
      {"the batch mode, every other field invalid too", 5, 1, 1, {-1, -1, -1, -1, -1}, 5},
      {"a profile never set up", 2, 1, 0, {10000, 0, 0, 5000, 0}, 4},
      {"beyond the sensor's ability", 1, 1, 0, {25000, 0, 0, 5000, 0}, 3},
  };
  std::uint32_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(carry_out(client, apply_command(++sequence, revision, c.mode, c.unit, c.condition, c.scaled)),
              (std::pair<std::uint16_t, std::uint16_t>{3, c.error}));
    EXPECT_EQ(u32_at(read_holding(client), 25), revision) << "Reply.Revision";
  }

  stop();
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1"), revision);
  EXPECT_EQ(
      int64_on_stopped_database(
          database_, "SELECT count(*) FROM measurement_profiles WHERE target_torque = 10 AND precision_percent = 5.5"),
      profiles_before);
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT count(*) FROM measurement_profiles WHERE target_torque = 25"),
            0);
  for (std::size_t i = 0; i < std::size(watched); ++i) {
    EXPECT_EQ(text_on_stopped_database(database_, newest_row_sql(watched[i])), rows_before[i]) << watched[i].table;
  }
}

// Command 1 in the torque angle and tool inspection modes, under each judgement condition: the rows the file keeps.
struct AcceptedCommand1Case {
  const char* name;
  std::uint16_t condition;
  const char* torque_angle_row;     // kTorqueAngleColumns
  const char* tool_inspection_row;  // kToolInspectionColumns
};

void PrintTo(const AcceptedCommand1Case& c, std::ostream* out) {
  *out << c.name;
}

class ModbusTcpAcceptedCommand1Test : public ModbusTcpCommandTest,
                                      public ::testing::WithParamInterface<AcceptedCommand1Case> {};

TEST_P(ModbusTcpAcceptedCommand1Test, EachModesNewestRowHoldsTheCommandsValuesAfterTheStop) {
  const AcceptedCommand1Case& param = GetParam();
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  run_on_stopped_database(
      database_, std::string(kStaticProfileOnA20NmSensorSql) + "; " + kAngleAndInspectionProfilesOnThe20NmSensorSql);
  const std::string static_before = text_on_stopped_database(database_, newest_row_sql(kStaticTorqueColumns));

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);

  struct Command {
    const char* what;
    std::uint16_t mode;
    std::uint16_t unit;
    std::array<std::int32_t, 5> scaled;  // target torque, target angle, start torque, tolerance, angle tolerance
    WatchedProfileColumns watched;
    const char* stored;
  };
  const Command commands[] = {
      // 100 kgf·cm is 9.8 N·m, inside the sensor's range, and is stored as it came.
      {"torque angle in kgf-cm, 1.5 degrees of angle tolerance",
       3,
       2,
       {100000, 180000, 3000, 7000, 1500},
       kTorqueAngleColumns,
       param.torque_angle_row},
      {"tool inspection of 20 N·m at 10 %",
       6,
       1,
       {20000, 0, 0, 10000, 0},
       kToolInspectionColumns,
       param.tool_inspection_row},
  };
  std::uint32_t revision = u32_at(read_holding(client), 25);
  ASSERT_NE(revision, 0U);
  std::uint32_t sequence = 0;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(carry_out(client, apply_command(++sequence, revision, c.mode, c.unit, param.condition, c.scaled)),
              (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
    // The change raised the revision, and the next command names the new one.
    const std::uint32_t raised = u32_at(read_holding(client), 25);
    EXPECT_NE(raised, revision);
    revision = raised;
  }

  stop();
  for (const Command& c : commands) {
    EXPECT_EQ(text_on_stopped_database(database_, newest_row_sql(c.watched)), c.stored) << c.what;
  }
  EXPECT_EQ(text_on_stopped_database(database_, newest_row_sql(kStaticTorqueColumns)), static_before)
      << "another mode's profile is left alone";
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1"), revision);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ModbusTcpAcceptedCommand1Test,
    ::testing::Values(
        // Plus or minus: the tool inspection's limits lie 10 % either side of the target.
        AcceptedCommand1Case{"PlusMinus", 0, "100.0|'Kgf-cm'|'plus_minus'|7.0|3.0|180.0|1.5|'greater_than'|'Angle'",
                             "20.0|20.0|20.0|20.0|20.0|'Nm'|'+ -'|'+ -'|'+ -'|10.0|10.0|10.0|18.0|18.0|22.0|22.0"},
        // Greater than: the target itself is the lower limit.
        AcceptedCommand1Case{"GreaterThan", 1, "100.0|'Kgf-cm'|'greater_than'|7.0|3.0|180.0|1.5|'greater_than'|'Angle'",
                             "20.0|20.0|20.0|20.0|20.0|'Nm'|'+'|'+'|'+'|10.0|10.0|10.0|20.0|20.0|22.0|22.0"}),
    [](const ::testing::TestParamInfo<AcceptedCommand1Case>& info) { return std::string(info.param.name); });

TEST_F(ModbusTcpCommandTest, AnEighteenRegisterSubmissionOfTheOlderLayoutIsCarriedOut) {
  const std::uint16_t port = enable_on_free_port();
  ASSERT_NE(port, 0);
  run_on_stopped_database(database_,
                          "UPDATE communication_settings SET modbus_register_layout = 'plc_binary_v1' WHERE id = "
                          "'default-communication-settings'; " +
                              std::string(kStaticProfileOnA20NmSensorSql));

  ASSERT_FALSE(launch().empty());
  const ModbusClient client = connect(port);
  ASSERT_NE(client, nullptr);
  const auto read_block = [&] { return read_from_zero(client, false, 32); };
  const std::uint32_t revision = u32_at(read_block(), 24);
  ASSERT_NE(revision, 0U);
  // Registers 1 to 18: static torque, N·m, plus/minus, 10.000 and 5.000 %, the revision, sequence 1, the marker.
  std::vector<std::uint16_t> submission(18, 0);
  submission[0] = 1;
  submission[1] = 1;
  submission[4] = 10000;
  submission[10] = 5000;
  submission[13] = static_cast<std::uint16_t>(revision >> 16);
  submission[14] = static_cast<std::uint16_t>(revision & 0xFFFF);
  submission[16] = 1;
  submission[17] = plc::kPlcApplyMarker;
  ASSERT_EQ(modbus_write_registers(client.get(), 1, 18, submission.data()), 18) << modbus_strerror(errno);
  std::vector<std::uint16_t> block;
  EXPECT_TRUE(wait_until([&] {
    block = read_block();
    return block.size() == 32 && block[22] >= 2;
  }));
  ASSERT_EQ(block.size(), 32U);
  EXPECT_EQ(block[22], 2) << "Reply.Status";
  EXPECT_EQ(block[23], 0) << "Reply.Error";
  EXPECT_EQ(block[18], 0) << "Command.Apply";
  EXPECT_EQ(u32_at(block, 20), 1U) << "Reply.Sequence";
  const std::uint32_t new_revision = u32_at(block, 24);
  EXPECT_NE(new_revision, revision);

  stop();
  EXPECT_EQ(int64_on_stopped_database(
                database_,
                "SELECT count(*) FROM measurement_profiles WHERE target_torque = 10 AND torque_unit = 'Nm' "
                "AND condition = 'plus_minus' AND precision_percent = 5"),
            1);
  EXPECT_EQ(int64_on_stopped_database(database_, "SELECT revision FROM plc_settings_revision WHERE id = 1"),
            new_revision);
}

}  // namespace
}  // namespace kestrane::testing
