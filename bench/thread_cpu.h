#pragma once

// The calling thread's CPU time so far, user and system apart, in milliseconds (what a write cost the measuring
// thread, the kernel's part for its flush included).

#include <sys/resource.h>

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

}  // namespace kestrane::bench
