// The capture answer's JSON text and value, and the capture family's command error mapping.

#include "work/capture_result.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::work {
namespace {

// Pins the exact JSON of a capture result and the command error that each capture failure turns
// into. A failure is a CaptureCommandError built from a kind and value, a plain text, a database
// or session error, or another module's refusal. It then goes through
// capture_error_to_command_error or its tool inspection counterpart, and the tests compare the
// resulting kind and detail, in places also the serialized answer. Most tests are tables walked by
// a loop, and no state passes from one test to another. The texts are compared character for
// character, so a change of wording or punctuation has to be made in these tables too.
TEST(CaptureResultText, KeysInOrderAndTheTorqueInItsShortestFormKeepingOneDecimal) {
  // One row: the two numbers that vary and the full text expected. The record id and the QC status
  // are the same in every row.
  struct Case {
    double torque;
    std::int64_t pending;
    std::string expected;
  };
  // JSON has no NaN or infinity, so the rows with a non-finite torque expect null, while the key
  // itself stays in the object.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The shortest form is the fewest digits that read back as the same double: 0.1 + 0.2 needs
  // 0.30000000000000004, 12.34 stays as it is, and 20.0 keeps its ".0" so that the torque still
  // reads as a decimal. The count of -2 shows that a negative number is written as given, not
  // clamped to zero.
  const std::vector<Case> cases = {
      {20.0, 0, R"({"record_id":"r\"1","actual_torque":20.0,"qc_status":"OK","pending_outbox_count":0})"},
      {12.34, 3, R"({"record_id":"r\"1","actual_torque":12.34,"qc_status":"OK","pending_outbox_count":3})"},
      {0.1 + 0.2, -2,
       R"({"record_id":"r\"1","actual_torque":0.30000000000000004,"qc_status":"OK","pending_outbox_count":-2})"},
      {nan, 1, R"({"record_id":"r\"1","actual_torque":null,"qc_status":"OK","pending_outbox_count":1})"},
      {-std::numeric_limits<double>::infinity(), 1,
       R"({"record_id":"r\"1","actual_torque":null,"qc_status":"OK","pending_outbox_count":1})"},
  };
  for (const Case& c : cases) {
    // Adds the row's expected text to a failure message, since the line number is the same for
    // every row of the loop.
    SCOPED_TRACE(c.expected);
    // The id holds a double quote, so each row also checks string escaping: r"1 has to come out as
    // r\"1.
    const CaptureResult result{"r\"1", c.torque, "OK", c.pending};
    EXPECT_EQ(serialize_capture_result(result), c.expected);
    // The value the command answers holds the same members; the door writes its numbers the same way.
    const base::Json value = capture_result_value(result);
    // Comparing parsed values covers the null rows as well: the value must hold a real JSON null
    // there, because a stored NaN would not equal the parsed null.
    EXPECT_EQ(base::Json::parse(c.expected), value);
  }
}

// One row of the kind table. The kind and value build the failure; the other two fields are what
// must come out. The value is empty for kinds whose text has no place for one, and a kind may have
// several rows.
struct KindCase {
  CaptureErrorKind kind;
  std::string value;
  base::CommandErrorKind answer;
  std::string shown;  // the detail the error carries
};

// Every kind of the family in the table's order: the command error kind it is answered with and its exact text.
TEST(CaptureErrorMapping, EveryKindHasItsAnswerAndItsText) {
  using K = base::CommandErrorKind;
  using enum CaptureErrorKind;
  // Where a text shows a value, it is inserted untouched: "{}" comes out as "{}" and is not taken
  // as a format field, and an empty profile condition leaves the colon directly before the full
  // stop. InspectionUnit gets its value already quoted, so "lbf" appears with its quotes inside
  // UnsupportedUnit(...). For Unavailable the value is the whole text, even when empty.
  const std::vector<KindCase> cases = {
      {WorkpieceRequired, "", K::MeasurementInvalid, "請輸入工件編號。"},
      {WorkpieceFirst, "", K::MeasurementInvalid, "請先輸入工件編號。"},
      {TorqueUnitUnsupported, "", K::MeasurementInvalid, "不支援的扭矩單位。"},
      {PeakTorque, "", K::MeasurementInvalid, "峰值扭矩必須大於 0。"},
      {StartTorque, "", K::MeasurementInvalid, "初始扭矩必須大於 0。"},
      {TargetTorque, "", K::MeasurementInvalid, "目標扭矩必須大於 0。"},
      {TorqueFactor, "", K::MeasurementInvalid, "扭矩係數必須大於 0。"},
      {CombinationNotFound, "", K::MeasurementInvalid, "找不到批次作業組合。"},
      {BatchStepRequired, "", K::MeasurementInvalid, "請指定批次工作步驟。"},
      {BatchSourceRequired, "", K::MeasurementInvalid, "請指定批次來源紀錄。"},
      {MultiplierRatio, "", K::MeasurementInvalid, "倍力器比率必須大於 0。"},
      {SourceModeRequired, "", K::MeasurementInvalid, "請指定能力檢測來源模式。"},
      {Precision, "", K::MeasurementInvalid, "扭矩精度必須大於或等於 0。"},
      {BatchRehit, "", K::MeasurementInvalid, "此批次工作模式不支援 Rehit。"},
      {GlobalTorqueRatio, "", K::MeasurementInvalid, "全域倍力器總扭矩比必須大於 0。"},
      {GlobalGearRatio, "", K::MeasurementInvalid, "全域倍力器總齒輪比必須大於 0。"},
      {TorqueAngleRehit, "", K::MeasurementInvalid, "扭矩與角度批次步驟不支援 Rehit。"},
      {InspectionTorque, "", K::MeasurementInvalid, "能力檢測擷取需要大於 0 的扭矩。"},
      {BatchQcStatus, "", K::MeasurementInvalid, "批次 QC 狀態必須為 OK、NOK 或 REHIT。"},
      {GlobalSegment, "", K::MeasurementInvalid, "全域倍力器開啟時段數必須為 1 到 3。"},
      {TorqueAngleVerdict, "", K::MeasurementInvalid, "扭矩與角度批次判定與量測值不一致。"},
      {DynamicPeak, "", K::MeasurementInvalid, "動力工具擷取需要大於 0 的峰值扭矩。"},
      {TorqueAngleChart, "", K::MeasurementInvalid, "扭矩與角度曲線樣本不可空白。"},
      {BatchCategory, "x", K::MeasurementInvalid, "不支援的批次工作模式：x。"},
      {BatchCategory, "{}", K::MeasurementInvalid, "不支援的批次工作模式：{}。"},
      {ProfileCondition, "about", K::MeasurementInvalid, "不支援的 profile 扭矩條件：about。"},
      {ProfileCondition, "", K::MeasurementInvalid, "不支援的 profile 扭矩條件：。"},
      {TorqueAngleTorqueCondition, "", K::MeasurementInvalid, "不支援的扭矩與角度扭矩條件。"},
      {TorqueAngleAngleCondition, "", K::MeasurementInvalid, "不支援的扭矩與角度角度條件。"},
      {NoLiveSample, "", K::MeasurementNotReady, "尚未收到即時扭矩樣本。"},
      {ReceiverGone, "", K::MeasurementNotReady, "RF 接收器連線已不存在。"},
      {BatchProgressUpdate, "", K::MeasurementConflict, "批次工作步驟進度更新失敗。"},
      {NotCurrentBatchStep, "", K::MeasurementConflict, "只能完成目前的批次工作步驟。"},
      {BatchPsetRange, "", K::MeasurementUnavailable, "批次 ID 超出 001–999 範圍。"},
      {BatchStepNumberRange, "", K::MeasurementUnavailable, "批次步驟編號超出 u16 範圍。"},
      {BatchCompletedRange, "", K::MeasurementUnavailable, "批次完成數超出 u32 範圍。"},
      {BatchSizeRange, "", K::MeasurementUnavailable, "批次數量超出 u32 範圍。"},
      {LegacyThreshold, "", K::MeasurementUnavailable, "扭矩量測擷取尚未達到 Legacy 判斷門檻。"},
      {TorqueSensorRequired, "", K::MeasurementUnavailable, "請選擇扭矩感測器。"},
      {TorqueTestAngleTorque, "", K::MeasurementUnavailable, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {TorqueTestLetGoTorque, "", K::MeasurementUnavailable, "扭矩量測擷取需要大於 0 的鬆開扭矩。"},
      {TorqueTestLetGoAngle, "", K::MeasurementUnavailable, "鬆開角度必須大於或等於 0。"},
      {TorqueTestChart, "", K::MeasurementUnavailable, "扭矩量測擷取需要曲線樣本。"},
      {TorqueAngleControlMode, "Both", K::MeasurementUnavailable, "Unsupported torque-angle control mode: Both"},
      {OverrideTorqueRatio, "", K::MeasurementUnavailable, "倍力器扭矩比必須是大於 0 的有限數值"},
      {OverrideGearRatio, "", K::MeasurementUnavailable, "倍力器齒輪比必須是大於 0 的有限數值"},
      {TargetAngle, "", K::MeasurementUnavailable, "目標角度必須在 1 到 360 度之間。"},
      {UnitNotConvertible, "lbf", K::MeasurementUnavailable, "不支援的扭矩單位：lbf。"},
      {SensorNotFound, "ghost", K::MeasurementUnavailable, "找不到傳感器：ghost。"},
      {InspectionLimits, "", K::MeasurementUnavailable, "能力檢測規格上下限必須為有限數值，且下限必須小於上限。"},
      {InspectionUnit, "\"lbf\"", K::MeasurementUnavailable, "UnsupportedUnit(\"lbf\")"},
      {ConfirmationInProgress, "", K::MeasurementUnavailable,
       "A static torque confirmation already holds the oldest completed cycle"},
      {NoCompletedCycle, "", K::MeasurementUnavailable, "No completed automatic cycle is waiting for confirmation"},
      {ReservationChanged, "", K::MeasurementUnavailable,
       "The reserved automatic cycle changed before its confirmation completed"},
      {LockPoisoned, "SQLite connection", K::MeasurementUnavailable, "SQLite connection lock was poisoned"},
      {Unavailable, "Background worker join failed: x", K::MeasurementUnavailable, "Background worker join failed: x"},
      {Unavailable, "", K::MeasurementUnavailable, ""},
  };
  // One flag per kind, indexed by the enum's numeric value. Both loops below set flags and the
  // last loop looks for gaps, so a new kind needs a row in one of the two tables, and
  // kCaptureErrorKindCount has to grow with the enum.
  std::vector<bool> seen(kCaptureErrorKindCount, false);
  // The sensor check's kinds that show more than one value, made from the check's refusal.
  const std::vector<std::pair<sensors::TargetCheckFailure, KindCase>> sensor_cases = {
      {{sensors::TargetCheckKind::CapacityInvalid, {"RQLA", "1"}},
       {SensorCapacityInvalid, "", K::MeasurementUnavailable, "傳感器 RQLA (1) 的規格無效。"}},
      {{sensors::TargetCheckKind::TargetOutOfRange, {"RQLA", "1", "1.00", "10.00"}},
       {SensorTargetOutOfRange, "", K::MeasurementUnavailable,
        "目標扭矩必須在傳感器 RQLA (1) 規格的 10% 到 100% 範圍內（1.00 到 10.00 Nm）。"}},
  };
  // Each pair holds the sensor check's refusal and the row expected from it. The row's value field
  // is not read here, because the values come from the refusal.
  for (const auto& [refused, c] : sensor_cases) {
    SCOPED_TRACE(c.shown);
    // The checked at() throws for a kind whose number lies beyond kCaptureErrorKindCount, so a
    // count that is too small fails the test rather than writing past the end.
    seen.at(static_cast<std::size_t>(c.kind)) = true;
    // The refusal's values fill the text in their order: {"RQLA", "1", "1.00", "10.00"} gives
    // "RQLA (1)" and then the range 1.00 to 10.00 Nm.
    const CaptureCommandError failure = CaptureCommandError::sensor_target(refused);
    // A wrong kind ends the whole test here, so the remaining rows and the coverage check at the
    // end do not run. std::get throws if the failure holds something other than a CaptureFailure.
    ASSERT_EQ(std::get<CaptureFailure>(failure.value()).kind, c.kind);
    EXPECT_EQ(capture_error_to_command_error(failure).kind(), c.answer);
    EXPECT_EQ(capture_error_to_command_error(failure).detail(), c.shown);
    EXPECT_EQ(inspection_capture_error_to_command_error(failure).detail(), c.shown);
  }
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.shown);
    seen.at(static_cast<std::size_t>(c.kind)) = true;
    // The same kind and value take three routes in this loop: the general mapping, the bare text
    // lookup and the tool inspection mapping. All three must give the row's text, and both
    // mappings its kind.
    const base::CommandError error = capture_error_to_command_error(CaptureCommandError(c.kind, c.value));
    EXPECT_EQ(error.kind(), c.answer);
    EXPECT_EQ(error.detail(), c.shown);
    // The text lookup needs no CaptureCommandError, so a difference here separates a wrong table
    // text from a fault in the mapping around it.
    EXPECT_EQ(capture_error_text(c.kind, c.value), c.shown);
    // The tool inspection capture answers the family's kinds from the same table.
    const base::CommandError inspection =
        inspection_capture_error_to_command_error(CaptureCommandError(c.kind, c.value));
    EXPECT_EQ(inspection.kind(), c.answer);
    EXPECT_EQ(inspection.detail(), c.shown);
  }
  // EXPECT rather than ASSERT lets one run list all the kinds without a row. The number printed is
  // the enum's numeric value.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "kind " << i << " has no row";
}

// Here the detail carries the failure's own words: a database error shows its message without the
// numeric code, and a poisoned lock shows the name it was given followed by " lock was poisoned".
TEST(CaptureErrorMapping, ADatabaseFailureAndAPoisonedLockAreUnavailableCarryingTheirText) {
  const base::CommandError database = capture_error_to_command_error(db::Error{10, "disk I/O error"});
  EXPECT_EQ(database.kind(), base::CommandErrorKind::MeasurementUnavailable);
  EXPECT_EQ(database.detail(), "disk I/O error");
  const base::CommandError lock =
      capture_error_to_command_error(CaptureCommandError::lock_poisoned("Latest torque sample"));
  EXPECT_EQ(lock.kind(), base::CommandErrorKind::MeasurementUnavailable);
  EXPECT_EQ(lock.detail(), "Latest torque sample lock was poisoned");
  // The description is the text alone, without a command error kind. It must agree with the detail
  // for the database error, fill in the value for a kind, and return a plain text unchanged.
  EXPECT_EQ(capture_error_description(db::Error{10, "disk I/O error"}), "disk I/O error");
  EXPECT_EQ(capture_error_description(CaptureCommandError(CaptureErrorKind::ProfileCondition, ">")),
            "不支援的 profile 扭矩條件：>。");
  EXPECT_EQ(capture_error_description(std::string("UnsupportedUnit(\"x\")")), "UnsupportedUnit(\"x\")");
}

// Holds a finished failure instead of a kind and value, so one table can mix failures made from
// kinds, plain texts and other modules' refusals.
struct MappingCase {
  CaptureCommandError failure;
  base::CommandErrorKind kind;
  std::string shown;  // the detail the error carries
};

// Goes through the multiplier conversion rather than naming a CaptureErrorKind, so the rows using
// it also check how the multiplier's kinds are translated into the family's.
CaptureCommandError multiplier(factors::MultiplierErrorKind kind) {
  return CaptureCommandError::multiplier(kind);
}

// The unit name travels in the refusal, but the expected text leaves it out: "lbf" and an empty
// name give the same detail.
CaptureCommandError unit(std::string name) {
  return CaptureCommandError::unsupported_unit(core::UnsupportedTorqueUnit{std::move(name)});
}

// Builds a failure that has no specific kind. It is expected to be MeasurementUnavailable with the
// message as its detail, even when the message equals a table text: "請輸入工件編號。" is
// MeasurementInvalid as WorkpieceRequired, but unavailable when it arrives as a text.
CaptureCommandError text(std::string message) {
  return CaptureCommandError(std::move(message));
}

// The failures that reached the family as texts of the mode captures' steps, the global multiplier and the unit
// rule now come as kinds and are answered from the table; a text is never recognised by its wording, so one that
// reads like those modules' or the family's own texts is the fallback carrying it.
TEST(CaptureErrorMapping, OtherModulesFailuresAsKindsAndEveryTextAsTheFallback) {
  using K = base::CommandErrorKind;
  using enum CaptureErrorKind;
  using M = factors::MultiplierErrorKind;
  // Shared by the rows that pass the condition as a kind and the row that passes the same finished
  // sentence as a text, so the two differ only in how they arrive: invalid for the first,
  // unavailable for the second.
  const std::string profile_condition = "不支援的 profile 扭矩條件：";
  // A value given to a kind whose text has no place for it is dropped: TorqueAngleTorqueCondition
  // with "x" shows the plain sentence, while TorqueAngleControlMode with "Both" shows the mode.
  // Text rows keep leading and trailing spaces, so nothing is trimmed on the way.
  const std::vector<MappingCase> cases = {
      {text("請輸入工件編號。"), K::MeasurementUnavailable, "請輸入工件編號。"},
      {text("workpiece_number is required"), K::MeasurementUnavailable, "workpiece_number is required"},
      {text("WORKPIECE_NUMBER IS REQUIRED"), K::MeasurementUnavailable, "WORKPIECE_NUMBER IS REQUIRED"},
      {text("請輸入工件編號。 "), K::MeasurementUnavailable, "請輸入工件編號。 "},
      // The torque angle capture's empty curve and zero peak (work/torque_angle_capture.h).
      {CaptureCommandError(TorqueAngleChart), K::MeasurementInvalid, "扭矩與角度曲線樣本不可空白。"},
      {CaptureCommandError(PeakTorque), K::MeasurementInvalid, "峰值扭矩必須大於 0。"},
      // The global multiplier's refusals (factors/multiplier.h).
      {multiplier(M::GlobalSegment), K::MeasurementInvalid, "全域倍力器開啟時段數必須為 1 到 3。"},
      {multiplier(M::GlobalTorqueRatio), K::MeasurementInvalid, "全域倍力器總扭矩比必須大於 0。"},
      {multiplier(M::GlobalGearRatio), K::MeasurementInvalid, "全域倍力器總齒輪比必須大於 0。"},
      // The dynamic torque capture's zero peak (work/dynamic_torque_capture.h).
      {CaptureCommandError(DynamicPeak), K::MeasurementInvalid, "動力工具擷取需要大於 0 的峰值扭矩。"},
      {text("尚未收到即時扭矩樣本。"), K::MeasurementUnavailable, "尚未收到即時扭矩樣本。"},
      {text("只能完成目前的批次工作步驟。"), K::MeasurementUnavailable, "只能完成目前的批次工作步驟。"},
      // The unit rule (core/torque_unit.h), whatever the unit.
      {unit("lbf"), K::MeasurementInvalid, "不支援的扭矩單位。"},
      {unit(""), K::MeasurementInvalid, "不支援的扭矩單位。"},
      {text("UnsupportedUnit"), K::MeasurementUnavailable, "UnsupportedUnit"},
      // The mode captures' profile condition (work/dynamic_torque_capture.h, work/torque_test_capture.h).
      {CaptureCommandError(ProfileCondition, "about"), K::MeasurementInvalid, profile_condition + "about。"},
      {CaptureCommandError(ProfileCondition, ""), K::MeasurementInvalid, profile_condition + "。"},
      {text("不支援的批次工作模式：x"), K::MeasurementUnavailable, "不支援的批次工作模式：x"},
      // The torque angle capture's judgement (work/torque_angle_capture.h).
      {CaptureCommandError(TorqueAngleTorqueCondition, "x"), K::MeasurementInvalid, "不支援的扭矩與角度扭矩條件。"},
      {CaptureCommandError(TorqueAngleAngleCondition, ">="), K::MeasurementInvalid, "不支援的扭矩與角度角度條件。"},
      {text(" Unsupported torque-angle angle condition: >="), K::MeasurementUnavailable,
       " Unsupported torque-angle angle condition: >="},
      {CaptureCommandError(TorqueAngleControlMode, "Both"), K::MeasurementUnavailable,
       "Unsupported torque-angle control mode: Both"},
      // The torque test capture's input checks (work/torque_test_capture.h).
      {CaptureCommandError(TorqueTestAngleTorque), K::MeasurementUnavailable, "扭矩量測擷取需要大於 0 的角度扭矩。"},
      {CaptureCommandError(TorqueTestLetGoAngle), K::MeasurementUnavailable, "鬆開角度必須大於或等於 0。"},
      {text("UnsupportedCondition(StrictGreaterThan)"), K::MeasurementUnavailable,
       "UnsupportedCondition(StrictGreaterThan)"},
      // A profile override's refusal (factors/multiplier.h).
      {multiplier(M::OverrideTorqueRatio), K::MeasurementUnavailable, "倍力器扭矩比必須是大於 0 的有限數值"},
      {multiplier(M::OverrideGearRatio), K::MeasurementUnavailable, "倍力器齒輪比必須是大於 0 的有限數值"},
      {text("SQLite connection lock was poisoned"), K::MeasurementUnavailable, "SQLite connection lock was poisoned"},
      {text("Background worker join failed: x"), K::MeasurementUnavailable, "Background worker join failed: x"},
      {text(""), K::MeasurementUnavailable, ""},
      // The old texts of those modules, arriving as texts, are not recognised.
      {text("torque-angle chart samples are required"), K::MeasurementUnavailable,
       "torque-angle chart samples are required"},
      {text("全域倍力器總扭矩比必須大於 0。"), K::MeasurementUnavailable, "全域倍力器總扭矩比必須大於 0。"},
      {text("UnsupportedUnit(\"lbf\")"), K::MeasurementUnavailable, "UnsupportedUnit(\"lbf\")"},
      {text(profile_condition + "about。"), K::MeasurementUnavailable, profile_condition + "about。"},
      {text("Unsupported torque-angle torque condition: x"), K::MeasurementUnavailable,
       "Unsupported torque-angle torque condition: x"},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.shown);
    const base::CommandError error = capture_error_to_command_error(c.failure);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.detail(), c.shown);
  }
  // A multiplier lookup's database failure stays the database's.
  const CaptureCommandError database = CaptureCommandError::multiplier(db::Error{5, "database is locked"});
  // The alternative is checked as well as the text, because a database error flattened into a
  // plain text would show the same detail and pass the check below.
  ASSERT_TRUE(std::holds_alternative<db::Error>(database.value()));
  EXPECT_EQ(capture_error_to_command_error(database).detail(), "database is locked");
}

// The tool inspection capture shows the global multiplier's refusals; every text is unavailable as it came.
TEST(CaptureErrorMapping, TheInspectionCaptureShowsTheGlobalMultipliersRefusals) {
  using K = base::CommandErrorKind;
  using M = factors::MultiplierErrorKind;
  // The text rows repeat wordings that are MeasurementInvalid when they come as kinds, such as
  // InspectionTorque's and DynamicPeak's. As texts they must stay unavailable here too, as in the
  // general mapping.
  const std::vector<MappingCase> cases = {
      {multiplier(M::GlobalSegment), K::MeasurementInvalid, "全域倍力器開啟時段數必須為 1 到 3。"},
      {multiplier(M::GlobalTorqueRatio), K::MeasurementInvalid, "全域倍力器總扭矩比必須大於 0。"},
      {multiplier(M::GlobalGearRatio), K::MeasurementInvalid, "全域倍力器總齒輪比必須大於 0。"},
      {text("全域倍力器總齒輪比必須大於 0。 "), K::MeasurementUnavailable, "全域倍力器總齒輪比必須大於 0。 "},
      {text("能力檢測擷取需要大於 0 的扭矩。"), K::MeasurementUnavailable, "能力檢測擷取需要大於 0 的扭矩。"},
      // Its unit refusal (work/inspection_capture.cpp) keeps the unit rule's debug text.
      {CaptureCommandError(CaptureErrorKind::InspectionUnit, "\"lbf\""), K::MeasurementUnavailable,
       "UnsupportedUnit(\"lbf\")"},
      {text("動力工具擷取需要大於 0 的峰值扭矩。"), K::MeasurementUnavailable, "動力工具擷取需要大於 0 的峰值扭矩。"},
      {text("傳感器 M (S) 的規格無效。"), K::MeasurementUnavailable, "傳感器 M (S) 的規格無效。"},
      {text(""), K::MeasurementUnavailable, ""},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.shown);
    const base::CommandError error = inspection_capture_error_to_command_error(c.failure);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.detail(), c.shown);
  }
  // A constraint failure is still only a database failure here: it is not turned into
  // MeasurementConflict.
  EXPECT_EQ(inspection_capture_error_to_command_error(db::Error{19, "UNIQUE constraint failed: x"}).kind(),
            K::MeasurementUnavailable);
}

// The sensor check's refusals in the batch step completion and the tool inspection capture: each is the family's
// kind with the values the check gave, answered unavailable with the text the check's refusal always showed (the
// values below are the ones the check gives for the sensors of its own test). Values holding fmt's braces or
// nothing are shown as they are.
TEST(CaptureErrorMapping, TheSensorChecksRefusalsAreTheFamilysKindsWithTheirTexts) {
  using enum sensors::TargetCheckKind;
  // The refusal as the sensor check gives it, the family's kind it must become, and the text. Both
  // enums have a SensorNotFound, which is why the capture kinds are written with their full name
  // in the rows below.
  struct SensorCase {
    sensors::TargetCheckFailure refused;
    CaptureErrorKind kind;
    std::string shown;
  };
  // The number of values depends on the kind: four for a target out of range, two for an invalid
  // capacity, one for the others. Spaces survive, so " furlong " keeps its blank on both sides.
  const std::vector<SensorCase> cases = {
      {{TargetOutOfRange, {"RQLA", "169552957", "10.00", "100.00"}},
       CaptureErrorKind::SensorTargetOutOfRange,
       "目標扭矩必須在傳感器 RQLA (169552957) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
      {{CapacityInvalid, {"RQLA", "1193046"}},
       CaptureErrorKind::SensorCapacityInvalid,
       "傳感器 RQLA (1193046) 的規格無效。"},
      {{SensorNotFound, {"ghost"}}, CaptureErrorKind::SensorNotFound, "找不到傳感器：ghost。"},
      {{UnitUnsupported, {" furlong "}}, CaptureErrorKind::UnitNotConvertible, "不支援的扭矩單位： furlong 。"},
      {{SensorNotFound, {""}}, CaptureErrorKind::SensorNotFound, "找不到傳感器：。"},
      {{SensorNotFound, {"{}"}}, CaptureErrorKind::SensorNotFound, "找不到傳感器：{}。"},
      {{CapacityInvalid, {"", ""}}, CaptureErrorKind::SensorCapacityInvalid, "傳感器  () 的規格無效。"},
      // A refusal short of values shows nothing in the missing fields.
      {{TargetOutOfRange, {"M"}},
       CaptureErrorKind::SensorTargetOutOfRange,
       "目標扭矩必須在傳感器 M () 規格的 10% 到 100% 範圍內（ 到  Nm）。"},
  };
  for (const SensorCase& c : cases) {
    SCOPED_TRACE(c.shown);
    // Takes the failure out of the error result that sensor_target_refused returns. The earlier
    // table test calls CaptureCommandError::sensor_target directly, so between them both ways of
    // converting a refusal are covered.
    const CaptureCommandError failure = sensor_target_refused(c.refused).error();
    // Must come before the std::get below, which would throw on any other alternative and hide
    // which row's conversion went wrong.
    ASSERT_TRUE(std::holds_alternative<CaptureFailure>(failure.value()));
    EXPECT_EQ(std::get<CaptureFailure>(failure.value()).kind, c.kind);
    // Runs the same checks on both mappings. The braced list holds its own copies and lives as
    // long as the loop, so the reference stays valid.
    for (const base::CommandError& error :
         {capture_error_to_command_error(failure), inspection_capture_error_to_command_error(failure)}) {
      EXPECT_EQ(error.kind(), base::CommandErrorKind::MeasurementUnavailable);
      EXPECT_EQ(error.detail(), c.shown);
      // The serialized answer has only the fixed message: the sensor's name and range stay in
      // detail() and do not reach the JSON. Comparing the dump also fixes the order of the keys.
      EXPECT_EQ(base::serialize_command_error(error).dump(),
                R"({"code":"measurement_unavailable","message":"量測服務暫時無法使用。","retryable":true})");
    }
    EXPECT_EQ(capture_error_description(failure), c.shown);
  }
}

TEST(CaptureErrorMapping, UnavailableShowsItsFixedRetryableMessage) {
  // TorqueTestAngleTorque has a specific text of its own, yet the answer shows the general
  // message, as it does for every unavailable row of the sensor test above.
  const base::Json answer = base::serialize_command_error(
      capture_error_to_command_error(CaptureCommandError(CaptureErrorKind::TorqueTestAngleTorque)));
  EXPECT_EQ(answer.dump(), R"({"code":"measurement_unavailable","message":"量測服務暫時無法使用。","retryable":true})");
  // The contrast to the answer above: an invalid measurement puts its own text in the message and
  // is not retryable, since sending the same input again would be refused again.
  const base::Json invalid = base::serialize_command_error(
      capture_error_to_command_error(CaptureCommandError::unsupported_unit(core::UnsupportedTorqueUnit{""})));
  EXPECT_EQ(invalid.at("message"), "不支援的扭矩單位。");
  EXPECT_EQ(invalid.at("retryable"), false);
}

// Each session error keeps its own command error kind, so a caller can tell a missing session or a
// forbidden action from a failed measurement.
TEST(CaptureErrorMapping, ASessionRefusalNeverReachesTheTextTable) {
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::forbidden()).kind(), base::CommandErrorKind::Forbidden);
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::required()).kind(),
            base::CommandErrorKind::SessionRequired);
  // The text is the one WorkpieceRequired shows, chosen so that a lookup by wording would give
  // MeasurementInvalid. The expected kind proves that the session error decides, not its text.
  EXPECT_EQ(capture_error_to_command_error(auth::SessionError::other("請輸入工件編號。")).kind(),
            base::CommandErrorKind::AuthenticationUnavailable);
}

}  // namespace
}  // namespace kestrane::work
