// The torque test capture through the dispatcher on a migrated file: the legacy threshold and the judgement of the
// angle torque, the multiplier override applied to every torque and angle of the cycle, the input checks before any
// database access, and the rows the sqlite3 tool reads back.

#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture_modes_fixture.h"
#include "work/torque_test_capture.h"

namespace kestrane::app::testing {
namespace {

using CaptureTorqueTest = CaptureModesTest;

base::Json torque_test_input(double angle_torque, std::uint32_t let_go_raw = 900, double let_go_angle = 30.0) {
  return {{"workpiece_number", "  WP-1 "},
          {"angle_torque", angle_torque},
          {"let_go_angle_degrees", let_go_angle},
          {"let_go_torque_raw", let_go_raw},
          {"chart_samples", base::Json::array({chart_point(0, 1.0, 0.0), chart_point(1, 3.5, 20.0)})}};
}

struct JudgementCase {
  std::string condition;
  double angle_torque;
  std::string expected;  // "OK", "NOK" or "refused" (below the legacy threshold)
};

TEST_F(CaptureTorqueTest, ThresholdAndJudgementOfTheAngleTorque) {
  add_sensor("s1");
  const std::vector<JudgementCase> cases = {
      {"+ -", 4.5, "refused"}, {"+ -", 4.51, "NOK"},  {"+ -", 9.0, "OK"},  {"+ -", 11.0, "OK"},
      {"+ -", 11.5, "NOK"},    {">", 5.0, "refused"}, {">", 10.0, "NOK"},  {">", 10.5, "OK"},
      {"<", 0.01, "OK"},       {"<", 10.0, "NOK"},    {" + ", 10.0, "OK"}, {"+", 9.9, "NOK"},
  };
  std::int64_t stored = 0;
  for (const JudgementCase& c : cases) {
    SCOPED_TRACE(c.condition + " " + std::to_string(c.angle_torque));
    add_torque_test_profile(c.condition, 10.0, 10.0);
    const CommandResult result = capture("confirm_torque_test_capture", torque_test_input(c.angle_torque));
    if (c.expected == "refused") {
      EXPECT_EQ(code_of(result), "measurement_unavailable");
      EXPECT_EQ(message_of(result), "量測服務暫時無法使用。");
      EXPECT_EQ(count("SELECT COUNT(*) FROM torque_test_records"), stored);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().dump();
    ++stored;
    EXPECT_EQ(result->at("qc_status"), c.expected);
    EXPECT_DOUBLE_EQ(result->at("actual_torque").get<double>(), c.angle_torque);
    EXPECT_EQ(sqlite("SELECT qc_status, local_sequence FROM torque_test_records WHERE id = '" +
                     result->at("record_id").get<std::string>() + "'"),
              c.expected + "|" + std::to_string(stored));
  }
  // One outbox row per record (no sync target enabled: "mysql"), all still pending.
  EXPECT_EQ(sqlite("SELECT COUNT(*), COUNT(DISTINCT entity_id), MIN(target_kind) FROM sync_outbox WHERE "
                   "entity_type = 'torque_test_record'"),
            std::to_string(stored) + "|" + std::to_string(stored) + "|mysql");
}

TEST_F(CaptureTorqueTest, OverrideScalesEveryTorqueAndAngleOfTheCycle) {
  add_sensor("s1", 50.0);
  add_torque_test_profile("+ -", 20.0, 10.0, 5.0, /*multiplier=*/true, "2.0, 4.0");
  const CommandResult result =
      capture("confirm_torque_test_capture", torque_test_input(10.0, /*let_go_raw=*/500, /*let_go_angle=*/40.0));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(result->at("actual_torque").dump(), "20.0");
  EXPECT_EQ(result->at("qc_status"), "OK");
  EXPECT_EQ(result->at("pending_outbox_count"), 1);

  const std::string id = result->at("record_id").get<std::string>();
  EXPECT_EQ(sqlite("SELECT angle_torque, let_go_torque, let_go_angle, multiplier, multiplier_ratio, gear_ratio, "
                   "multiplier_enabled, target_torque, start_torque, target_angle, batch_count, workpiece_number, "
                   "workstation_id, device_id, device_serial, display_torque_unit, torque_unit "
                   "FROM torque_test_records WHERE id = '" +
                   id + "'"),
            "20.0|10.0|10.0|2.0|2.0|4.0|1|20.0|5.0|90.0|3|WP-1|WS-7|s1|305419896|Nm|Nm");
  // Chart torques get the torque scale, chart angles the gear ratio.
  EXPECT_EQ(sqlite("SELECT sample_index, torque, angle FROM torque_test_chart_samples WHERE torque_test_record_id = '" +
                   id + "' ORDER BY sample_index"),
            "0|2.0|0.0\n1|7.0|5.0");
  EXPECT_EQ(sqlite("SELECT sample_count, maximum_torque, angle_torque, let_go_torque FROM "
                   "torque_test_statistics_snapshots WHERE torque_test_record_id = '" +
                   id + "'"),
            "2|10.0|20.0|10.0");
}

TEST_F(CaptureTorqueTest, TorqueFactorAndUnitConversion) {
  add_sensor("s1");
  set_torque_factor(1.1);
  // 100 Kgf-cm is 9.80665 N·m; the chart torque 1.0 is stored as 1.1.
  add_torque_test_profile("+ -", 100.0, 10.0, 10.0, false, "NULL, NULL", " kgf-CM ");
  const CommandResult result = capture("confirm_torque_test_capture", torque_test_input(9.0));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_DOUBLE_EQ(result->at("actual_torque").get<double>(), 9.0 * 1.1);
  EXPECT_EQ(result->at("qc_status"), "OK");
  const std::string id = result->at("record_id").get<std::string>();
  EXPECT_EQ(sqlite("SELECT display_torque_unit, round(target_torque, 5), round(start_torque, 6) FROM "
                   "torque_test_records WHERE id = '" +
                   id + "'"),
            "Kgf-cm|9.80665|0.980665");
  EXPECT_EQ(sqlite("SELECT torque FROM torque_test_chart_samples WHERE torque_test_record_id = '" + id +
                   "' AND sample_index = 0"),
            "1.1");
}

TEST_F(CaptureTorqueTest, InputChecksComeFirstInTheirOrderAndTouchNothing) {
  const auto save = [&](double angle_torque, std::uint32_t let_go_raw, double let_go_angle, bool chart) {
    work::TorqueTestCaptureInput input{"WP", angle_torque, let_go_angle, let_go_raw, {}};
    if (chart) input.chart_samples.push_back({0, 0.0, 1.0, 2.0, std::nullopt});
    return work::save_torque_test_capture(state_->work, input, {"u", "User"});
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using enum work::CaptureErrorKind;
  struct Case {
    std::expected<work::CaptureResult, work::CaptureCommandError> result;
    std::optional<work::CaptureErrorKind> kind;  // none: a text of another module
    std::string_view text;                       // the failure's text through the family's table
  };
  // No profile row at all: a refusal that came later than the input checks would be the no-row text.
  exec("DELETE FROM torque_test_profiles");
  const std::vector<Case> cases = {
      {save(0.0, 0, -1.0, false), TorqueTestAngleTorque, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {save(-1.0, 900, 1.0, true), TorqueTestAngleTorque, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {save(nan, 900, 1.0, true), TorqueTestAngleTorque, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {save(inf, 900, 1.0, true), TorqueTestAngleTorque, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {save(5.0, 0, -1.0, false), TorqueTestLetGoTorque, "扭矩量測擷取需要大於 0 的鬆開扭矩。"},
      {save(5.0, 900, -0.001, false), TorqueTestLetGoAngle, "鬆開角度必須大於或等於 0。"},
      {save(5.0, 900, inf, false), TorqueTestLetGoAngle, "鬆開角度必須大於或等於 0。"},
      {save(5.0, 900, 0.0, false), TorqueTestChart, "扭矩量測擷取需要曲線樣本。"},
      {save(5.0, 900, -0.0, true), std::nullopt, "Query returned no rows"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    const auto* failure = std::get_if<work::CaptureFailure>(&c.result.error().value());
    EXPECT_EQ(failure != nullptr ? std::optional(failure->kind) : std::nullopt, c.kind) << c.text;
    EXPECT_EQ(work::capture_error_description(c.result.error()), c.text);
  }
  // Through the command every one of these texts is a retryable failure whose text the page does not show.
  const CommandResult refused = capture("confirm_torque_test_capture", torque_test_input(0.0));
  EXPECT_EQ(code_of(refused), "measurement_unavailable");
  EXPECT_EQ(refused.error().at("retryable"), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_test_records"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(CaptureTorqueTest, ProfileFailuresMapToTheirCommandErrors) {
  add_sensor("s1");
  struct Case {
    std::string condition;
    std::string unit;
    bool multiplier;
    std::string override_ratios;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"=", "Nm", false, "NULL, NULL", "measurement_invalid", "不支援的 profile 扭矩條件：=。"},
      {"+ -", "lbf", false, "NULL, NULL", "measurement_invalid", "不支援的扭矩單位。"},
      // The override is resolved even with the multiplier off; its refusal is not one the page shows.
      {"+ -", "Nm", false, "0.0, 4.0", "measurement_unavailable", "量測服務暫時無法使用。"},
      // An override torque ratio without its gear ratio fails the profile read.
      {"+ -", "Nm", true, "2.0, NULL", "measurement_unavailable", "量測服務暫時無法使用。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition + " " + c.unit + " " + c.override_ratios);
    add_torque_test_profile(c.condition, 10.0, 10.0, 5.0, c.multiplier, c.override_ratios, c.unit);
    const CommandResult result = capture("confirm_torque_test_capture", torque_test_input(10.0));
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_EQ(message_of(result), c.message);
  }
  // Without an override the global setting is resolved, and its refusal ends the capture although the profile has
  // the multiplier off.
  set_global_multiplier("On", 0, 2.0, 1.0);
  add_torque_test_profile("+ -", 10.0, 10.0);
  const CommandResult global = capture("confirm_torque_test_capture", torque_test_input(10.0));
  EXPECT_EQ(code_of(global), "measurement_invalid");
  EXPECT_EQ(message_of(global), "全域倍力器開啟時段數必須為 1 到 3。");
  EXPECT_EQ(count("SELECT COUNT(*) FROM torque_test_records"), 0);
}

TEST_F(CaptureTorqueTest, MissingSensorRowStoresNoIdentity) {
  add_torque_test_profile("+ -", 10.0, 10.0, 5.0, false, "NULL, NULL", "Nm", "gone");
  const CommandResult result = capture("confirm_torque_test_capture", torque_test_input(10.0));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ(sqlite("SELECT quote(device_id), quote(device_model), quote(sensor_tool_type), quote(device_serial), "
                   "quote(sensor_ability_nm), quote(sensor_channel) FROM torque_test_records"),
            "NULL|NULL|NULL|NULL|NULL|NULL");
}

}  // namespace
}  // namespace kestrane::app::testing
