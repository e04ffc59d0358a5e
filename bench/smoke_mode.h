// Smoke mode of the benchmark programs.
//
// CTest runs every benchmark program once with KESTRANE_BENCH_SMOKE=1 and --benchmark_min_time=0.01 (for the
// benchmarks without counts of their own), so that a crash, an error or a missing summary line fails the test
// command instead of waiting for the next manual run. In that mode each benchmark makes a single iteration over a
// small data set: the figures it prints mean nothing, the fact that it ran through and printed them does. Measuring
// runs (no variable) are unchanged.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace kestrane::bench {

// True when KESTRANE_BENCH_SMOKE is set to anything but "" or "0".
inline bool smoke_mode() {
  static const bool on = [] {
    const char* value = std::getenv("KESTRANE_BENCH_SMOKE");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
  }();
  return on;
}

// `full` in a measuring run, `smoke` in smoke mode: data-set sizes, iteration counts, settle intervals.
template <class T>
T measured_or_smoke(T full, T smoke) {
  return smoke_mode() ? smoke : full;
}

// For ->Iterations(): `n` in a measuring run, one in smoke mode.
inline benchmark::IterationCount iterations(benchmark::IterationCount n) {
  return smoke_mode() ? 1 : n;
}

// For ->MinTime(): `seconds` in a measuring run; in smoke mode a time that the first iteration always exceeds, so
// that exactly one runs.
inline double min_time(double seconds) {
  return smoke_mode() ? 1e-9 : seconds;
}

}  // namespace kestrane::bench
