#pragma once

// The calling thread's CPU time so far, user and system apart, in milliseconds (what a write cost the measuring
// thread, the kernel's part for its flush included), the wall and CPU times of timed calls, and the rounds in which
// a measured call and its reference take turns.

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace kestrane::bench {

struct CpuTime {
  double user = 0.0;
  double system = 0.0;
};

inline CpuTime thread_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

// Wall and CPU time of one call each, in milliseconds, appended to a side's figures.
struct SideTimes {
  std::vector<double>& wall;
  std::vector<double>& user;
  std::vector<double>& system;

  // Runs `call` and answers what it answered.
  template <class Call>
  auto time(Call&& call) {
    const CpuTime cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = call();
    const auto stop = std::chrono::steady_clock::now();
    const CpuTime cpu_stop = thread_cpu_ms();
    user.push_back(cpu_stop.user - cpu_start.user);
    system.push_back(cpu_stop.system - cpu_start.system);
    wall.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    return outcome;
  }
};

// Runs `measured` and `reference` one after the other, `measured` first in even rounds and `reference` first in odd
// ones, so that a stall of the machine (a disk's flush) lands on both alike; answers both outcomes, in that order.
template <class Measured, class Reference>
auto in_turns(int round, Measured&& measured, Reference&& reference) {
  std::optional<decltype(measured())> first;
  std::optional<decltype(reference())> second;
  if (round % 2 == 0) {
    first.emplace(measured());
    second.emplace(reference());
  } else {
    second.emplace(reference());
    first.emplace(measured());
  }
  return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace kestrane::bench
