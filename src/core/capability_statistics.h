#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace kestrane::core {

// Process capability of a list of torque values against a lower and an upper limit.
struct CapabilityStatistics {
  std::optional<double> cpk;  // none when the values do not spread (see `capability_statistics`)
  std::optional<double> cmk;  // machine capability; always equal to `cpk`, present exactly when it is
  std::size_t count = 0;      // number of values
  double mean = 0.0;
  double sigma = 0.0;  // sample standard deviation (n - 1 in the denominator), or 0
};

// Computes the statistics of `values` against the limits `lower` and `upper`.
//   mean  = sum of the values in list order / n
//   sigma = 0 when every value equals the first one exactly (a value that is not a number counts as different)
//           or when there is only one value; otherwise sqrt(sum of (value - mean)^2 / (n - 1)).
//   Cpk   = min((upper - mean) / (3 sigma), (mean - lower) / (3 sigma)), where a side that is not a number
//           yields to the other; computed only when sigma > 2^-52, since a smaller spread is rounding noise and
//           would give a meaningless, huge index. Otherwise there is no Cpk, and `sigma` still reports its value.
// An empty list (callers pass at least one value) gives count 0, a mean that is not a number, sigma 0, no Cpk.
CapabilityStatistics capability_statistics(std::span<const double> values, double lower, double upper);

}  // namespace kestrane::core
