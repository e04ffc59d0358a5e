#pragma once

// Latencies that a bench collects per name while it runs and reads back in its summary: the collection, and the
// nearest-rank percentile and the mean they are summed up with.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kestrane::bench {

// Latencies in milliseconds (or the bench's own unit) by name, printed by the benchmark's summary.
inline std::map<std::string, std::vector<double>>& latencies() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

// The value at `fraction` (0..1) of the sorted values, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The mean of the values; 0 for none.
inline double mean(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (const double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kestrane::bench
