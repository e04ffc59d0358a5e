/*
 * Records one tightening of a batch step and moves the batch forward. In a single database
 * transaction it checks that the step may be completed, judges the measured values again, stores
 * the record with its chart samples, counts the result against the schedule and reads the new
 * progress. Each stage returns a small struct that later ones use, and an error from any of them
 * returns before the commit. Only after the commit does the result go to the controller, where
 * nothing can fail the call any more. The verdict stored and published is the one computed here,
 * not the one sent in.
 */
#include "work/batch_completion.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
#include "batch/step_schedule.h"
#include "core/condition_kind.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "db/record_store/batch_records.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_outbox.h"
#include "plc/controller_publication.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"
#include "work/batch_start.h"
#include "work/capture_mode_support.h"
#include "work/capture_publication.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

constexpr std::string_view kWorkstation = "WS-01";
constexpr std::string_view kWorkTarget = "AUTO-BATCH";

using enum CaptureErrorKind;

std::unexpected<CaptureCommandError> refused(CaptureErrorKind kind, std::string value = {}) {
  return std::unexpected(CaptureCommandError(kind, std::move(value)));
}

// Narrows a database count to a controller field and answers the given error instead of wrapping.
// For a 16-bit field 65535 passes while 65536 and -1 are refused. The type must be narrower than
// 64 bits, since the maximum of a 64-bit one turns negative in the cast and would refuse every
// value.
template <class Unsigned>
std::expected<Unsigned, CaptureCommandError> in_range(std::int64_t value, CaptureErrorKind failure) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<Unsigned>::max())) return refused(failure);
  return static_cast<Unsigned>(value);
}

// False for a missing value as well as for NaN and infinity, so callers need no separate test.
bool finite(const std::optional<double>& value) {
  return value.has_value() && std::isfinite(*value);
}

// The counts the controller takes after a completion.
struct BatchCounts {
  std::uint16_t active_step = 0;
  std::uint32_t completed = 0;
  std::uint32_t size = 0;
};

// Adds up the schedule in 64 bits and narrows at the end. Steps with 3 of 3 and 1 of 2 detected
// give completed 4 and size 5. An out-of-range sum is an error, and because this runs before the
// commit it stops the completion from being stored.
std::expected<BatchCounts, CaptureCommandError> batch_counts(const std::vector<batch::BatchStep>& steps,
                                                             const batch::BatchOperationProgress& progress) {
  std::int64_t completed = 0;
  std::int64_t size = 0;
  for (const batch::BatchStep& step : steps) {
    completed += step.detected_count;
    size += step.expected_count;
  }
  const std::optional<batch::BatchStep>& active = progress.active_step;
  BatchCounts counts;
  ASSIGN_OR_RETURN(counts.active_step,
                   in_range<std::uint16_t>(active.has_value() ? active->step_number : 0, BatchStepNumberRange));
  ASSIGN_OR_RETURN(counts.completed, in_range<std::uint32_t>(completed, BatchCompletedRange));
  ASSIGN_OR_RETURN(counts.size, in_range<std::uint32_t>(size, BatchSizeRange));
  return counts;
}

// Everything the publication after the commit needs.
struct StoredBatchResult {
  plc::ControllerResultRecord record;
  plc::PlcActiveBatch progress;
};

// Hands the stored result to the controller: always to its work record; the batch progress and the register banks
// only while the page's active mode is the batch operation or the layout is a binary one. A poisoned lock skips its
// part; nothing here fails.
void publish_batch_result(WorkRuntime& runtime, const StoredBatchResult& result) {
  plc::ControllerState& controller = *runtime.controller;
  plc::publish_result_to_plc_state(controller, WorkModeKind::BatchOperation, result.record);
  // Stays false when the mode's lock is poisoned, so the progress and the banks are then filled
  // only for a binary layout.
  bool batch_mode = false;
  if (auto active = runtime.active_work_mode.lock()) {
    batch_mode = **active == core::work_mode_code(WorkModeKind::BatchOperation);
  }
  const plc::ModbusRegisterLayout layout = plc::current_register_layout(controller);
  if (!batch_mode && plc::is_character_layout(layout)) return;
  // The guard lasts for this one statement, so the PLC state's lock is free again before the
  // register banks are filled.
  if (auto plc_state = controller.plc_state.lock()) plc::update_plc_active_batch_progress(**plc_state, result.progress);
  plc::publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result.record);
}

// The page's values checked before any lock: a step, a source record and a verdict of "OK", "NOK" or "REHIT".
std::expected<void, CaptureCommandError> check_completion_input(const CompleteBatchOperationStepInput& input) {
  if (core::trim_white_space(input.step_id).empty()) return refused(BatchStepRequired);
  if (core::trim_white_space(input.source_record_kind).empty() ||
      core::trim_white_space(input.source_record_id).empty()) {
    return refused(BatchSourceRequired);
  }
  // Compared exactly, without trimming or case folding. REHIT passes here because check_step
  // refuses it later with an error that depends on the step's category.
  const std::string& status = input.qc_status;
  if (status != "OK" && status != "NOK" && status != "REHIT") return refused(BatchQcStatus);
  return {};
}

// The step being completed and whether it is the combination's active step (on time) rather than the step of its
// newest record (late).
struct CheckedStep {
  batch::BatchStepContext step;
  bool on_time = false;
};

// Reads the step and refuses one of another category, one that is neither active nor the newest record's, and a
// REHIT verdict.
std::expected<CheckedStep, CaptureCommandError> check_step(db::Connection& connection,
                                                           const CompleteBatchOperationStepInput& input) {
  CheckedStep checked;
  ASSIGN_OR_RETURN(checked.step, batch::load_batch_step_context(connection, input.step_id));
  const batch::BatchStepContext& step = checked.step;
  if (!batch::is_batch_step_category(step.category)) {
    return refused(BatchCategory, step.category);
  }
  ASSIGN_OR_RETURN(const std::vector<batch::BatchStep> steps,
                   batch::query_batch_steps(connection, step.combination_id));
  const batch::BatchOperationProgress progress = batch::compute_batch_progress(steps);
  const std::optional<batch::BatchStep>& active = progress.active_step;
  // With step 2 active, a tightening on step 1 is late. It is still accepted as long as the newest
  // record of the combination is one of step 1.
  checked.on_time = active.has_value() && active->id == step.step_id;
  if (!checked.on_time) {
    ASSIGN_OR_RETURN(const std::optional<std::string> newest,
                     record_store::newest_batch_record_step(connection, step.combination_id));
    // A combination without records gives none, which differs from every step id and is refused
    // too.
    if (newest != step.step_id) return refused(NotCurrentBatchStep);
  }
  if (input.qc_status == "REHIT") {
    return refused(step.category == "torque_angle" ? TorqueAngleRehit : BatchRehit);
  }
  return checked;
}

// The back end's verdict with the step's checked targets and sensor.
struct JudgedStep {
  std::string unit;  // canonical
  bool ok = false;
  // The text form of ok, used for the record, the log row and the controller.
  std::string backend_status;
  std::uint16_t pset_id = 0;
  double target_nm = 0.0;
  // None when no binding was found for the step's sensor; the completion still goes on.
  std::optional<sensors::SensorBinding> sensor;
};

// Judges the tightening again, then checks the parameter set id, the target torque against the step's sensor and
// the target angle of the angle modes.
std::expected<JudgedStep, CaptureCommandError> judge_step(db::Connection& connection,
                                                          const batch::BatchStepContext& step,
                                                          const CompleteBatchOperationStepInput& input) {
  JudgedStep judged;
  ASSIGN_OR_RETURN(judged.unit, core::normalize_torque_unit(step.torque_unit.value_or("Nm")),
                   [](const core::UnsupportedTorqueUnit& unit) {
                     return std::unexpected(CaptureCommandError::unsupported_unit(unit));
                   });
  // Judged before the settings below are checked, so a torque_test reading under the threshold is
  // reported as LegacyThreshold even when the parameter set id or the sensor is also wrong.
  ASSIGN_OR_RETURN(judged.ok, judge_batch_tightening(BatchStepJudgement{.category = step.category,
                                                                        .unit = judged.unit,
                                                                        .start_torque = step.start_torque,
                                                                        .target_torque = step.target_torque,
                                                                        .target_angle = step.target_angle,
                                                                        .torque_condition = step.torque_condition,
                                                                        .torque_precision = step.torque_precision,
                                                                        .angle_condition = step.angle_condition,
                                                                        .control_mode = step.control_mode},
                                                     input.actual_torque, input.actual_angle));
  judged.backend_status = judged.ok ? "OK" : "NOK";
  ASSIGN_OR_RETURN(judged.pset_id, in_range<std::uint16_t>(step.pset_id, BatchPsetRange));
  // Needed in every category, also for an angle-controlled step whose verdict does not use the
  // target torque.
  if (!step.target_torque.has_value()) return refused(TargetTorque);
  const double target_torque = *step.target_torque;
  const std::string sensor_id = step.sensor_id.value_or("");
  if (core::trim_white_space(sensor_id).empty()) return refused(TorqueSensorRequired);
  RETURN_IF_ERROR(sensors::check_target_torque_for_sensor(connection, sensor_id, target_torque, judged.unit),
                  sensor_target_refused);
  // Covers torque_angle whatever its control mode, so a target angle is checked even where the
  // verdict rests on torque alone. A missing angle goes in as NaN, which cannot be mistaken for a
  // real target of 0.
  if (step.category == "torque_test" || step.category == "torque_angle") {
    RETURN_IF_ERROR(profiles::check_target_angle(step.target_angle.value_or(std::nan(""))),
                    [](profiles::WorkSettingsErrorKind /*target_angle*/) { return refused(TargetAngle); });
  }
  // The record and the controller both take this converted target, while the canonical unit is
  // kept beside it for display.
  const auto target_nm = core::torque_to_newton_metres(target_torque, judged.unit);
  if (!target_nm) return refused(UnitNotConvertible, target_nm.error().unit);
  judged.target_nm = *target_nm;
  ASSIGN_OR_RETURN(judged.sensor, sensors::load_sensor_binding(connection, sensor_id));
  return judged;
}

// What the store step wrote.
struct StoredStep {
  std::int64_t local_sequence = 0;
  std::string measured_at;
  // Kept here because the input is consumed by the store step and the controller's result is built
  // afterwards.
  std::optional<double> actual_torque;
  std::optional<double> actual_angle;
  std::optional<std::int64_t> pulse;
};

// The record of the completion as its row stores it.
record_store::BatchOperation completion_record(const batch::BatchStepContext& step, const JudgedStep& judged,
                                               CompleteBatchOperationStepInput& input,
                                               const CaptureOperator& capture_operator) {
  // Only the two source strings are moved out of the input; store_step still reads the chart
  // samples and the sent verdict from it afterwards.
  record_store::BatchOperation record{
      .source_node_id = std::string(kLocalSourceNode),
      .operator_id = capture_operator.operator_id,
      .operator_name = capture_operator.operator_name,
      .batch_group_id = step.group_id,
      .batch_group_name = step.group_name,
      .batch_combination_id = step.combination_id,
      .batch_combination_name = step.combination_name,
      .batch_step_id = step.step_id,
      .step_number = step.step_number,
      .category = step.category,
      .workstation = std::string(kWorkstation),
      .work_target = std::string(kWorkTarget),
      .target_torque = judged.target_nm,
      .target_angle = step.target_angle,
      .actual_torque = input.actual_torque,
      .actual_angle = input.actual_angle,
      .angle_torque = input.angle_torque,
      .let_go_angle = input.let_go_angle,
      .let_go_torque = input.let_go_torque,
      .pulse = input.pulse,
      .maximum_torque_time = input.maximum_torque_time,
      .torque_unit = "Nm",
      .display_torque_unit = judged.unit,
      .qc_status = judged.backend_status,
      .source_record_kind = std::move(input.source_record_kind),
      .source_record_id = std::move(input.source_record_id),
  };
  // The step's settings go into the record as the step row stores them.
  static_cast<record_store::BatchStepSettings&>(record) = step;
  if (judged.sensor.has_value()) {
    record.sensor_model = judged.sensor->model;
    record.sensor_tool_type = judged.sensor->tool_type;
    record.sensor_serial = judged.sensor->serial;
    record.sensor_ability_nm = judged.sensor->ability;
    record.sensor_channel = judged.sensor->channel;
  }
  return record;
}

// Stores the record with its outbox entries and log row, its chart samples and, when the page's verdict was
// replaced, a 'warn' log row.
std::expected<StoredStep, CaptureCommandError> store_step(db::Connection& connection,
                                                          const batch::BatchStepContext& step, const JudgedStep& judged,
                                                          CompleteBatchOperationStepInput input,
                                                          const CaptureOperator& capture_operator) {
  StoredStep stored{.actual_torque = input.actual_torque, .actual_angle = input.actual_angle, .pulse = input.pulse};
  // The caller holds the database lock, so no other completion can run between drawing this number
  // and the insert below.
  ASSIGN_OR_RETURN(stored.local_sequence, record_store::next_batch_operation_local_sequence(connection));
  ASSIGN_OR_RETURN(stored.measured_at, db::sqlite_now_utc(connection));
  record_store::BatchOperation record = completion_record(step, judged, input, capture_operator);
  record.local_sequence = stored.local_sequence;
  record.measured_at_utc = stored.measured_at;
  // Comes before the chart samples and the log row because both refer to the id it returns.
  ASSIGN_OR_RETURN(const std::string record_id,
                   record_store::enqueue_batch_operation_record_sync(connection, std::move(record)));
  std::vector<record_store::ChartSample> samples;
  samples.reserve(input.chart_samples.size());
  for (const TorqueAngleChartSampleInput& sample : input.chart_samples) {
    samples.push_back({sample.sample_index, sample.time_seconds, sample.torque, sample.angle});
  }
  RETURN_IF_ERROR(record_store::insert_batch_operation_chart_samples(connection, record_id, samples));
  // If the page sent OK and the judgement here was NOK, the record holds NOK and this row keeps
  // the difference visible.
  if (input.qc_status != judged.backend_status) {
    ASSIGN_OR_RETURN(const std::string log_id, record_store::detail::new_row_id());
    RETURN_IF_ERROR(
        record_store::insert_system_log(connection, log_id, "warn",
                                        fmt::format("Batch step QC {} from the client was replaced by backend {}",
                                                    input.qc_status, judged.backend_status),
                                        record_id));
  }
  return stored;
}

// The combination's progress after the completion was counted, with the controller's counts.
struct ScheduleProgress {
  batch::BatchOperationProgress progress;
  BatchCounts counts;
};

// Counts the completion against the step's schedule (an on-time OK must raise the detected count of one row, every
// NOK raises the NOK count, a late OK changes nothing) and starts a completed "cycle" combination again.
std::expected<ScheduleProgress, CaptureCommandError> count_completion(db::Connection& connection,
                                                                      const CheckedStep& checked, bool ok) {
  const batch::BatchStepContext& step = checked.step;
  if (checked.on_time && ok) {
    ASSIGN_OR_RETURN(const std::int64_t changed, batch::count_batch_step_ok(connection, step.step_id));
    // Refusing here also holds back the record written earlier in the same transaction, so a
    // stored OK and its count stay together.
    if (changed != 1) return refused(BatchProgressUpdate);
  } else if (!ok) {
    RETURN_IF_ERROR(batch::count_batch_step_nok(connection, step.step_id));
  }
  ASSIGN_OR_RETURN(std::vector<batch::BatchStep> steps, batch::query_batch_steps(connection, step.combination_id));
  ScheduleProgress result{.progress = batch::compute_batch_progress(steps)};
  const batch::BatchOperationProgress& progress = result.progress;
  // Only an on-time OK that completes the last open step restarts the schedule: with 3 steps, the
  // one that brings completed_steps to 3 passes this test. Late results and NOKs leave a finished
  // combination as it is.
  if (checked.on_time && ok && progress.total_steps > 0 && progress.completed_steps >= progress.total_steps &&
      step.completion_action == "cycle") {
    RETURN_IF_ERROR(batch::restart_batch_schedules(connection, step.combination_id));
    // The restart changes the rows, so steps and progress are both taken anew; the answer and the
    // controller's counts then describe the fresh round rather than the finished one.
    ASSIGN_OR_RETURN(steps, batch::query_batch_steps(connection, step.combination_id));
    result.progress = batch::compute_batch_progress(steps);
  }
  ASSIGN_OR_RETURN(result.counts, batch_counts(steps, result.progress));
  return result;
}

// The controller's record and batch progress of a stored completion.
StoredBatchResult controller_result(const batch::BatchStepContext& step, const JudgedStep& judged,
                                    const StoredStep& stored, const BatchCounts& counts,
                                    const CaptureOperator& capture_operator) {
  // In angle control the torque condition plays no part in the verdict, so it is left out of the
  // controller's record.
  const bool angle_control = step.category == "torque_angle" && step.control_mode == "Angle";
  StoredBatchResult result{
      .record =
          plc::ControllerResultRecord{
              .sequence = stored.local_sequence,
              .tolerance_percent = step.torque_precision,
              .angle_range = step.angle_precision,
              .target_torque = judged.target_nm,
              .final_torque = stored.actual_torque,
              .target_angle = step.target_angle,
              .final_angle = stored.actual_angle,
              .batch_count = counts.completed,
              .batch_size = counts.size,
              .pulse_count = stored.pulse,
              .torque_condition = angle_control ? std::nullopt : step.torque_condition,
              .control_mode = step.control_mode,
              .angle_condition = step.angle_condition,
              .workstation = std::string(kWorkstation),
              .user_id = capture_operator.operator_id,
              .torque_unit = judged.unit,
              .measured_at = stored.measured_at,
              .part_number = std::string(kWorkTarget),
              .pset_id = judged.pset_id,
              .qc_status = register_qc_status(judged.backend_status),
          },
      .progress = plc::PlcActiveBatch{.combination_name = step.combination_name,
                                      .completed_ok = counts.completed,
                                      .batch_size = counts.size,
                                      .pset_id = judged.pset_id,
                                      .active_step = counts.active_step},
  };
  if (judged.sensor.has_value()) {
    result.record.sensor_serial = judged.sensor->serial;
    result.record.sensor_model = judged.sensor->model;
    result.record.sensor_spec = sensor_ability_text(judged.sensor->ability);
  }
  return result;
}

}  // namespace

// Picks one of three routes by category. A torque_test must first reach the threshold and is then
// judged by tolerance; a torque_angle step under Angle control is judged by start torque and
// angle; everything else goes by tolerance alone. Missing or non-finite measurements give a NOK
// verdict, except in a torque_test, where they are refused. A conversion that fails is an error
// rather than a NOK.
std::expected<bool, CaptureCommandError> judge_batch_tightening(const BatchStepJudgement& step,
                                                                std::optional<double> actual_torque,
                                                                std::optional<double> actual_angle) {
  // Built from a plain value rather than from the parse's own optional: the optimiser cannot see that every read of
  // that optional's payload is guarded by its has_value test and warns that it may be used uninitialised.
  std::optional<core::ConditionKind> condition;
  if (step.torque_condition.has_value()) {
    if (const auto parsed = core::parse_condition(*step.torque_condition); parsed.has_value()) {
      const core::ConditionKind kind = *parsed;
      condition.emplace(kind);
    }
  }
  const auto spec = [&](core::ConditionKind kind, double target) {
    // A step without a precision gets a tolerance of 0.0.
    return core::ToleranceSpec{target, step.unit, step.torque_precision.value_or(0.0), kind};
  };
  if (step.category == "torque_test") {
    // The fallbacks of 0.0 are never used, because the tests before them end the expression first.
    const bool reaches = condition.has_value() && step.target_torque.has_value() && finite(actual_torque) &&
                         core::reaches_legacy_judgement_threshold(actual_torque.value_or(0.0),
                                                                  spec(*condition, step.target_torque.value_or(0.0)));
    // An error rather than a NOK, so a reading below the threshold leaves no record and no count.
    if (!reaches) return refused(LegacyThreshold);
  }
  if (step.category == "torque_angle" && step.control_mode == "Angle") {
    // A missing start torque counts as 0. The measured torque is compared directly with the
    // converted value: for a start of 2.0 Nm, 1.9 fails and 2.0 passes.
    const auto start = core::torque_to_newton_metres(step.start_torque.value_or(0.0), step.unit);
    if (!start) return refused(UnitNotConvertible, start.error().unit);
    const bool torque_reached = finite(actual_torque) && actual_torque.value_or(0.0) >= *start;
    // The angle judgement can answer none; comparing with an explicit true makes that fail as
    // well.
    const bool angle_passes =
        step.angle_condition.has_value() && step.target_angle.has_value() && finite(actual_angle) &&
        core::judge_torque_angle(step.target_angle.value_or(0.0), 0.0, "Angle", step.angle_condition.value_or(""),
                                 actual_angle.value_or(0.0)) == std::optional<bool>(true);
    return torque_reached && angle_passes;
  }
  // Conditions other than these two end as NOK, not as an error, and so does a missing one. For a
  // torque_test a missing condition has already been refused above.
  if (!condition.has_value() ||
      (*condition != core::ConditionKind::PlusMinus && *condition != core::ConditionKind::GreaterThan)) {
    return false;
  }
  if (!step.target_torque.has_value() || !finite(actual_torque)) return false;
  const auto nok =
      core::judge_tolerance(actual_torque.value_or(0.0), spec(*condition, step.target_torque.value_or(0.0)));
  if (!nok) return refused(UnitNotConvertible, nok.error().unit);
  // judge_tolerance answers true for a value outside the tolerance, hence the negation.
  return !*nok;
}

std::expected<batch::BatchOperationProgress, CaptureCommandError> record_batch_step_completion(
    WorkRuntime& runtime, CompleteBatchOperationStepInput input, const CaptureOperator& capture_operator) {
  // Needs no database, so bad input is turned away before waiting for the lock.
  RETURN_IF_ERROR(check_completion_input(input));
  // Held until the function returns, also while the result is published, so the controller's locks
  // are taken inside this one.
  ASSIGN_OR_RETURN(auto database, lock_for_capture(runtime.database));
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(db::Transaction transaction, connection.begin());

  ASSIGN_OR_RETURN(const CheckedStep checked, check_step(connection, input));
  ASSIGN_OR_RETURN(const JudgedStep judged, judge_step(connection, checked.step, input));
  // The input is moved away here. Later steps take the measured values from stored.
  ASSIGN_OR_RETURN(const StoredStep stored,
                   store_step(connection, checked.step, judged, std::move(input), capture_operator));
  ASSIGN_OR_RETURN(ScheduleProgress schedule, count_completion(connection, checked, judged.ok));
  // From here on the completion is final; the publication below has no way to report a failure.
  RETURN_IF_ERROR(transaction.commit());

  publish_batch_result(runtime, controller_result(checked.step, judged, stored, schedule.counts, capture_operator));
  schedule.progress.late_capture = !checked.on_time;
  schedule.progress.qc_status = judged.backend_status;
  // A member of a local is not moved implicitly, so without the move the progress would be copied.
  return std::move(schedule.progress);
}

}  // namespace kestrane::work
