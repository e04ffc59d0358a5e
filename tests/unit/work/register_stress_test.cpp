// The register images under load: a sample feeder at 1 kHz, publications of every work mode, readers of the
// images and banks, and layout changes, all at once. Under ThreadSanitizer and the lock-order check this finds a
// race or a lock taken against the order; every reader checks that the banks it sees have its layout's sizes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "plc/binary_images.h"
#include "plc/controller_publication.h"
#include "plc/register_layout.h"
#include "work/sample_apply.h"

namespace kestrane::work {
namespace {

using core::WorkModeKind;
using plc::ModbusRegisterLayout;

constexpr int kSamples = 1000;  // one second of samples at 1 kHz
constexpr int kResultsPerMode = 200;
constexpr int kLayoutChanges = 300;  // ends on the second binary layout
constexpr std::uint8_t kStaticSubscriber = 0;

plc::ControllerResultRecord record_of(std::int64_t sequence) {
  plc::ControllerResultRecord record;
  record.sequence = sequence;
  record.sensor_serial = "305419896";
  record.measured_at = "2026-03-01T10:00:00.000Z";
  record.torque_unit = "Nm";
  record.torque_condition = "plus_minus";
  record.tolerance_percent = 5.0;
  record.target_torque = 10.0;
  record.final_torque = 10.0 + static_cast<double>(sequence % 7) * 0.1;
  record.judged_torque = record.final_torque;
  record.workstation = std::to_string(sequence).append("-ST");
  record.part_number = "WP";
  record.qc_status = plc::ControllerResultRecord::kQcOk;
  return record;
}

TEST(RegisterStress, SamplesPublicationsReadsAndLayoutChangesTogether) {
  auto app = app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/kestrane-stress.sqlite3");
  plc::ControllerState& controller = *app->controller;
  (*controller.plc_state.lock())->work_target = plc::PlcWorkTarget{.unit_code = 1, .mode = 0};
  (*controller.plc_state.lock())->receiver_connected = true;
  **app->work.rf_work_context.lock() = RfWorkContext{.context_id = 1, .started = true};
  {
    auto record = controller.work_record.lock();
    (*record)->sensor = plc::CurrentSensorIdentity{"sensor-1", "305419896", "RQL", 100.0};
    (*record)->work_target = plc::ReadApiWorkTarget{.context_id = 1};
  }
  **app->work.active_work_mode.lock() = 0;

  std::atomic<bool> done{false};
  std::atomic<int> wrong_sizes{0};
  std::atomic<int> wrong_headers{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
      rf::TorqueSample sample;
      sample.static_raw = static_cast<std::uint32_t>(i % 2000);
      sample.angle_tenths = static_cast<std::int16_t>(i % 3600);
      apply_sample_to_work_context(app->work, sample, kStaticSubscriber);
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);  // the feeder's rate, not a wait for another thread
    }
  });
  for (const WorkModeKind mode :
       {WorkModeKind::StaticTorque, WorkModeKind::DynamicTorque, WorkModeKind::TorqueAngle, WorkModeKind::TorqueTest,
        WorkModeKind::BatchOperation, WorkModeKind::ToolInspection}) {
    threads.emplace_back([&, mode] {
      for (int i = 1; i <= kResultsPerMode; ++i) plc::publish_result_to_register_banks(controller, mode, record_of(i));
    });
  }
  threads.emplace_back([&] {
    const std::array<ModbusRegisterLayout, 3> layouts{
        ModbusRegisterLayout::HybridUnified, ModbusRegisterLayout::PlcBinaryV1, ModbusRegisterLayout::PlcBinaryV2};
    for (int i = 0; i < kLayoutChanges; ++i) plc::set_register_layout(controller.banks, layouts[i % layouts.size()]);
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        // As a read request does it: the layout held for the whole read, the banks and the state one at a time.
        auto layout = controller.banks.layout.lock();
        ASSERT_TRUE(layout.has_value());
        const std::optional<plc::RegisterBankSizes> sizes = plc::register_bank_sizes(**layout);
        ASSERT_TRUE(sizes.has_value());
        std::size_t input_size = 0;
        std::size_t holding_size = 0;
        if (auto input = controller.banks.input.lock()) input_size = (*input)->size();
        if (auto holding = controller.banks.holding.lock()) {
          holding_size = (*holding)->size();
          (void)plc::read_register_window(**holding, 0, 20);
        }
        if (input_size != sizes->input || holding_size != sizes->holding) ++wrong_sizes;
        if (**layout != ModbusRegisterLayout::HybridUnified) {
          auto state = controller.plc_state.lock();
          ASSERT_TRUE(state.has_value());
          const auto now = std::chrono::steady_clock::now();
          if (**layout == ModbusRegisterLayout::PlcBinaryV2) {
            const plc::PlcV2InputImage image =
                plc::encode_plc_v2_input_registers(plc::build_controller_snapshot(**state, now));
            if (image[0] != 0x5A51 || image[1] != 2) ++wrong_headers;
            (void)plc::read_register_window(image, 0, 64);
          } else {
            const plc::PlcV1InputImage image = plc::encode_plc_v1_input_registers(**state, now);
            if (image[0] != 0x5A51 || image[1] != 1) ++wrong_headers;
            (void)plc::read_register_window(image, 56, 64);
          }
        }
        ++reads;
      }
    });
  }
  for (std::size_t i = 0; i + 2 < threads.size(); ++i) threads[i].join();
  done.store(true);
  threads[threads.size() - 2].join();
  threads.back().join();

  EXPECT_EQ(wrong_sizes.load(), 0);
  EXPECT_EQ(wrong_headers.load(), 0);
  EXPECT_GT(reads.load(), 0);
  const plc::PlcState state = **controller.plc_state.lock();
  // Each mode's sequences rise, so a binary layout stores each result once at most.
  EXPECT_LE(state.result_sequence, static_cast<std::uint32_t>(6 * kResultsPerMode));
  for (const std::int64_t newest : state.last_result_times) EXPECT_LE(newest, kResultsPerMode);
  // The last change was to the second binary layout, whose banks stay at its sizes.
  EXPECT_EQ(plc::current_register_layout(controller), ModbusRegisterLayout::PlcBinaryV2);
  EXPECT_EQ((*controller.banks.input.lock())->size(), 64u);
  EXPECT_EQ((*controller.banks.holding.lock())->size(), 27u);
}

}  // namespace
}  // namespace kestrane::work
