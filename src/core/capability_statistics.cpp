#include "core/capability_statistics.h"

#include <algorithm>
#include <cmath>

namespace kestrane::core {
namespace {

constexpr double kSigmaFloor = 2.220446049250313e-16;  // 2^-52

// The smaller of two indices, where a side that is not a number (a limit that is not a number) gives way to the
// other.
double smaller_index(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

CapabilityStatistics capability_statistics(std::span<const double> values, double lower, double upper) {
  CapabilityStatistics stats;
  stats.count = values.size();
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  stats.mean = sum / n;  // an empty list gives 0 / 0, not a number

  const bool all_equal = std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); });
  if (all_equal || values.size() == 1) return stats;

  double squares = 0.0;
  for (double v : values) {
    const double deviation = v - stats.mean;
    squares += deviation * deviation;
  }
  stats.sigma = std::sqrt(squares / (n - 1.0));
  if (stats.sigma > kSigmaFloor) {
    const double cpu = (upper - stats.mean) / (3.0 * stats.sigma);
    const double cpl = (stats.mean - lower) / (3.0 * stats.sigma);
    stats.cpk = smaller_index(cpu, cpl);
    stats.cmk = stats.cpk;
  }
  return stats;
}

}  // namespace kestrane::core
