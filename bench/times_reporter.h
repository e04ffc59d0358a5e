#pragma once

// The console table of Google Benchmark, followed by lines of the bench's own (ratios against a reference measured
// in the same run, rates, budgets), computed from each benchmark's adjusted real time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::bench {

// Adjusted real time (in the benchmark's unit) by benchmark function name, so that the iteration settings of a
// run do not matter.
using BenchTimes = std::map<std::string, double>;

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimesReporter(std::function<void(const BenchTimes&)> finish) : finish_(std::move(finish)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    finish_(times_);
  }

 private:
  std::function<void(const BenchTimes&)> finish_;
  BenchTimes times_;
};

// The adjusted times of a measured benchmark and of its reference.
struct TimePair {
  double measured = 0.0;
  double reference = 0.0;
  double ratio() const { return measured / reference; }
};

// The pair when both ran and both took time; none otherwise (filtered out of the run, or skipped).
inline std::optional<TimePair> time_pair(const BenchTimes& times, const std::string& measured,
                                         const std::string& reference) {
  const auto m = times.find(measured);
  const auto r = times.find(reference);
  if (m == times.end() || r == times.end() || m->second <= 0 || r->second <= 0) return std::nullopt;
  return TimePair{m->second, r->second};
}

// Prints "<label>: <measured / reference>" when both ran.
inline void print_ratio(const BenchTimes& times, const char* label, const std::string& measured,
                        const std::string& reference) {
  const auto m = times.find(measured);
  const auto r = times.find(reference);
  if (m == times.end() || r == times.end() || r->second <= 0) return;
  std::printf("%s: %.2f\n", label, m->second / r->second);
}

}  // namespace kestrane::bench
