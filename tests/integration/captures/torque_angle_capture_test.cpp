// The torque angle capture through the dispatcher on a migrated file: the product order of the scaled peak, the
// gear ratio applied to the final angle and the chart angles (chart torques unscaled), the judgement by control
// mode, the failures before any lock and their command errors, and the rows the sqlite3 tool reads back.

#include <string>
#include <vector>

#include "capture_modes_fixture.h"
#include "work/torque_angle_capture.h"

namespace kestrane::app::testing {
namespace {

using CaptureTorqueAngle = CaptureModesTest;

// The two curve points use both accepted forms, an object and an array of index, time, torque,
// angle and one more angle value. Index 1 is left out on purpose of the gap: the stored rows keep
// 0 and 2. The workpiece number is padded with plain spaces and a full-width one, all of which are
// trimmed before it is stored.
base::Json torque_angle_input(std::uint32_t peak_raw, double final_angle) {
  return {{"workpiece_number", " \u3000WP-2 "},
          {"peak_torque_raw", peak_raw},
          {"final_angle_degrees", final_angle},
          {"chart_samples", base::Json::array({chart_point(0, 1.5, 40.0), {2, 0.02, 19.5, 360.0, 361.0}})}};
}

// With torque ratio 2.0 and gear ratio 4.0, the raw peak 1000 becomes 10.0 * 2.0 = 20.0 and the
// final angle 360 / 4.0 = 90.0. The peak is on target, within the 5 percent allowed, so the result
// is OK.
TEST_F(CaptureTorqueAngle, OverrideScalesPeakAndAnglesButNotChartTorques) {
  add_sensor("s1");
  add_torque_angle_profile("Torque", "+ -", 20.0, 5.0, ">", 90.0, 5.0, /*multiplier=*/true, "2.0, 4.0");
  const CommandResult result = capture("confirm_torque_angle_capture", torque_angle_input(1000, 360.0));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->dump().substr(0, 1), "{");
  // Compared as JSON text, so the value must also be written as a floating-point number, "20.0"
  // and not "20".
  EXPECT_EQ(result->at("actual_torque").dump(), "20.0");
  EXPECT_EQ(result->at("qc_status"), "OK");

  const std::string id = result->at("record_id").get<std::string>();
  // `quote` makes a NULL visible; the tool would otherwise print it as an empty field, just like
  // an empty string. The device id is NULL here although the sensor's model and channel are
  // stored.
  EXPECT_EQ(sqlite("SELECT actual_torque, actual_angle, multiplier_ratio, gear_ratio, multiplier_enabled, "
                   "workpiece_number, workstation_id, combination_no, work_mode, start_torque, target_angle, "
                   "quote(device_id), device_model, sensor_channel, control_mode, local_sequence "
                   "FROM torque_angle_records WHERE id = '" +
                   id + "'"),
            "20.0|90.0|2.0|4.0|1|WP-2|WS-2|C-9|peak|5.0|90.0|NULL|RQLA-100|7|Torque|1");
  // The angles 40 and 360 are divided by 4.0, the torques 1.5 and 19.5 stay as sent. The second
  // angle is 90.0 and not 90.25, so it comes from the array's fourth value, 360, not from the
  // fifth, 361.
  EXPECT_EQ(sqlite("SELECT sample_index, torque, angle FROM torque_angle_chart_samples WHERE "
                   "torque_angle_record_id = '" +
                   id + "' ORDER BY sample_index"),
            "0|1.5|10.0\n2|19.5|90.0");
  // The maximum is the scaled peak of 20.0, not the highest curve torque, 19.5.
  EXPECT_EQ(sqlite("SELECT sample_count, maximum_torque, final_angle FROM torque_angle_statistics_snapshots WHERE "
                   "torque_angle_record_id = '" +
                   id + "'"),
            "2|20.0|90.0");
}

TEST_F(CaptureTorqueAngle, JudgementByControlMode) {
  add_sensor("s1");
  struct Case {
    std::string control_mode;
    std::string torque_condition;
    std::string angle_condition;
    double start_torque;
    std::uint32_t peak_raw;
    double final_angle;
    std::string expected;
  };
  // A raw peak of 1000 is 10.0. For angles, ">" accepts the target itself, 90.0; for torques it
  // does not, so 10.0 against 10.0 is NOK. "+" accepts 10.0 up to 11.0: 1100 passes and 1101,
  // which is 11.01, fails. A start torque of 10.01 turns a good angle into NOK.
  const std::vector<Case> cases = {
      // "Angle": the angle against the target, then NOK whenever the peak is below the start torque.
      {"Angle", "+ -", ">", 5.0, 1000, 90.0, "OK"},
      {"Angle", "+ -", ">", 10.01, 1000, 90.0, "NOK"},
      {"Angle", "+ -", ">", 5.0, 1000, 89.9, "NOK"},
      {"Angle", "+ -", "<", 5.0, 1000, 89.9, "OK"},
      {"Angle", "+ -", "less_than", 5.0, 1000, 90.1, "NOK"},
      // "Torque": target 10 N·m, precision 10; the start torque plays no part.
      {"Torque", ">", ">", 50.0, 1000, 0.0, "NOK"},
      {"Torque", " + ", ">", 50.0, 1100, 0.0, "OK"},
      {"Torque", "+", ">", 5.0, 1101, 0.0, "NOK"},
      {"Torque", "<", ">", 5.0, 999, 0.0, "OK"},
  };
  // A NOK capture is stored like an OK one, so the local sequence grows by one in each round.
  std::int64_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control_mode + " " + c.torque_condition + " " + c.angle_condition + " " +
                 std::to_string(c.peak_raw) + " " + std::to_string(c.final_angle));
    // Older profiles stay in the table; the capture takes the newest, which is the one added here.
    add_torque_angle_profile(c.control_mode, c.torque_condition, 10.0, 10.0, c.angle_condition, 90.0, c.start_torque);
    const CommandResult result = capture("confirm_torque_angle_capture", torque_angle_input(c.peak_raw, c.final_angle));
    ASSERT_TRUE(result.has_value()) << result.error().dump();
    EXPECT_EQ(result->at("qc_status"), c.expected);
    EXPECT_EQ(sqlite("SELECT qc_status, local_sequence FROM torque_angle_records WHERE id = '" +
                     result->at("record_id").get<std::string>() + "'"),
              c.expected + "|" + std::to_string(++sequence));
  }
}

TEST_F(CaptureTorqueAngle, FailuresAndTheirCommandErrors) {
  add_sensor("s1");
  base::Json no_chart = torque_angle_input(1000, 90.0);
  no_chart["chart_samples"] = base::Json::array();
  // Breaks two rules at once, to show that the peak is checked before the curve.
  base::Json zero_peak_no_chart = no_chart;
  zero_peak_no_chart["peak_torque_raw"] = 0;

  // Without a profile row: the input checks, then the missing profile.
  exec("DELETE FROM torque_angle_profiles");
  // With no profile to find, these texts can only come from checks made before the profile is
  // read. The last capture has valid input and gets as far as the missing profile.
  EXPECT_EQ(code_of(capture("confirm_torque_angle_capture", zero_peak_no_chart)), "measurement_invalid");
  EXPECT_EQ(message_of(capture("confirm_torque_angle_capture", zero_peak_no_chart)), "峰值扭矩必須大於 0。");
  EXPECT_EQ(message_of(capture("confirm_torque_angle_capture", no_chart)), "扭矩與角度曲線樣本不可空白。");
  EXPECT_EQ(code_of(capture("confirm_torque_angle_capture", torque_angle_input(1000, 90.0))),
            "measurement_unavailable");

  struct Case {
    std::string control_mode;
    std::string torque_condition;
    std::string angle_condition;
    std::string unit;
    std::string code;
    std::string message;
  };
  // Each row spoils one field. Control modes are matched exactly, so a lower-case "torque" and a
  // leading space both fail. Angle conditions are not trimmed either, unlike the torque condition
  // " + " in the judgement test. The unit with a middle dot is refused, while "N.m" is accepted.
  const std::vector<Case> cases = {
      {"torque", "+ -", ">", "Nm", "measurement_unavailable", "量測服務暫時無法使用。"},
      {" Angle", "+ -", ">", "Nm", "measurement_unavailable", "量測服務暫時無法使用。"},
      {"Torque", "=", ">", "Nm", "measurement_invalid", "不支援的扭矩與角度扭矩條件。"},
      {"Angle", "+ -", " > ", "Nm", "measurement_invalid", "不支援的扭矩與角度角度條件。"},
      {"Angle", "+ -", "+", "Nm", "measurement_invalid", "不支援的扭矩與角度角度條件。"},
      {"Torque", "+ -", ">", "N·m", "measurement_invalid", "不支援的扭矩單位。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control_mode + "/" + c.torque_condition + "/" + c.angle_condition + "/" + c.unit);
    add_torque_angle_profile(c.control_mode, c.torque_condition, 10.0, 10.0, c.angle_condition, 90.0, 5.0, false,
                             "NULL, NULL", c.unit);
    // The peak of 10.0 and the angle of 90.0 would satisfy a valid profile, so the refusal is due
    // to the spoiled field.
    const CommandResult result = capture("confirm_torque_angle_capture", torque_angle_input(1000, 90.0));
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_EQ(message_of(result), c.message);
  }
  // The override is resolved with the multiplier off: its zero ratio is refused; without its gear ratio the profile
  // read fails.
  for (const std::string override_ratios : {"0.0, 4.0", "2.0, NULL"}) {
    add_torque_angle_profile("Torque", "+ -", 10.0, 10.0, ">", 90.0, 5.0, false, override_ratios);
    // Both overrides give the same code here, so the calls below go past the dispatcher to tell
    // the two causes apart.
    EXPECT_EQ(code_of(capture("confirm_torque_angle_capture", torque_angle_input(1000, 90.0))),
              "measurement_unavailable")
        << override_ratios;
  }
  // Adds its own profile on each call, so the override under test is the newest row, then returns
  // the typed error that the command reduces to a code and a text.
  const auto save = [&](std::string_view override_ratios) {
    add_torque_angle_profile("Torque", "+ -", 10.0, 10.0, ">", 90.0, 5.0, false, override_ratios);
    work::TorqueAngleCaptureInput input{"WP", 1000, 90.0, {{0, 0.0, 1.0, 2.0, std::nullopt}}};
    return work::save_torque_angle_capture(state_->work, input, {"u", "User"});
  };
  const auto zero_ratio = save("0.0, 4.0");
  ASSERT_FALSE(zero_ratio.has_value());
  // `std::get` throws if the error holds another alternative, which also fails the test.
  EXPECT_EQ(std::get<work::CaptureFailure>(zero_ratio.error().value()).kind,
            work::CaptureErrorKind::OverrideTorqueRatio);
  EXPECT_EQ(work::capture_error_description(zero_ratio.error()), "倍力器扭矩比必須是大於 0 的有限數值");
  const auto null_ratio = save("2.0, NULL");
  ASSERT_FALSE(null_ratio.has_value());
  EXPECT_NE(work::capture_error_description(null_ratio.error()).find("NULL"), std::string::npos);
  // Checked once at the end, this covers every failed capture above, through the dispatcher and
  // direct.
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_angle_records"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(CaptureTorqueAngle, LocalWorkstationIsStoredEmptyAndPublishedAsIs) {
  add_sensor("s1");
  add_torque_angle_profile("Torque", "+ -", 10.0, 10.0, ">", 90.0, 5.0, false, "NULL, NULL", "N.m",
                           "local-workstation");
  const CommandResult result = capture("confirm_torque_angle_capture", torque_angle_input(1000, 90.0));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // `quote` tells the empty string apart from NULL. The query has no WHERE because this test
  // stores one record; a second row would add a line and break the comparison. The unit "N.m" is
  // stored in its normal spelling, "Nm".
  EXPECT_EQ(sqlite("SELECT quote(workstation_id), display_torque_unit FROM torque_angle_records"), "''|Nm");
}

}  // namespace
}  // namespace kestrane::app::testing
