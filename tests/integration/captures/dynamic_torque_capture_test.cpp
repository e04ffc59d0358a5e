// The dynamic torque capture through the dispatcher on a migrated file: the scaled peak and its judgement, what the
// record stores whatever the profile says (pulse threshold 0, pulse detection off), the global multiplier, and the
// rows the sqlite3 tool reads back.

#include <string>

#include "capture_modes_fixture.h"

namespace kestrane::app::testing {
namespace {

using CaptureDynamicTorque = CaptureModesTest;

base::Json dynamic_input(std::uint32_t peak_raw, base::Json chart = base::Json::array()) {
  return {{"workpiece_number", "WP-3"},
          {"peak_torque_raw", peak_raw},
          {"pulse", 17},
          {"maximum_torque_time_seconds", 0.125},
          {"chart_samples", std::move(chart)}};
}

TEST_F(CaptureDynamicTorque, PeakOf1234IsStoredAs12Point34AndJudgedOk) {
  add_sensor("s1");
  add_dynamic_profile("+", 12.0, 5.0);
  const CommandResult result = capture("confirm_dynamic_torque_capture", dynamic_input(1234));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->at("actual_torque").dump(), "12.34");
  EXPECT_EQ(result->at("qc_status"), "OK");
  EXPECT_EQ(result->at("pending_outbox_count"), 1);

  const std::string id = result->at("record_id").get<std::string>();
  EXPECT_EQ(sqlite("SELECT actual_torque, target_torque, pulse, pulse_threshold, pulse_detection_enabled, "
                   "maximum_torque_time_seconds, tool_type, torque_sampling_mode, target_work_time_ms, "
                   "detect_work_time, work_time_reminder_enabled, batch_enabled, batch_count, multiplier_enabled, "
                   "multiplier_ratio, time_condition, time_precision_seconds, workstation_id, quote(device_id), "
                   "device_serial, local_sequence FROM dynamic_torque_records WHERE id = '" +
                   id + "'"),
            "12.34|12.0|17|0|0|0.125|Pulse|max|1500|1|1|1|4|0|1.0|+ -|0.25|WS-3|NULL|305419896|1");
  // An empty curve stores no chart row; the snapshot comes from the record.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dynamic_torque_chart_samples"), 0);
  EXPECT_EQ(sqlite("SELECT sample_count, minimum_torque, maximum_torque, average_torque, "
                   "maximum_torque_time_seconds, pulse FROM dynamic_torque_statistics_snapshots WHERE "
                   "dynamic_torque_record_id = '" +
                   id + "'"),
            "1|12.34|12.34|12.34|0.125|17");
}

TEST_F(CaptureDynamicTorque, FactorThenGlobalRatioAndTheSeatingAngleUnused) {
  add_sensor("s1");
  set_torque_factor(1.5);
  set_global_multiplier("On", 1, 3.0, 2.0);
  add_dynamic_profile("+ -", 45.0, 5.0, /*multiplier=*/true);
  base::Json input = dynamic_input(1000, base::Json::array({{{"sample_index", 0}, {"time_seconds", 0}, {"torque", 4.0}},
                                                            base::Json::array({1, 0.5, 9.5})}));
  input["first_positive_seating_angle_degrees"] = 12.5;
  const CommandResult result = capture("confirm_dynamic_torque_capture", input);
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->at("actual_torque").dump(), "45.0");
  EXPECT_EQ(result->at("qc_status"), "OK");
  const std::string id = result->at("record_id").get<std::string>();
  EXPECT_EQ(sqlite("SELECT multiplier_enabled, multiplier_ratio FROM dynamic_torque_records WHERE id = '" + id + "'"),
            "1|3.0");
  // The curve is stored as sent: no factor, no multiplier.
  EXPECT_EQ(sqlite("SELECT sample_index, time_seconds, torque FROM dynamic_torque_chart_samples WHERE "
                   "dynamic_torque_record_id = '" +
                   id + "' ORDER BY sample_index"),
            "0|0.0|4.0\n1|0.5|9.5");

  // With the profile's multiplier off the global ratio is not applied, but a broken global setting still fails.
  add_dynamic_profile("+ -", 15.0, 5.0, /*multiplier=*/false);
  const CommandResult unscaled = capture("confirm_dynamic_torque_capture", dynamic_input(1000));
  ASSERT_TRUE(unscaled.has_value()) << unscaled.error().dump();
  EXPECT_EQ(unscaled->at("actual_torque").dump(), "15.0");
  set_global_multiplier("On", 0, 3.0, 2.0);
  const CommandResult broken = capture("confirm_dynamic_torque_capture", dynamic_input(1000));
  EXPECT_EQ(code_of(broken), "measurement_invalid");
  EXPECT_EQ(message_of(broken), "全域倍力器開啟時段數必須為 1 到 3。");
}

TEST_F(CaptureDynamicTorque, FailuresAndTheirCommandErrors) {
  // A zero peak is refused before the profile is looked for.
  exec("DELETE FROM dynamic_torque_profiles");
  const CommandResult zero = capture("confirm_dynamic_torque_capture", dynamic_input(0));
  EXPECT_EQ(code_of(zero), "measurement_invalid");
  EXPECT_EQ(message_of(zero), "動力工具擷取需要大於 0 的峰值扭矩。");
  EXPECT_EQ(code_of(capture("confirm_dynamic_torque_capture", dynamic_input(1000))), "measurement_unavailable");

  add_sensor("s1");
  // The condition is checked before the factor and the unit.
  add_dynamic_profile("=", 12.0, 5.0, false, "lbf");
  const CommandResult condition = capture("confirm_dynamic_torque_capture", dynamic_input(1000));
  EXPECT_EQ(code_of(condition), "measurement_invalid");
  EXPECT_EQ(message_of(condition), "不支援的 profile 扭矩條件：=。");
  add_dynamic_profile("+ -", 12.0, 5.0, false, "lbf");
  const CommandResult unit = capture("confirm_dynamic_torque_capture", dynamic_input(1000));
  EXPECT_EQ(code_of(unit), "measurement_invalid");
  EXPECT_EQ(message_of(unit), "不支援的扭矩單位。");
  // A profile column of the wrong storage class fails the read.
  add_dynamic_profile("+ -", 12.0, 5.0);
  exec(
      "UPDATE dynamic_torque_profiles SET pulse_threshold = 2.5 WHERE rowid = (SELECT MAX(rowid) FROM "
      "dynamic_torque_profiles)");
  EXPECT_EQ(code_of(capture("confirm_dynamic_torque_capture", dynamic_input(1000))), "measurement_unavailable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM dynamic_torque_records"), 0);
}

}  // namespace
}  // namespace kestrane::app::testing
