#pragma once

// Completing a batch step: one finished tightening of a step judged again by the back end, stored as a batch record
// with its chart samples, outbox entries and log rows, counted against the step's schedule (a "cycle" combination
// starts again once complete), and published to the controller.
//
// Locks: "SQLite connection" from the transaction's start to the answer, the publication after the commit
// included; inside it, one at a time, the controller's locks ("Controller work record", "Active work mode", the
// register layout, "PLC state"). No other lock is held.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "batch/recipe_records.h"
#include "work/capture_result.h"
#include "work/torque_angle_capture.h"

namespace kestrane::work {

class WorkRuntime;

// The `input` of `complete_batch_operation_step`: an object (unknown keys skipped, `chart_samples` may be left out)
// or an array of exactly twelve values in this order. A null optional number is absent; `chart_samples` given as
// null is refused; `pulse` takes only a whole number without fraction or exponent.
struct CompleteBatchOperationStepInput {
  std::string step_id;
  std::string source_record_kind;
  std::string source_record_id;
  std::optional<double> actual_torque;  // N·m, already scaled by the page
  std::optional<double> actual_angle;   // degrees
  std::optional<double> angle_torque;
  std::optional<double> let_go_angle;
  std::optional<double> let_go_torque;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;               // seconds
  std::vector<TorqueAngleChartSampleInput> chart_samples;  // `raw_angle` is never stored
  std::string qc_status;                                   // the page's verdict: "OK", "NOK" or "REHIT"
};

// What a step's tightening is judged against, as its step row stores it (units not converted).
struct BatchStepJudgement {
  std::string category;
  std::string unit;  // canonical
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<std::string> control_mode;
};

// The back end's verdict on a tightening: true for OK. A torque test must first pass the legacy threshold (its
// condition readable, target and finite actual torque present, the actual torque above half the lower limit),
// else LegacyThreshold. A torque angle step under control "Angle" is OK when the actual torque reaches
// the start torque (0 without one) and the actual angle passes the angle condition against the target angle; every
// other step when its torque condition is plus-minus or greater-than and the actual torque lies within the
// tolerance (precision 0 when absent).
std::expected<bool, CaptureCommandError> judge_batch_tightening(const BatchStepJudgement& step,
                                                                std::optional<double> actual_torque,
                                                                std::optional<double> actual_angle);

// Carries out one step completion for `capture_operator` and answers the combination's progress afterwards with
// `late_capture` and the back end's `qc_status`. The input checks run before any lock; then, in one transaction
// under "SQLite connection": the step, on time (the active step) or late (the step of the combination's newest
// record), REHIT refused, the verdict, the step's targets and sensor checked, the record with its outbox entries,
// 'info' log row and chart samples, a 'warn' log row when the page's verdict was replaced, the schedule counts (an
// on-time OK raises the detected count while below the expected count and must change one row; every NOK raises
// the NOK count; a late OK changes nothing), the restart of a completed "cycle" combination, the range checks,
// the commit. Any failure before the commit leaves nothing behind. After the commit, still under the database
// lock, the result goes to the controller (never failing the call).
std::expected<batch::BatchOperationProgress, CaptureCommandError> record_batch_step_completion(
    WorkRuntime& runtime, CompleteBatchOperationStepInput input, const CaptureOperator& capture_operator);

}  // namespace kestrane::work

template <>
struct kestrane::base::RecordTable<kestrane::work::CompleteBatchOperationStepInput> {
  using T = kestrane::work::CompleteBatchOperationStepInput;
  static constexpr auto table =
      record<T>("CompleteBatchOperationStepInput", field("step_id", &T::step_id),
                field("source_record_kind", &T::source_record_kind), field("source_record_id", &T::source_record_id),
                field("actual_torque", &T::actual_torque), field("actual_angle", &T::actual_angle),
                field("angle_torque", &T::angle_torque), field("let_go_angle", &T::let_go_angle),
                field("let_go_torque", &T::let_go_torque), field("pulse", &T::pulse),
                field("maximum_torque_time", &T::maximum_torque_time),
                field("chart_samples", &T::chart_samples).defaulted(), field("qc_status", &T::qc_status));
};
