// Many clients' requests at once, while samples and results are published and the layout changes: each answer is
// one the layout it saw could give, every request is counted once, and (under ThreadSanitizer and the debug lock
// order check) no access races and no lock is taken out of order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plc/command_block.h"
#include "plc/controller_publication.h"
#include "plc/modbus_request.h"
#include "plc/register_layout.h"

namespace kestrane::plc {
namespace {

constexpr std::uint32_t kStressBootId = 0x0BADCAFE;

ControllerResultRecord published_result(std::int64_t sequence) {
  ControllerResultRecord record;
  record.sequence = sequence;
  record.sensor_serial = "305419896";
  record.measured_at = "2026-03-01T10:00:00.000Z";
  record.torque_unit = "Nm";
  record.target_torque = 10.0;
  record.final_torque = 10.0 + 0.001 * static_cast<double>(sequence % 1000);
  record.final_angle = 30.0;
  record.part_number = "WP";
  record.qc_status = ControllerResultRecord::kQcOk;
  return record;
}

// A "lock tool" command of the v2 block, registers 1 to 20.
std::vector<std::uint16_t> lock_tool_command(std::uint32_t sequence) {
  std::vector<std::uint16_t> values(20, 0);
  values[0] = 3;
  values[1] = static_cast<std::uint16_t>(sequence >> 16);
  values[2] = static_cast<std::uint16_t>(sequence);
  values[3] = static_cast<std::uint16_t>(kStressBootId >> 16);
  values[4] = static_cast<std::uint16_t>(kStressBootId);
  values[19] = kPlcApplyMarker;
  return values;
}

TEST(ModbusRequestConcurrency, ClientsBesidePublicationsAndLayoutChanges) {
  const auto controller = std::make_shared<ControllerState>(kStressBootId);
  const ModbusServiceContext context{controller, new_modbus_tcp_diagnostics(), 1};
  std::atomic<bool> stop{false};

  std::vector<std::thread> publishers;
  // Live samples, as the work runtime stores them.
  publishers.emplace_back([&] {
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      if (auto state = controller->plc_state.lock()) {
        const auto now = std::chrono::steady_clock::now();
        (*state)->receiver_connected = true;
        (*state)->sensor_reported_at = now;
        (*state)->work_target = PlcWorkTarget{.unit_code = 1, .mode = 0};
        (*state)->live_sample = PlcLiveSample{.torque_nm = 0.01 * (i % 1000), .angle_deg = 1.0, .received_at = now};
        ++(*state)->data_sequence;
      }
    }
  });
  // Completed results, into whichever image the layout keeps them in.
  publishers.emplace_back([&] {
    for (std::int64_t sequence = 1; !stop.load(); ++sequence) {
      publish_result_to_register_banks(*controller, core::WorkModeKind::StaticTorque, published_result(sequence));
    }
  });
  // The worker's side of the v2 block: each command in flight is answered, so that later ones are taken.
  publishers.emplace_back([&] {
    while (!stop.load()) {
      std::optional<std::uint32_t> in_flight;
      if (auto block = controller->command_block.lock(); block && (*block)->in_flight)
        in_flight = (*block)->in_flight_sequence;
      if (in_flight.has_value())
        (void)set_plc_command_reply(controller->command_block, *in_flight, PlcCommandOutcome{1});
    }
  });
  // The layout changes, each one clearing and resizing the banks.
  publishers.emplace_back([&] {
    const ModbusRegisterLayout order[] = {ModbusRegisterLayout::PlcBinaryV1, ModbusRegisterLayout::HybridUnified,
                                          ModbusRegisterLayout::PlcBinaryV2};
    for (std::size_t i = 0; !stop.load(); ++i) set_register_layout(controller->banks, order[i % 3]);
  });

  constexpr int kClients = 8;
  constexpr int kRounds = 400;
  std::vector<std::vector<std::string>> problems(kClients);
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      std::vector<std::string>& found = problems[static_cast<std::size_t>(client)];
      for (int round = 0; round < kRounds; ++round) {
        // The whole v2 image or the first 64 of v1's, both beginning with the signature; nothing in hybrid.
        const auto input = handle_modbus_request(
            context, ModbusRequest{.unit_id = 1, .function = kModbusReadInputRegisters, .start = 0, .quantity = 64});
        if (const auto* read = input ? std::get_if<ModbusRegistersRead>(&*input) : nullptr) {
          if (read->registers.size() != 64 || read->registers[0] != 0x5A51) found.push_back("FC04 registers");
        } else if (!input || std::get<ModbusException>(*input) != ModbusException::IllegalDataAddress) {
          found.push_back("FC04 answer");
        }
        // Every layout has at least 27 holding registers.
        const auto holding = handle_modbus_request(
            context, ModbusRequest{.unit_id = 1, .function = kModbusReadHoldingRegisters, .start = 0, .quantity = 27});
        const auto* block = holding ? std::get_if<ModbusRegistersRead>(&*holding) : nullptr;
        if (block == nullptr || block->registers.size() != 27) found.push_back("FC03 answer");
        // Taken (v2, hybrid), refused as out of the writable registers (v1), or as busy or not newer (v2).
        const auto sequence = static_cast<std::uint32_t>(client * kRounds + round + 1);
        const auto written = handle_modbus_request(context, ModbusRequest{.unit_id = 1,
                                                                          .function = kModbusWriteMultipleRegisters,
                                                                          .start = 1,
                                                                          .quantity = 20,
                                                                          .values = lock_tool_command(sequence)});
        if (!written) {
          found.push_back("FC16 no answer");
        } else if (const auto* refused = std::get_if<ModbusException>(&*written)) {
          if (*refused != ModbusException::IllegalDataAddress && *refused != ModbusException::IllegalDataValue &&
              *refused != ModbusException::ServerDeviceBusy)
            found.push_back("FC16 exception " + std::to_string(static_cast<int>(*refused)));
        } else if (std::get<ModbusWriteEcho>(*written) != ModbusWriteEcho{1, 20}) {
          found.push_back("FC16 echo");
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  stop.store(true);
  for (std::thread& publisher : publishers) publisher.join();

  for (int client = 0; client < kClients; ++client) {
    EXPECT_TRUE(problems[static_cast<std::size_t>(client)].empty())
        << "client " << client << ": " << problems[static_cast<std::size_t>(client)].size() << " answers, first "
        << problems[static_cast<std::size_t>(client)].front();
  }
  const ModbusTcpDiagnostics recorded = **context.diagnostics->lock();
  constexpr std::uint64_t kRequests = std::uint64_t{kClients} * kRounds;
  EXPECT_EQ(recorded.request_count, 3 * kRequests);
  EXPECT_EQ(recorded.success_count + recorded.failure_count, 3 * kRequests);
  EXPECT_EQ(recorded.fc04_request_count, kRequests);
  EXPECT_EQ(recorded.fc03_request_count, kRequests);
  EXPECT_EQ(recorded.fc03_failure_count, 0u);
}

}  // namespace
}  // namespace kestrane::plc
