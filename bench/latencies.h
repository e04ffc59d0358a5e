#pragma once

// Latencies that a bench collects per name while it runs and reads back in its summary: the collection, the
// percentiles and the mean they are summed up with, and the figures of a measured side against its reference that
// the summary and budget lines print.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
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

// The value at `fraction` (0..1) of the sorted values, the rank rounded down (as the Modbus server and realtime
// stream benches have always read theirs); 0 for none.
inline double lower_percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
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

// `measured / reference`, or 0 when the reference is not above 0.
inline double ratio_to(double measured, double reference) {
  return reference > 0 ? measured / reference : 0.0;
}

// The word a budget line ends in.
inline const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

// The latencies collected under a measured name and a reference name, with the percentile of each at one fraction.
struct PercentilePair {
  const std::vector<double>& measured;
  const std::vector<double>& reference;
  double value = 0.0;            // the measured side's percentile
  double reference_value = 0.0;  // the reference's
  double ratio = 0.0;            // value / reference_value, 0 when the reference's is 0
};

// The pair at `fraction`; none when either side collected nothing (filtered out of the run, or skipped at once).
inline std::optional<PercentilePair> percentile_pair(const std::string& measured, const std::string& reference,
                                                     double fraction) {
  const auto& all = latencies();
  const auto m = all.find(measured);
  const auto r = all.find(reference);
  if (m == all.end() || r == all.end() || m->second.empty() || r->second.empty()) return std::nullopt;
  const double value = percentile(m->second, fraction);
  const double reference_value = percentile(r->second, fraction);
  return PercentilePair{m->second, r->second, value, reference_value, ratio_to(value, reference_value)};
}

// "<prefix>: <what> p<n> <x> ms, bare p<n> <y> ms, ratio <r>" and "<prefix>: budget <what> p<n> <= <budget>x bare:
// met|MISSED" for the latencies under `measured` and `reference` at `fraction`, the times with `decimals` decimals;
// nothing when either side collected nothing.
inline void print_against_bare(const char* prefix, const char* what, const std::string& measured,
                               const std::string& reference, double fraction, double budget, int decimals) {
  const auto pair = percentile_pair(measured, reference, fraction);
  if (!pair) return;
  const int p = static_cast<int>(fraction * 100);
  std::printf("%s: %s p%d %.*f ms, bare p%d %.*f ms, ratio %.2f\n", prefix, what, p, decimals, pair->value, p, decimals,
              pair->reference_value, pair->ratio);
  std::printf("%s: budget %s p%d <= %.1fx bare: %s\n", prefix, what, p, budget, verdict(pair->ratio <= budget));
}

}  // namespace kestrane::bench
