// One function-04 request of the 64 registers of the `plc_binary_v2` input image through `handle_modbus_request`:
// the request text, the layout lock, the snapshot under "PLC state" at the current instant, the encoding, the
// window, the response text with its 64 registers and the exchange recorded in the diagnostics, while a feeder
// stores a live sample every millisecond. Reference in the same run: the read of a stored 64-register image (the
// layout lock, the bank's lock and `read_register_window`), as the character layouts are served. The run also counts
// the heap allocations of the measuring thread per request: the two texts and the answer's registers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "plc/controller_state.h"
#include "plc/modbus_request.h"
#include "plc/register_layout.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

// The allocations of the thread that counts them (the feeder's are not looked at).
thread_local bool t_counting = false;
thread_local std::uint64_t t_allocations = 0;

}  // namespace

// The replacements pair malloc with free; GCC's check sees a new-expression's pointer reach free once it inlines
// them into a caller, which is the pairing they are written for.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using kestrane::plc::ControllerState;
using kestrane::plc::PlcState;

double g_allocations_per_request = -1;

// A controller with a connected receiver, a bound sensor, a static torque work in Nm and a stored result without
// texts, and a thread that stores a new live sample every millisecond until it is stopped.
struct Controller {
  Controller() {
    auto state = controller->plc_state.lock();
    PlcState& plc = **state;
    const auto now = std::chrono::steady_clock::now();
    plc.receiver_connected = true;
    plc.sensor = kestrane::plc::PlcSensorState{.capacity_nm = 100.0,
                                               .battery_percent = 80,
                                               .serial_number = 0x12345678,
                                               .model_code = 3,
                                               .selected = true,
                                               .paired = true};
    plc.work_target = kestrane::plc::PlcWorkTarget{.unit_code = 1, .mode = 0};
    kestrane::plc::ControllerResultRecord result;
    result.sequence = 1;
    result.target_torque = 10.0;
    result.final_torque = 10.2;
    result.final_angle = 45.0;
    result.qc_status = kestrane::plc::ControllerResultRecord::kQcOk;
    plc.register_result = result;
    plc.result_stored_at = now;
    plc.sensor_reported_at = now;
    feeder = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      for (std::uint32_t i = 0; !stop.load(); ++i) {
        if (auto fed = controller->plc_state.lock()) {
          const auto at = std::chrono::steady_clock::now();
          (*fed)->sensor_reported_at = at;
          (*fed)->live_sample = kestrane::plc::PlcLiveSample{
              .torque_nm = 0.01 * (i % 1000), .angle_deg = 0.1 * (i % 3600), .received_at = at};
          ++(*fed)->data_sequence;
        }
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Controller() {
    stop.store(true);
    feeder.join();
  }

  std::shared_ptr<ControllerState> controller = std::make_shared<ControllerState>(0x5EED5EEDu);
  std::atomic<bool> stop{false};
  std::thread feeder;
};

void BM_HandledRequest(benchmark::State& state) {
  Controller fixture;
  const kestrane::plc::ModbusServiceContext context{fixture.controller, kestrane::plc::new_modbus_tcp_diagnostics(), 1};
  const kestrane::plc::ModbusRequest request{
      .unit_id = 1, .function = kestrane::plc::kModbusReadInputRegisters, .start = 0, .quantity = 64};
  // The first record makes the kept time text; every later one writes into it.
  (void)kestrane::plc::handle_modbus_request(context, request);
  std::uint64_t requests = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    t_allocations = 0;
    t_counting = true;
    auto answer = kestrane::plc::handle_modbus_request(context, request);
    t_counting = false;
    benchmark::DoNotOptimize(answer);
    allocations += t_allocations;
    ++requests;
  }
  g_allocations_per_request = static_cast<double>(allocations) / static_cast<double>(requests);
}

// The same read of a stored image, as a character layout is served: the layout lock, the bank's lock and the
// window out of its 64 registers.
void BM_StoredWindow(benchmark::State& state) {
  ControllerState controller{1u};
  (*controller.banks.input.lock())->assign(64, 0x1234);
  for (auto _ : state) {
    auto layout = controller.banks.layout.lock();
    auto bank = controller.banks.input.lock();
    auto window = kestrane::plc::read_register_window(**bank, 0, 64);
    benchmark::DoNotOptimize(window->data());
  }
}

using kestrane::bench::min_time;
BENCHMARK(BM_HandledRequest)->Unit(benchmark::kMicrosecond)->MinTime(min_time(1.0))->UseRealTime();
BENCHMARK(BM_StoredWindow)->Unit(benchmark::kMicrosecond)->MinTime(min_time(0.5))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then both mean times per request, their ratio, the allocations and the budget.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    const auto handled = times.find("BM_HandledRequest");
    const auto stored = times.find("BM_StoredWindow");
    if (handled == times.end() || stored == times.end() || handled->second <= 0 || stored->second <= 0) return;
    const double ratio = handled->second / stored->second;
    std::printf(
        "modbus request: handled FC04 of 64 %.3f us, stored window %.3f us, ratio %.2f, allocations per request "
        "%.2f\n",
        handled->second, stored->second, ratio, g_allocations_per_request);
    // The two texts and the answer's registers.
    const bool met = ratio <= 15.0 && g_allocations_per_request <= 3.0;
    std::printf("modbus request: budget ratio <= 15 and at most 3 allocations per request: %s\n",
                met ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
