/*
 * Checks the count, mean, sigma and the optional cpk and cmk that capability_statistics returns.
 * One test replays cases from a JSON fixture, turning null limits into NaN and comparing within a
 * relative tolerance; the others pin results for small lists, NaN input and no input. Together
 * they keep two outcomes apart: an index that is absent and an index that is present but holds
 * NaN.
 */
#include "core/capability_statistics.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrane::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative agreement with the exact (rational) reference; the product sums in plain floating point, so the last
// few bits may differ on long lists.
void expect_close(double actual, double expected, const char* what) {
  // An expected value of 0 makes the tolerance 0 as well, so a sigma of 0 must match exactly.
  const double tolerance = std::fabs(expected) * 1e-12;
  EXPECT_NEAR(actual, expected, tolerance) << what;
}

// JSON has no NaN, so the fixture marks a limit that is not a number with null, on which
// get<double> would throw.
double number_or_nan(const nlohmann::json& value) {
  return value.is_null() ? kNaN : value.get<double>();
}

// The reference values were computed by capability_reference.py with Python's statistics module.
TEST(CapabilityStatisticsTest, MatchesTheIndependentReference) {
  std::ifstream file(std::string(KESTRANE_FIXTURE_DIR) + "/core/capability_reference.json");
  ASSERT_TRUE(file.is_open());
  const nlohmann::json cases = nlohmann::json::parse(file);
  // Without a minimum, an emptied fixture would run no case and still pass.
  ASSERT_GE(cases.size(), 10u);
  for (const nlohmann::json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::vector<double> values = c.at("values").get<std::vector<double>>();
    const CapabilityStatistics stats =
        capability_statistics(values, number_or_nan(c.at("lower")), number_or_nan(c.at("upper")));
    EXPECT_EQ(stats.count, c.at("count").get<std::size_t>());
    expect_close(stats.mean, c.at("mean").get<double>(), "mean");
    expect_close(stats.sigma, c.at("sigma").get<double>(), "sigma");
    if (c.at("cpk").is_null()) {
      EXPECT_FALSE(stats.cpk.has_value());
    } else {
      ASSERT_TRUE(stats.cpk.has_value());
      expect_close(*stats.cpk, c.at("cpk").get<double>(), "cpk");
    }
    // NaN never equals itself, so a fixture case must yield a numeric index or none; a NaN index
    // would fail here.
    EXPECT_EQ(stats.cmk, stats.cpk);
  }
}

// Sigma divides by n - 1: sqrt((1 + 1) / 1) = 1.414. The lower side is (10 - 8) / (3 * 1.414) =
// 0.471, the upper (14 - 10) / (3 * 1.414) = 0.943, and the smaller one is the index.
TEST(CapabilityStatisticsTest, TwoValuesGiveTheLowerSideIndex) {
  const std::vector<double> values = {9.0, 11.0};
  const CapabilityStatistics stats = capability_statistics(values, 8.0, 14.0);
  EXPECT_EQ(stats.mean, 10.0);
  EXPECT_EQ(stats.sigma, 1.4142135623730951);
  EXPECT_EQ(stats.cpk, 0.4714045207910316);  // CPL; CPU is 0.9428090415820632
  EXPECT_EQ(stats.cmk, 0.4714045207910316);
}

TEST(CapabilityStatisticsTest, ValuesThatAreNotNumbersGiveNoIndex) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"one value not a number", {10.0, kNaN, 10.0}},
      {"every value not a number", {kNaN, kNaN}},
      {"single value not a number", {kNaN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CapabilityStatistics stats = capability_statistics(c.values, 8.0, 12.0);
    EXPECT_EQ(stats.count, c.values.size());
    EXPECT_TRUE(std::isnan(stats.mean));
    EXPECT_FALSE(stats.cpk.has_value());
    EXPECT_FALSE(stats.cmk.has_value());
  }
  // A single value: no spread to measure, even when it is not a number.
  const std::vector<double> single = {kNaN};
  EXPECT_EQ(capability_statistics(single, 8.0, 12.0).sigma, 0.0);
}

// NaN limits with a measurable spread give an index that is present and NaN, unlike NaN values,
// which give none.
TEST(CapabilityStatisticsTest, BothLimitsNotNumbersGiveNoNumber) {
  const std::vector<double> values = {9.0, 11.0};
  const CapabilityStatistics stats = capability_statistics(values, kNaN, kNaN);
  ASSERT_TRUE(stats.cpk.has_value());
  EXPECT_TRUE(std::isnan(*stats.cpk));
}

TEST(CapabilityStatisticsTest, EmptyListDoesNotCrash) {
  const CapabilityStatistics stats = capability_statistics({}, 8.0, 12.0);
  EXPECT_EQ(stats.count, 0u);
  EXPECT_TRUE(std::isnan(stats.mean));
  EXPECT_EQ(stats.sigma, 0.0);
  EXPECT_FALSE(stats.cpk.has_value());
}

}  // namespace
}  // namespace kestrane::core
