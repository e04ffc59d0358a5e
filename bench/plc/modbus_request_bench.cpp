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
#include "plc_bench_fixture.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

using kestrane::plc::ControllerState;

double g_allocations_per_request = -1;

using Controller = kestrane::bench::FedController;

void BM_HandledRequest(benchmark::State& state) {
  Controller fixture;
  const kestrane::plc::ModbusServiceContext context{fixture.controller, kestrane::plc::new_modbus_tcp_diagnostics(), 1};
  const kestrane::plc::ModbusRequest request{
      .unit_id = 1, .function = kestrane::plc::kModbusReadInputRegisters, .start = 0, .quantity = 64};
  // The first record makes the kept time text; every later one writes into it.
  (void)kestrane::plc::handle_modbus_request(context, request);
  g_allocations_per_request = kestrane::bench::allocations_per_iteration(state, [&] {
    auto answer = kestrane::plc::handle_modbus_request(context, request);
    benchmark::DoNotOptimize(answer);
  });
}

// The same read of a stored image, as a character layout is served: the layout lock, the bank's lock and the
// window out of its 64 registers.
void BM_StoredWindow(benchmark::State& state) {
  kestrane::bench::read_stored_windows(state);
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
    const auto handled = kestrane::bench::time_pair(times, "BM_HandledRequest", "BM_StoredWindow");
    if (!handled) return;
    const double ratio = handled->ratio();
    std::printf(
        "modbus request: handled FC04 of 64 %.3f us, stored window %.3f us, ratio %.2f, allocations per request "
        "%.2f\n",
        handled->measured, handled->reference, ratio, g_allocations_per_request);
    // The two texts and the answer's registers.
    const bool met = ratio <= 15.0 && g_allocations_per_request <= 3.0;
    std::printf("modbus request: budget ratio <= 15 and at most 3 allocations per request: %s\n",
                met ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
