/*
 * Pins how measured torques and angles are judged at and around their limits. judge_tolerance and
 * judge_measurement take the same two arguments in opposite order and report true for NOK, whereas
 * judge_torque_angle works from texts and reports true for OK, or no value for a combination it
 * does not judge. reaches_legacy_judgement_threshold tells whether a reading lies above a
 * threshold derived from the spec. Many readings sit just to either side of a limit, so a changed
 * margin or comparison fails a named case.
 */
#include "core/tolerance_judgement.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrane::core {
namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The unit belongs to the target alone; readings are passed in newton metres. The precision is a
// percentage of the target: 100 Ncm with 10 gives limits of 0.9 and 1.1 Nm.
ToleranceSpec spec_of(double target, const char* unit, double precision, ConditionKind condition) {
  return ToleranceSpec{target, unit, precision, condition};
}

TEST(ToleranceJudgementTest, JudgesAtAndAroundTheLimits) {
  struct Case {
    const char* name;
    ToleranceSpec spec;
    double measured_nm;
    // True means the reading is rejected, the reverse of the ok field in the torque-angle table
    // further down.
    bool nok;
  };
  // Limits are 9 and 11, each widened by a margin of 1e-9 times the target, here 1e-8. The margin
  // follows the target and not the limit: 1e-9 times 11 would be 1.1e-8 and would let
  // 11.0000000101 pass.
  const ToleranceSpec pm = spec_of(10.0, "Nm", 10.0, ConditionKind::PlusMinus);
  // Accepts from the target up to the upper limit, 10 to 11, with the margin on both ends; despite
  // its name it is bounded above.
  const ToleranceSpec gt = spec_of(10.0, "Nm", 10.0, ConditionKind::GreaterThan);
  // Here the margin works against the reading, which must lie more than 1e-8 below 10: 9.999999995
  // is NOK and 9.9999999899 passes. There is no lower limit.
  const ToleranceSpec lt = spec_of(10.0, "Nm", 10.0, ConditionKind::LessThan);
  // The mirror image of less-than: the reading must exceed 10 by more than the margin, and there
  // is no upper limit.
  const ToleranceSpec sgt = spec_of(10.0, "Nm", 10.0, ConditionKind::StrictGreaterThan);
  // The margin scales with targets above 1. For 1000 it is 1e-6, so a less-than reading of
  // 999.9999989, short by 1.1e-6, passes, while 999.9999991, short by 0.9e-6, is NOK. The kgf-cm
  // case also shows that the unit name is trimmed and matched without regard to case.
  const Case cases[] = {
      {"plus-minus lower limit", pm, 9.0, false},
      {"plus-minus upper limit", pm, 11.0, false},
      {"plus-minus target", pm, 10.0, false},
      {"plus-minus below", pm, 8.99, true},
      {"plus-minus above", pm, 11.01, true},
      {"plus-minus inside the upper margin", pm, 11.0000000099, false},
      {"plus-minus beyond the upper margin", pm, 11.0000000101, true},
      {"plus-minus inside the lower margin", pm, 8.9999999901, false},
      {"plus-minus beyond the lower margin", pm, 8.9999999899, true},
      {"greater-than target", gt, 10.0, false},
      {"greater-than upper limit", gt, 11.0, false},
      {"greater-than below", gt, 9.99, true},
      {"greater-than above its upper limit", gt, 11.01, true},
      {"greater-than inside the lower margin", gt, 9.9999999901, false},
      {"greater-than beyond the lower margin", gt, 9.9999999899, true},
      {"less-than below", lt, 9.99, false},
      {"less-than at the target", lt, 10.0, true},
      {"less-than far below", lt, -100.0, false},
      {"less-than within the margin", lt, 9.999999995, true},
      {"less-than below the margin", lt, 9.9999999899, false},
      {"strict-greater-than above", sgt, 10.01, false},
      {"strict-greater-than at the target", sgt, 10.0, true},
      {"strict-greater-than within the margin", sgt, 10.000000005, true},
      {"strict-greater-than above the margin", sgt, 10.0000000101, false},
      {"strict-greater-than has no upper limit", sgt, 1e6, false},
      // Below a target of 1 the margin stays at 1e-9.
      {"small target, just inside", spec_of(0.5, "Nm", 0.0, ConditionKind::LessThan), 0.4999999989, false},
      {"small target, within the margin", spec_of(0.5, "Nm", 0.0, ConditionKind::LessThan), 0.4999999991, true},
      // Above a target of 1 the margin grows with it.
      {"large target, just inside", spec_of(1000.0, "Nm", 0.0, ConditionKind::LessThan), 999.9999989, false},
      {"large target, within the margin", spec_of(1000.0, "Nm", 0.0, ConditionKind::LessThan), 999.9999991, true},
      // The target is converted to newton metres before the limits are built.
      {"target in Ncm, lower limit", spec_of(100.0, "Ncm", 10.0, ConditionKind::PlusMinus), 0.9, false},
      {"target in Ncm, upper limit", spec_of(100.0, "Ncm", 10.0, ConditionKind::PlusMinus), 1.1, false},
      {"target in Ncm, below", spec_of(100.0, "Ncm", 10.0, ConditionKind::PlusMinus), 0.89, true},
      {"target in Ncm taken as Nm would pass", spec_of(100.0, "Ncm", 10.0, ConditionKind::PlusMinus), 100.0, true},
      {"target in kgf-cm", spec_of(100.0, " kgf-cm ", 5.0, ConditionKind::PlusMinus), 9.80665, false},
      {"zero precision keeps only the margin", spec_of(10.0, "Nm", 0.0, ConditionKind::PlusMinus), 10.000000005, false},
      {"zero precision, beyond the margin", spec_of(10.0, "Nm", 0.0, ConditionKind::PlusMinus), 10.0000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with a plain bool also fails if the result holds a unit error instead of a
    // judgement.
    EXPECT_EQ(judge_tolerance(c.measured_nm, c.spec), c.nok);
    EXPECT_EQ(judge_measurement(c.spec, c.measured_nm), c.nok);
  }
}

TEST(ToleranceJudgementTest, NotANumberIsNokUnderEveryCondition) {
  for (ConditionKind condition : {ConditionKind::PlusMinus, ConditionKind::GreaterThan, ConditionKind::LessThan,
                                  ConditionKind::StrictGreaterThan}) {
    SCOPED_TRACE(condition_long_text(condition));
    const ToleranceSpec spec = spec_of(10.0, "Nm", 10.0, condition);
    // Comparisons with NaN are false, so a check that only asks whether the reading is outside the
    // limits would let it pass.
    EXPECT_EQ(judge_tolerance(kQuietNaN, spec), true);
    EXPECT_EQ(judge_tolerance(-kQuietNaN, spec), true);
    // A NaN target makes the limits NaN as well, and that must also end in NOK.
    EXPECT_EQ(judge_tolerance(10.0, spec_of(kQuietNaN, "Nm", 10.0, condition)), true);
  }
  // Positive infinity is an ordinary reading above the upper limit. Negative infinity passes
  // less-than below, because that condition has no lower limit.
  EXPECT_EQ(judge_tolerance(kInf, spec_of(10.0, "Nm", 10.0, ConditionKind::PlusMinus)), true);
  EXPECT_EQ(judge_tolerance(kInf, spec_of(10.0, "Nm", 10.0, ConditionKind::GreaterThan)), true);
  EXPECT_EQ(judge_tolerance(-kInf, spec_of(10.0, "Nm", 10.0, ConditionKind::LessThan)), false);
}

TEST(ToleranceJudgementTest, UnknownUnitIsAnError) {
  // The hyphenated name is no unit even after trimming, and the error keeps the surrounding blanks
  // as they were given.
  const ToleranceSpec spec = spec_of(10.0, " N-m ", 10.0, ConditionKind::PlusMinus);
  EXPECT_EQ(judge_tolerance(10.0, spec), std::unexpected(UnsupportedTorqueUnit{" N-m "}));
  EXPECT_EQ(judge_measurement(spec, 10.0), std::unexpected(UnsupportedTorqueUnit{" N-m "}));
}

TEST(ToleranceJudgementTest, JudgesTorqueAngleResults) {
  struct Case {
    const char* name;
    double target;
    // An absolute amount, not a percentage: target 10 with tolerance 2 allows 8 to 12.
    double tolerance;
    const char* control_kind;
    const char* condition;
    double measured;
    // No value means the combination is not judged, which callers must keep apart from false, a
    // reading that was judged and failed.
    std::optional<bool> ok;
  };
  // The angle margin favours the reading: at target 30 it is 3e-8, so 30.00000002 still passes "<"
  // and 30.00000004 does not. The same text can differ by control kind: "greater_than" has no
  // upper limit for Angle, but for Torque it means target to target plus tolerance. Kind and
  // condition are matched exactly, without trimming or case folding.
  const Case cases[] = {
      {"angle below, at the target", 30.0, 5.0, "Angle", "<", 30.0, true},
      {"angle below, long text", 30.0, 5.0, "Angle", "less_than", 29.0, true},
      {"angle below, within the margin", 30.0, 5.0, "Angle", "<", 30.00000002, true},
      {"angle below, beyond the margin", 30.0, 5.0, "Angle", "<", 30.00000004, false},
      {"angle below ignores the tolerance", 30.0, 5.0, "Angle", "<", 31.0, false},
      {"angle above, at the target", 30.0, 5.0, "Angle", ">", 30.0, true},
      {"angle above, long text", 30.0, 5.0, "Angle", "greater_than", 90.0, true},
      {"angle above, within the margin", 30.0, 5.0, "Angle", ">", 29.99999998, true},
      {"angle above, beyond the margin", 30.0, 5.0, "Angle", ">", 29.99999996, false},
      {"angle with plus", 30.0, 5.0, "Angle", "+", 30.0, std::nullopt},
      {"angle with plus-minus", 30.0, 5.0, "Angle", "+ -", 30.0, std::nullopt},
      {"angle with plus_minus", 30.0, 5.0, "Angle", "plus_minus", 30.0, std::nullopt},
      {"angle with strict_greater_than", 30.0, 5.0, "Angle", "strict_greater_than", 30.0, std::nullopt},
      {"angle condition is not trimmed", 30.0, 5.0, "Angle", " < ", 30.0, std::nullopt},
      {"control kind in lower case", 30.0, 5.0, "angle", "<", 30.0, std::nullopt},
      {"control kind is not trimmed", 30.0, 5.0, " Angle", "<", 30.0, std::nullopt},
      {"empty control kind", 30.0, 5.0, "", "<", 30.0, std::nullopt},
      {"torque plus, at the target", 10.0, 2.0, "Torque", "+", 10.0, true},
      {"torque plus, at the upper limit", 10.0, 2.0, "Torque", "greater_than", 12.0, true},
      {"torque plus, below", 10.0, 2.0, "Torque", "+", 9.99, false},
      {"torque plus, above", 10.0, 2.0, "Torque", "+", 12.01, false},
      {"torque plus-minus, lower limit", 10.0, 2.0, "Torque", "+ -", 8.0, true},
      {"torque plus-minus, upper limit", 10.0, 2.0, "Torque", "plus_minus", 12.0, true},
      {"torque plus-minus, below", 10.0, 2.0, "Torque", "+ -", 7.99, false},
      {"torque plus-minus, above", 10.0, 2.0, "Torque", "+ -", 12.01, false},
      {"torque plus-minus, inside the margin", 10.0, 2.0, "Torque", "+ -", 12.000000009, true},
      {"torque plus-minus, beyond the margin", 10.0, 2.0, "Torque", "+ -", 12.000000011, false},
      {"torque with less-than", 10.0, 2.0, "Torque", "<", 5.0, std::nullopt},
      {"torque with greater-than sign", 10.0, 2.0, "Torque", ">", 15.0, std::nullopt},
      {"torque with less_than", 10.0, 2.0, "Torque", "less_than", 5.0, std::nullopt},
      {"torque in lower case", 10.0, 2.0, "torque", "+", 10.0, std::nullopt},
      {"angle, not a number", 30.0, 5.0, "Angle", "<", kQuietNaN, false},
      {"angle above, not a number", 30.0, 5.0, "Angle", ">", kQuietNaN, false},
      {"torque plus, not a number", 10.0, 2.0, "Torque", "+", kQuietNaN, false},
      {"torque plus-minus, not a number", 10.0, 2.0, "Torque", "+ -", kQuietNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_torque_angle(c.target, c.tolerance, c.control_kind, c.condition, c.measured), c.ok);
  }
}

TEST(ToleranceJudgementTest, LegacyThreshold) {
  struct Case {
    const char* name;
    ToleranceSpec spec;
    double measured_nm;
    bool reached;
  };
  // Half of the lower limit: 10 less 10 percent is 9, and half of that is 4.5. The reading must
  // exceed it, so 4.5 itself is not enough.
  const ToleranceSpec pm = spec_of(10.0, "Nm", 10.0, ConditionKind::PlusMinus);  // threshold 4.5
  // Both greater-than kinds use half of the target, 5, and ignore the precision.
  const ToleranceSpec gt = spec_of(10.0, "Nm", 10.0, ConditionKind::GreaterThan);
  const ToleranceSpec sgt = spec_of(10.0, "Nm", 10.0, ConditionKind::StrictGreaterThan);
  // The threshold is zero, so any small positive reading such as 0.001 reaches it.
  const ToleranceSpec lt = spec_of(10.0, "Nm", 10.0, ConditionKind::LessThan);
  // An unknown unit gives false here instead of an error, even for a reading of 1000 under
  // less-than. Conversion comes first: 100 Ncm is 1 Nm, so the threshold is 0.5 and 0.51 reaches
  // it.
  const Case cases[] = {
      {"plus-minus at half the lower limit", pm, 4.5, false},
      {"plus-minus above half the lower limit", pm, 4.5000001, true},
      {"plus-minus below", pm, 4.4, false},
      {"greater-than at half the target", gt, 5.0, false},
      {"greater-than above half the target", gt, 5.01, true},
      {"strict-greater-than at half the target", sgt, 5.0, false},
      {"strict-greater-than above half the target", sgt, 5.01, true},
      {"less-than at zero", lt, 0.0, false},
      {"less-than above zero", lt, 0.001, true},
      {"less-than negative", lt, -1.0, false},
      {"target converted first", spec_of(100.0, "Ncm", 0.0, ConditionKind::GreaterThan), 0.51, true},
      {"target converted first, below", spec_of(100.0, "Ncm", 0.0, ConditionKind::GreaterThan), 0.49, false},
      {"unknown unit", spec_of(10.0, "N-m", 10.0, ConditionKind::LessThan), 1000.0, false},
      {"not a number", gt, kQuietNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reaches_legacy_judgement_threshold(c.measured_nm, c.spec), c.reached);
  }
}

}  // namespace
}  // namespace kestrane::core
