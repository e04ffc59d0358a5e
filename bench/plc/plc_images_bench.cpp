// One Modbus read of the `plc_binary_v2` input image as the request handler will make it: the layout lock, the
// controller snapshot under "PLC state" at the current instant, the 64-register encoding and the requested window,
// while a feeder stores a live sample every millisecond. Reference in the same run: the same read of a stored
// 64-register image (the layout lock, the bank's lock and the window), as the character layouts are served. The run
// also counts the heap allocations of the measuring thread per read: with no text in the controller state the
// window's vector is the only one.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "plc/binary_images.h"
#include "plc/controller_state.h"
#include "plc/register_layout.h"
#include "plc_bench_fixture.h"
#include "smoke_mode.h"
#include "times_reporter.h"

namespace {

using kestrane::plc::ControllerState;

double g_allocations_per_read = -1;

using Controller = kestrane::bench::FedController;

void BM_EncodedRead(benchmark::State& state) {
  Controller fixture;
  ControllerState& controller = *fixture.controller;
  const double per_read = kestrane::bench::allocations_per_iteration(state, [&] {
    auto layout = controller.banks.layout.lock();
    kestrane::plc::PlcV2InputImage image;
    {
      auto plc = controller.plc_state.lock();
      image = kestrane::plc::encode_plc_v2_input_registers(
          kestrane::plc::build_controller_snapshot(**plc, std::chrono::steady_clock::now()));
    }
    auto window = kestrane::plc::read_register_window(image, 0, 64);
    benchmark::DoNotOptimize(window->data());
  });
  // The window is the one allocation a read needs.
  g_allocations_per_read = per_read - 1.0;
}

// The same read of a stored image, as a character layout is served: the layout lock, the bank's lock and the
// window out of its 64 registers.
void BM_StoredWindow(benchmark::State& state) {
  kestrane::bench::read_stored_windows(state);
}

using kestrane::bench::min_time;
BENCHMARK(BM_EncodedRead)->Unit(benchmark::kMicrosecond)->MinTime(min_time(1.0))->UseRealTime();
BENCHMARK(BM_StoredWindow)->Unit(benchmark::kMicrosecond)->MinTime(min_time(0.5))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Prints the usual table, then both mean times per read, their ratio, the allocations and the budget.
  kestrane::bench::TimesReporter reporter([](const kestrane::bench::BenchTimes& times) {
    const auto encoded = kestrane::bench::time_pair(times, "BM_EncodedRead", "BM_StoredWindow");
    if (!encoded) return;
    const double ratio = encoded->ratio();
    std::printf(
        "plc images: encoded read %.3f us, stored window %.3f us, ratio %.2f, allocations per image beyond the window "
        "%.2f\n",
        encoded->measured, encoded->reference, ratio, g_allocations_per_read);
    const bool met = ratio <= 10.0 && g_allocations_per_read == 0.0;
    std::printf("plc images: budget ratio <= 10 and no allocation beyond the window: %s\n", met ? "met" : "MISSED");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
