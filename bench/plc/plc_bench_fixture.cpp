/*
 * Sets up a controller state with fixed values and keeps it changing from a background thread, so
 * reads are timed against data that moves under the same lock. The feeder and the snapshot reader
 * both work through `plc_state.lock()`, follow a steady clock and run until their `stop` flag is
 * set and they are joined. The stored-window loop uses a controller of its own that no thread
 * touches. The replaced global allocation functions count on two levels: per thread while
 * `t_counting` is set, and for the whole process.
 */
#include "plc_bench_fixture.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <utility>

#include "plc/register_layout.h"

namespace kestrane::bench {

thread_local bool t_counting = false;
thread_local std::uint64_t t_allocations = 0;
std::atomic<std::uint64_t> g_process_allocations{0};

FedController::FedController() {
  auto state = controller->plc_state.lock();
  plc::PlcState& plc = **state;
  const auto now = std::chrono::steady_clock::now();
  plc.receiver_connected = true;
  plc.sensor = plc::PlcSensorState{.capacity_nm = 100.0,
                                   .battery_percent = 80,
                                   .serial_number = 0x12345678,
                                   .model_code = 3,
                                   .selected = true,
                                   .paired = true};
  plc.work_target = plc::PlcWorkTarget{.unit_code = 1, .mode = 0};
  plc::ControllerResultRecord result;
  result.sequence = 1;
  result.target_torque = 10.0;
  result.final_torque = 10.2;
  result.final_angle = 45.0;
  result.qc_status = plc::ControllerResultRecord::kQcOk;
  plc.register_result = result;
  plc.result_stored_at = now;
  plc.sensor_reported_at = now;
  // Started last, while `state` still holds the lock from the top of the constructor, so the fixed
  // values are in place before the first sample.
  feeder = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    // Torque repeats after 1,000 samples and angle after 3,600: at i = 1234 they are 2.34 Nm and
    // 123.4 degrees.
    for (std::uint32_t i = 0; !stop.load(); ++i) {
      if (auto fed = controller->plc_state.lock()) {
        const auto at = std::chrono::steady_clock::now();
        (*fed)->sensor_reported_at = at;
        (*fed)->live_sample =
            plc::PlcLiveSample{.torque_nm = 0.01 * (i % 1000), .angle_deg = 0.1 * (i % 3600), .received_at = at};
        ++(*fed)->data_sequence;
      }
      // The due time advances from the previous due time, so a late wake-up doesn't lower the
      // average rate.
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
}

FedController::~FedController() {
  // The thread uses members through `this`, so it must be joined before they are destroyed.
  stop.store(true);
  feeder.join();
}

// The members are declared as controller, stop, thread, so the thread starts once the two it reads
// exist; keep that order.
SnapshotReader::SnapshotReader(std::shared_ptr<plc::ControllerState> read)
    : controller(std::move(read)), thread([this] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
          if (auto state = controller->plc_state.lock()) {
            benchmark::DoNotOptimize(plc::build_controller_snapshot(**state, std::chrono::steady_clock::now()));
          }
          next += std::chrono::milliseconds(16);
          std::this_thread::sleep_until(next);
        }
      }) {}

SnapshotReader::~SnapshotReader() {
  stop.store(true);
  thread.join();
}

void read_stored_windows(benchmark::State& state) {
  plc::ControllerState controller{1u};
  (*controller.banks.input.lock())->assign(64, 0x1234);
  for (auto _ : state) {
    // Takes the layout lock before the bank's lock and holds both while the window is copied out.
    auto layout = controller.banks.layout.lock();
    auto bank = controller.banks.input.lock();
    auto window = plc::read_register_window(**bank, 0, 64);
    benchmark::DoNotOptimize(window->data());
  }
}

}  // namespace kestrane::bench

// The replacements pair malloc with free; GCC's check sees a new-expression's pointer reach free once it inlines
// them into a caller, which is the pairing they are written for.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (kestrane::bench::t_counting) ++kestrane::bench::t_allocations;
  kestrane::bench::g_process_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory, so a zero size asks
  // for one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
