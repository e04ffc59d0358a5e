#pragma once

// What the PLC read benches share: a fed controller state, the snapshot reader beside it and the count of the measuring
// thread's heap allocations (the replaced global allocation functions live in plc_bench_fixture.cpp, linked into both).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "plc/controller_state.h"

namespace kestrane::bench {

// Whether this thread's allocations are counted, and how many were counted.
extern thread_local bool t_counting;
extern thread_local std::uint64_t t_allocations;
// Every allocation of the process, on any thread (for the servers' threads, which no bench code runs on).
extern std::atomic<std::uint64_t> g_process_allocations;

// Runs `body` once per iteration of `state` with this thread's allocations counted; the allocations per iteration.
template <class Body>
double allocations_per_iteration(benchmark::State& state, Body&& body) {
  std::uint64_t runs = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    t_allocations = 0;
    t_counting = true;
    body();
    t_counting = false;
    allocations += t_allocations;
    ++runs;
  }
  return static_cast<double>(allocations) / static_cast<double>(runs);
}

// A controller with a connected receiver, a bound sensor, a static torque work in Nm and a stored result without
// texts, and a thread that stores a new live sample every millisecond until it is stopped.
struct FedController {
  FedController();
  ~FedController();
  FedController(const FedController&) = delete;
  FedController& operator=(const FedController&) = delete;

  std::shared_ptr<plc::ControllerState> controller = std::make_shared<plc::ControllerState>(0x5EED5EEDu);
  std::atomic<bool> stop{false};
  std::thread feeder;
};

// A thread that builds a controller snapshot of `controller` every 16 ms, as the realtime view reads it, until it is
// destroyed: the reader the Modbus server benches run beside the served requests.
struct SnapshotReader {
  explicit SnapshotReader(std::shared_ptr<plc::ControllerState> controller);
  ~SnapshotReader();
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  std::shared_ptr<plc::ControllerState> controller;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The reference both benches measure against: the window of a stored 64-register image read under the layout lock
// and the input bank's lock, as the character layouts are served.
void read_stored_windows(benchmark::State& state);

}  // namespace kestrane::bench
