// The register result of the binary layouts: the limits a result is judged against, the flags it gets, and the
// PLC torque units its torques are shown in.

#include "plc/register_result.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrane::plc {
namespace {

using core::WorkModeKind;

// Builds a record with only the torque fields filled, where std::nullopt stands for a value the
// controller did not give. The status is OK, so no REHIT flag arises by itself, and control mode,
// angles and specification limits are left for a case to add.
ControllerResultRecord record_of(std::optional<std::string> condition, std::optional<double> tolerance,
                                 std::optional<double> target, std::optional<double> final_torque = 10.0) {
  ControllerResultRecord record;
  record.torque_condition = std::move(condition);
  record.tolerance_percent = tolerance;
  record.target_torque = target;
  record.final_torque = final_torque;
  record.qc_status = ControllerResultRecord::kQcOk;
  return record;
}

// With target 10 and tolerance 5 the limits are 10 * (1 - 0.05) = 9.5 and 10 * (1 + 0.05) = 10.5.
// The one-sided conditions put the lower limit on the target itself, giving 10 to 10.5. The mode
// then decides whether that rule is used: torque angle needs the control mode "Torque", a batch
// also takes a missing one, and an inspection looks at its specification limits first.
TEST(LimitsForMode, TheToleranceRuleAndWhenEachModeTakesIt) {
  struct Case {
    const char* name;
    WorkModeKind mode;
    ControllerResultRecord record;
    std::optional<double> lower;
    std::optional<double> upper;
  };
  // Takes the record by value and returns the changed copy, so the shared plus_minus record stays
  // as it is for the other cases.
  const auto with = [](ControllerResultRecord r, auto change) {
    change(r);
    return r;
  };
  const ControllerResultRecord plus_minus = record_of("plus_minus", 5.0, 10.0);
  // A refused input drops both limits, not just the one it spoils. In the overflow case the lower
  // limit would be a finite 0, but the upper one, twice the largest double, is infinite, and
  // neither is given. A tolerance of 0 is valid and makes both limits 10.
  const Case cases[] = {
      {"plus_minus", WorkModeKind::StaticTorque, plus_minus, 9.5, 10.5},
      {"\"+ -\"", WorkModeKind::DynamicTorque, record_of("+ -", 5.0, 10.0), 9.5, 10.5},
      {"greater_than", WorkModeKind::TorqueTest, record_of("greater_than", 5.0, 10.0), 10.0, 10.5},
      {"\"+\"", WorkModeKind::StaticTorque, record_of("+", 0.0, 10.0), 10.0, 10.0},
      {"\"<\"", WorkModeKind::StaticTorque, record_of("<", 5.0, 10.0), std::nullopt, std::nullopt},
      {"strict_greater_than", WorkModeKind::StaticTorque, record_of("strict_greater_than", 5.0, 10.0), std::nullopt,
       std::nullopt},
      {"case differs", WorkModeKind::StaticTorque, record_of("Plus_Minus", 5.0, 10.0), std::nullopt, std::nullopt},
      {"no condition", WorkModeKind::StaticTorque, record_of(std::nullopt, 5.0, 10.0), std::nullopt, std::nullopt},
      {"tolerance above 100", WorkModeKind::StaticTorque, record_of("plus_minus", 100.5, 10.0), std::nullopt,
       std::nullopt},
      {"negative tolerance", WorkModeKind::StaticTorque, record_of("plus_minus", -1.0, 10.0), std::nullopt,
       std::nullopt},
      {"NaN tolerance", WorkModeKind::StaticTorque, record_of("plus_minus", std::nan(""), 10.0), std::nullopt,
       std::nullopt},
      {"target 0", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 0.0), std::nullopt, std::nullopt},
      {"infinite target", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, INFINITY), std::nullopt,
       std::nullopt},
      {"upper limit overflows", WorkModeKind::StaticTorque,
       record_of("plus_minus", 100.0, std::numeric_limits<double>::max()), std::nullopt, std::nullopt},
      {"torque angle under torque control", WorkModeKind::TorqueAngle,
       with(plus_minus, [](auto& r) { r.control_mode = "Torque"; }), 9.5, 10.5},
      {"torque angle under angle control", WorkModeKind::TorqueAngle,
       with(plus_minus, [](auto& r) { r.control_mode = "Angle"; }), std::nullopt, std::nullopt},
      {"torque angle without a control mode", WorkModeKind::TorqueAngle, plus_minus, std::nullopt, std::nullopt},
      {"batch without a control mode", WorkModeKind::BatchOperation, plus_minus, 9.5, 10.5},
      {"batch under angle control", WorkModeKind::BatchOperation,
       with(plus_minus, [](auto& r) { r.control_mode = "Angle"; }), std::nullopt, std::nullopt},
      {"inspection with specification limits", WorkModeKind::ToolInspection,
       with(plus_minus,
            [](auto& r) {
              // Chosen to differ from the 9.5 and 10.5 of the tolerance rule, so the expected
              // values show which source was used.
              r.spec_limits = std::pair{9.0, 11.0};
            }),
       9.0, 11.0},
      {"inspection with crossed specification limits, tolerance not tried", WorkModeKind::ToolInspection,
       with(plus_minus,
            [](auto& r) {
              // Specification limits that are present but unusable end the search; falling back to
              // the tolerance would give 9.5 and 10.5 here.
              r.spec_limits = std::pair{11.0, 9.0};
            }),
       std::nullopt, std::nullopt},
      {"inspection with a NaN specification limit", WorkModeKind::ToolInspection,
       with(plus_minus,
            [](auto& r) {
              // Each ordered comparison with NaN is false, so a check for lower above upper would
              // not catch this pair by itself.
              r.spec_limits = std::pair{std::nan(""), 11.0};
            }),
       std::nullopt, std::nullopt},
      {"inspection without specification limits", WorkModeKind::ToolInspection, plus_minus, 9.5, 10.5},
      {"specification limits outside an inspection", WorkModeKind::StaticTorque,
       with(plus_minus,
            [](auto& r) {
              // Limits this far from the target would show at once if a mode other than inspection
              // took them.
              r.spec_limits = std::pair{1.0, 2.0};
            }),
       9.5, 10.5},
  };
  for (const Case& c : cases) {
    const JudgementLimits limits = limits_for_mode(c.mode, c.record);
    // Presence is asserted before the value is read, since dereferencing an empty optional is
    // undefined.
    ASSERT_EQ(limits.torque_lower.has_value(), c.lower.has_value()) << c.name;
    if (c.lower) {
      EXPECT_DOUBLE_EQ(*limits.torque_lower, *c.lower) << c.name;
    }
    if (c.upper) {
      EXPECT_DOUBLE_EQ(*limits.torque_upper, *c.upper) << c.name;
    }
    // None of these cases yields an angle limit, angle control included; the angle limits appear
    // in the tests of register_judgement_limits below.
    EXPECT_FALSE(limits.angle_lower || limits.angle_upper) << c.name;
  }
}

// Each record goes through register_judgement_limits, which works out the limits, sets the flags
// and stores the result. A missing or NaN measurement, or a missing limit, raises no flag, yet the
// result is stored all the same.
TEST(RegisterJudgementLimits, FlagsAgainstTheLimitsWithTheirMargin) {
  struct Case {
    const char* name;
    WorkModeKind mode;
    ControllerResultRecord record;
    std::uint16_t flags;
    JudgementLimits limits;
  };
  // The torque fields would give 9.5 to 10.5 by themselves. In the angle modes the control mode
  // "Angle" suppresses them, while in StaticTorque it is ignored and they apply, as the last case
  // shows.
  const auto angle = [](double target, std::optional<std::string> condition, double final_angle) {
    ControllerResultRecord r = record_of("plus_minus", 5.0, 10.0);
    r.control_mode = "Angle";
    r.target_angle = target;
    r.angle_condition = std::move(condition);
    r.final_angle = final_angle;
    return r;
  };
  // The condition "<" yields no torque limits, so the flag can only come from the status.
  const auto rehit = [] {
    ControllerResultRecord r = record_of("<", 5.0, 10.0);
    r.qc_status = ControllerResultRecord::kQcRehit;
    return r;
  };
  const JudgementLimits ten_five{.torque_lower = 9.5, .torque_upper = 10.5};
  // The torque cases bracket the margin: 9.4999999999 and 10.5000000099 lie outside the limits by
  // 1e-10 and 9.9e-9 and raise nothing, while 9.49 and 10.51 are flagged. For angles the target
  // itself is the limit: "<" makes 90 the upper one, so 95 is high, and ">" or "greater_than"
  // makes it the lower one, so 80 is low. Targets of 400 and 0.5 give no limit at all.
  const Case cases[] = {
      {"inside", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 10.0), 0, ten_five},
      {"inside the margin below", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 9.4999999999), 0,
       ten_five},
      {"below", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 9.49), kTorqueLowFlag, ten_five},
      {"inside the margin above", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 10.5000000099), 0,
       ten_five},
      {"above", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 10.51), kTorqueHighFlag, ten_five},
      {"NaN final torque", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, std::nan("")), 0, ten_five},
      {"no final torque", WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, std::nullopt), 0, ten_five},
      {"no limits", WorkModeKind::StaticTorque, record_of("<", 5.0, 10.0, 100.0), 0, {}},
      {"REHIT without limits", WorkModeKind::StaticTorque, rehit(), kRehitFlag, {}},
      {"angle above its upper limit", WorkModeKind::TorqueAngle, angle(90.0, "<", 95.0), kAngleHighFlag,
       JudgementLimits{.angle_upper = 90.0}},
      {"angle below its lower limit", WorkModeKind::TorqueAngle, angle(90.0, ">", 80.0), kAngleLowFlag,
       JudgementLimits{.angle_lower = 90.0}},
      {"batch angle by greater_than", WorkModeKind::BatchOperation, angle(90.0, "greater_than", 95.0), 0,
       JudgementLimits{.angle_lower = 90.0}},
      {"target angle 400", WorkModeKind::TorqueAngle, angle(400.0, ">", 10.0), 0, {}},
      {"target angle 0.5", WorkModeKind::TorqueAngle, angle(0.5, "<", 10.0), 0, {}},
      {"angle condition plus_minus", WorkModeKind::TorqueAngle, angle(90.0, "plus_minus", 10.0), 0, {}},
      {"angle control outside the angle modes", WorkModeKind::StaticTorque, angle(90.0, ">", 10.0), 0, ten_five},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so that no flags, limits or stored result carry over from the
    // one before.
    PlcState state;
    // A fixed time point instead of the current time, so the stored value can be compared exactly.
    const auto stored_at = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    register_judgement_limits(state, c.mode, c.record, stored_at);
    // The whole flag word is compared, so an additional bit fails the case too.
    EXPECT_EQ(state.result_detail_flags, c.flags) << c.name;
    EXPECT_EQ(state.result_limits.torque_lower.has_value(), c.limits.torque_lower.has_value()) << c.name;
    EXPECT_EQ(state.result_limits.angle_lower, c.limits.angle_lower) << c.name;
    EXPECT_EQ(state.result_limits.angle_upper, c.limits.angle_upper) << c.name;
    ASSERT_TRUE(state.register_result.has_value()) << c.name;  // stored whatever its flags (NaN never equals itself)
    EXPECT_EQ(state.register_result->final_angle, c.record.final_angle) << c.name;
    EXPECT_EQ(state.result_stored_at, stored_at) << c.name;
    EXPECT_EQ(state.result_mode, core::work_mode_code(c.mode)) << c.name;
    EXPECT_TRUE(state.cycle_complete) << c.name;
  }
}

TEST(RegisterJudgementLimits, TheWorksOwnLimitsComeBeforeTheRecordsButNotBeforeASpecification) {
  PlcState state;
  // Only the upper limit is set. The equality below then shows that the work's limits replace the
  // record's as a whole: the record's lower limit of 9.5 is not merged in.
  state.work_limits = JudgementLimits{.torque_upper = 12.0};
  register_judgement_limits(state, WorkModeKind::StaticTorque, record_of("plus_minus", 5.0, 10.0, 11.0), {});
  EXPECT_EQ(state.result_limits, state.work_limits);
  EXPECT_EQ(state.result_detail_flags, 0u);  // 11 is above the record's 10.5 but below the work's 12

  // The state still holds the work's upper limit of 12. A torque of 11.5 is below that but above
  // the specification's 11, so the high flag proves which of the two was used.
  ControllerResultRecord inspection = record_of("plus_minus", 5.0, 10.0, 11.5);
  inspection.spec_limits = std::pair{9.0, 11.0};
  register_judgement_limits(state, WorkModeKind::ToolInspection, inspection, {});
  EXPECT_EQ(state.result_limits, (JudgementLimits{.torque_lower = 9.0, .torque_upper = 11.0}));
  EXPECT_EQ(state.result_detail_flags, kTorqueHighFlag);
}

// The two sequences count independently, and a result without any limits counts like any other.
TEST(RegisterJudgementLimits, EachStoredResultRaisesBothSequencesWrappingToZero) {
  PlcState state;
  state.data_sequence = 41;
  // The largest 32-bit value plus one is 0 in unsigned arithmetic, so a reader has to look for a
  // changed sequence, not a greater one.
  state.result_sequence = std::numeric_limits<std::uint32_t>::max();
  register_judgement_limits(state, WorkModeKind::StaticTorque, record_of("<", 5.0, 10.0), {});
  EXPECT_EQ(state.data_sequence, 42u);
  EXPECT_EQ(state.result_sequence, 0u);
  state.data_sequence = std::numeric_limits<std::uint32_t>::max();
  // The same record content again still counts as a new result: result_sequence goes on from 0 to
  // 1 while data_sequence wraps.
  register_judgement_limits(state, WorkModeKind::StaticTorque, record_of("<", 5.0, 10.0), {});
  EXPECT_EQ(state.data_sequence, 0u);
  EXPECT_EQ(state.result_sequence, 1u);
}

TEST(PlcTorqueUnits, ConversionByCode) {
  struct Case {
    std::optional<double> torque;
    std::optional<std::uint16_t> code;
    std::optional<double> expected;
  };
  // A torque in newton metres is divided by the newton metres in one target unit: for code 2,
  // 12.3456 / 0.0980665 is about 125.89, and for code 6, 1 / 1.3558 is about 0.7376. Code 1 leaves
  // the value unchanged. Codes 0 and 7, a missing code and a missing torque all give no value.
  const Case cases[] = {
      {12.3456, 2, 12.3456 / 0.0980665},
      {10.0, 1, 10.0},
      {1.0, 6, 1.0 / 1.3558179483314},
      {10.0, 0, std::nullopt},
      {10.0, 7, std::nullopt},
      {std::nullopt, 1, std::nullopt},
      {10.0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> looked_up = plc_unit_lookup(c.torque, c.code);
    // 999 is printed for the case without a code; no case uses it as a real one.
    ASSERT_EQ(looked_up.has_value(), c.expected.has_value()) << c.code.value_or(999);
    if (c.expected) {
      EXPECT_NEAR(*looked_up, *c.expected, 1e-9);
    }
    // convert_torque_to_plc_unit is called with a plain code, so the case without one is left out.
    // For the rest both functions must agree exactly, the empty results included.
    if (c.code) {
      EXPECT_EQ(convert_torque_to_plc_unit(c.torque, *c.code), looked_up);
    }
  }
}

}  // namespace
}  // namespace kestrane::plc
