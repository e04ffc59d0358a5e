// A capture whose torque factor or multiplier ratios scale a value to infinity (a factor stored before the saves
// bounded it, a huge multiplier, a tiny gear ratio) is refused with its mode's text and stores nothing: no record,
// curve, snapshot, outbox or log row. A value just inside the range is still stored.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "capture_modes_fixture.h"

namespace kestrane::app::testing {
namespace {

using CaptureNonFinite = CaptureModesTest;

// The capture reads a raw peak as hundredths, so 4294967295 becomes 42949672.95, about 4.29e7. A
// double ends near 1.8e308: a factor of 1e308 carries this peak past the end, one of 1e300 leaves
// it at about 4.29e307.
constexpr std::uint32_t kLargestRaw = std::numeric_limits<std::uint32_t>::max();

// The curve holds one small point, so the peak is the value that a factor or ratio drives to
// infinity.
base::Json overflow_dynamic_input(std::uint32_t peak_raw) {
  return {{"workpiece_number", "WP-3"},
          {"peak_torque_raw", peak_raw},
          {"pulse", 17},
          {"maximum_torque_time_seconds", 0.125},
          {"chart_samples", base::Json::array({{{"sample_index", 0}, {"time_seconds", 0}, {"torque", 4.0}}})}};
}

// The defaults are small so that a case can push a single value out of range: the let-go angle, or
// the torque of the second curve point.
base::Json overflow_torque_test_input(double angle_torque, double let_go_angle = 30.0, double point_torque = 1.0) {
  return {{"workpiece_number", "WP-1"},
          {"angle_torque", angle_torque},
          {"let_go_angle_degrees", let_go_angle},
          {"let_go_torque_raw", 900},
          {"chart_samples", base::Json::array({chart_point(0, 1.0, 0.0), chart_point(1, point_torque, 20.0)})}};
}

// The curve is fixed: its angle of 40 over a gear ratio of 1e-300 is 4e301, still finite, so the
// tiny ratio overflows the final angle alone.
base::Json overflow_torque_angle_input(std::uint32_t peak_raw, double final_angle) {
  return {{"workpiece_number", "WP-2"},
          {"peak_torque_raw", peak_raw},
          {"final_angle_degrees", final_angle},
          {"chart_samples", base::Json::array({chart_point(0, 1.5, 40.0)})}};
}

struct Case {
  std::string what;
  // Runs right before the case's own capture, not while the table is built. The captures read the
  // newest profile and the current settings, so rows written in advance would leave only the last
  // ones in effect.
  std::function<void()> setup;
  std::string command;
  base::Json input;
  std::string code;  // empty: stored, with a finite torque
  std::string message;
};

TEST_F(CaptureNonFinite, AnInfiniteValueIsRefusedAndNothingIsStored) {
  const std::string dynamic_text = "動力工具擷取需要大於 0 的峰值扭矩。";
  const std::string unavailable_text = "量測服務暫時無法使用。";
  // Each case starts from one torque factor setting and its mode's newest profile.
  const auto with_factor = [this](double torque_factor) {
    // The insert below uses a fixed id, so the previous case's row has to go first.
    exec("DELETE FROM torque_factor_settings");
    set_torque_factor(torque_factor);
  };
  const auto dynamic_profile = [this, with_factor](bool multiplier, double torque_ratio, double torque_factor) {
    // The closure runs after the outer call has returned, so it copies the arguments and
    // `with_factor`; references to them would dangle.
    return [=, this] {
      with_factor(torque_factor);
      // The ratio reaches the peak only when the profile's multiplier is on, which is what
      // separates the second dynamic case from the other two.
      set_global_multiplier("On", 1, torque_ratio, 1.0);
      add_dynamic_profile("+", 12.0, 5.0, multiplier);
    };
  };
  const auto torque_test_profile = [this, with_factor](std::string overrides, double torque_factor) {
    return [=, this] {
      with_factor(torque_factor);
      // The start torque of 0.5 lies below the angle torque of 1.0 used by the override cases. A
      // capture under the legacy threshold is refused with the same code and text as an overflow,
      // so a high start torque could hide what is being tested.
      add_torque_test_profile("+ -", 1.0, 5.0, 0.5, /*multiplier=*/overrides != "NULL, NULL", overrides);
    };
  };
  const auto torque_angle_profile = [this, with_factor](std::string overrides, double torque_factor) {
    return [=, this] {
      with_factor(torque_factor);
      add_torque_angle_profile("Torque", "+ -", 20.0, 5.0, ">", 90.0, 5.0, overrides != "NULL, NULL", overrides);
    };
  };
  // How the values leave the range: 4.29e7 * 1e308 and 4.29e7 * 1e300 * 1e10 for the peak, 1e308 *
  // 1e308 for the angle torque, 1e308 * 2.0 for the curve point, and 1e10 / 1e-300 = 1e310 for
  // both angles. The expected code differs by mode: the torque test reports a retryable service
  // failure, the other two an invalid measurement.
  const std::vector<Case> cases = {
      {"dynamic: the largest peak times a factor of 1e308", dynamic_profile(false, 1.0, 1e308),
       "confirm_dynamic_torque_capture", overflow_dynamic_input(kLargestRaw), "measurement_invalid", dynamic_text},
      {"dynamic: a factor the save accepts times a huge global ratio", dynamic_profile(true, 1e10, 1e300),
       "confirm_dynamic_torque_capture", overflow_dynamic_input(kLargestRaw), "measurement_invalid", dynamic_text},
      {"dynamic: the largest peak times a factor of 1e300 is finite", dynamic_profile(false, 1.0, 1e300),
       "confirm_dynamic_torque_capture", overflow_dynamic_input(kLargestRaw), "", ""},
      {"torque test: an angle torque of 1e308 times a factor of 1e308", torque_test_profile("NULL, NULL", 1e308),
       "confirm_torque_test_capture", overflow_torque_test_input(1e308), "measurement_unavailable", unavailable_text},
      {"torque test: only a curve point overflows", torque_test_profile("2.0, 1.0", 1.0), "confirm_torque_test_capture",
       overflow_torque_test_input(1.0, 30.0, 1e308), "measurement_unavailable", unavailable_text},
      {"torque test: the let-go angle over a tiny gear ratio", torque_test_profile("1.0, 1e-300", 1.0),
       "confirm_torque_test_capture", overflow_torque_test_input(1.0, 1e10), "measurement_unavailable",
       unavailable_text},
      {"torque angle: the largest peak times a factor of 1e308", torque_angle_profile("NULL, NULL", 1e308),
       "confirm_torque_angle_capture", overflow_torque_angle_input(kLargestRaw, 90.0), "measurement_invalid",
       "峰值扭矩必須大於 0。"},
      {"torque angle: the final angle over a tiny gear ratio", torque_angle_profile("1.0, 1e-300", 1.0),
       "confirm_torque_angle_capture", overflow_torque_angle_input(2000, 1e10), "measurement_invalid",
       "峰值扭矩必須大於 0。"},
  };
  add_sensor("s1");
  // One sum over all the tables a capture may write; profile, sensor and setting rows are left
  // out.
  const std::string stored_rows =
      "SELECT (SELECT COUNT(*) FROM dynamic_torque_records) + (SELECT COUNT(*) FROM dynamic_torque_chart_samples) + "
      "(SELECT COUNT(*) FROM dynamic_torque_statistics_snapshots) + (SELECT COUNT(*) FROM torque_test_records) + "
      "(SELECT COUNT(*) FROM torque_test_chart_samples) + (SELECT COUNT(*) FROM torque_test_statistics_snapshots) + "
      "(SELECT COUNT(*) FROM torque_angle_records) + (SELECT COUNT(*) FROM torque_angle_chart_samples) + "
      "(SELECT COUNT(*) FROM torque_angle_statistics_snapshots) + (SELECT COUNT(*) FROM sync_outbox) + "
      "(SELECT COUNT(*) FROM system_logs)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    // Counted after the setup and compared with the count after the capture, because the accepted
    // case leaves its rows behind for the cases that follow it.
    const std::int64_t before = count(stored_rows);
    const CommandResult result = capture(c.command, c.input);
    if (c.code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().dump();
      EXPECT_TRUE(result->at("actual_torque").is_number()) << result->dump();
      EXPECT_GT(count(stored_rows), before);
      const std::string id = result->at("record_id").get<std::string>();
      // The comparison is made inside SQLite, so it tests the stored number and not its printed
      // form. The bounds enclose 4.294967295e307. The query reads the dynamic table because the
      // one accepted case is dynamic; an accepted case of another mode would need its own table
      // here.
      EXPECT_EQ(sqlite("SELECT actual_torque > 4.29e307 AND actual_torque < 4.3e307 FROM dynamic_torque_records "
                       "WHERE id = '" +
                       id + "'"),
                "1");
      continue;
    }
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_EQ(message_of(result), c.message);
    EXPECT_EQ(count(stored_rows), before);
  }
}

}  // namespace
}  // namespace kestrane::app::testing
