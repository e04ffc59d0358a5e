#include "work/batch_completion.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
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

namespace kestrane::work {

namespace {

namespace rows = record_store::detail;

constexpr std::string_view kWorkstation = "WS-01";
constexpr std::string_view kWorkTarget = "AUTO-BATCH";

// The step with its combination and group, as one query reads it for the step id.
struct BatchStepContext {
  std::string group_id;
  std::string group_name;
  std::string combination_id;
  std::string combination_name;
  std::string step_id;
  std::int64_t step_number = 0;
  std::string category;
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<std::string> torque_unit;
  std::optional<double> target_angle;
  std::optional<std::string> sensor_id;
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> time_condition;
  std::optional<double> time_precision;
  std::optional<std::string> control_mode;
  std::optional<std::string> tool_type;
  std::int64_t pset_id = 0;
  std::string completion_action;
};

using C = BatchStepContext;
constexpr auto kContextRow = base::answer<C>(
    base::out("group_id", &C::group_id), base::out("group_name", &C::group_name),
    base::out("combination_id", &C::combination_id), base::out("combination_name", &C::combination_name),
    base::out("step_id", &C::step_id), base::out("step_number", &C::step_number), base::out("category", &C::category),
    base::out("start_torque", &C::start_torque), base::out("target_torque", &C::target_torque),
    base::out("torque_unit", &C::torque_unit), base::out("target_angle", &C::target_angle),
    base::out("sensor_id", &C::sensor_id), base::out("torque_condition", &C::torque_condition),
    base::out("torque_precision", &C::torque_precision), base::out("angle_condition", &C::angle_condition),
    base::out("angle_precision", &C::angle_precision), base::out("time_condition", &C::time_condition),
    base::out("time_precision", &C::time_precision), base::out("control_mode", &C::control_mode),
    base::out("tool_type", &C::tool_type), base::out("pset_id", &C::pset_id),
    base::out("completion_action", &C::completion_action));

constexpr std::string_view kContextSql =
    "SELECT g.id, g.name, c.id, c.name, s.id, s.step_number, s.category, s.start_torque, s.target_torque, "
    "s.torque_unit, s.target_angle, s.sensor_id, s.torque_condition, s.torque_precision, s.angle_condition, "
    "s.angle_precision, s.time_condition, s.time_precision, s.control_mode, s.tool_type, c.pset_id, "
    "c.completion_action FROM batch_steps s JOIN batch_combinations c ON c.id = s.combination_id "
    "JOIN batch_groups g ON g.id = c.group_id WHERE s.id = ?1";
constexpr std::string_view kNewestRecordStepSql =
    "SELECT batch_step_id FROM batch_operation_records WHERE batch_combination_id = ?1 "
    "ORDER BY local_sequence DESC LIMIT 1";
constexpr std::string_view kNextSequenceSql =
    "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM batch_operation_records";
constexpr std::string_view kMeasuredAtSql = "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
constexpr std::string_view kCountOkSql =
    "UPDATE batch_step_schedules SET detected_count = detected_count + 1, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE step_id = ?1 AND detected_count < expected_count";
constexpr std::string_view kCountNokSql =
    "UPDATE batch_step_schedules SET nok_count = nok_count + 1, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE step_id = ?1";
constexpr std::string_view kRestartSql =
    "UPDATE batch_step_schedules SET detected_count = 0, nok_count = 0, rehit_count = 0, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE combination_id = ?1";

template <class T>
std::expected<T, std::string> text(db::Result<T> result) {
  return db::text_result(std::move(result));
}

db::Result<BatchStepContext> load_batch_step_context(db::Connection& connection, std::string_view step_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kContextSql));
  RETURN_IF_ERROR(statement.bind(1, step_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(rows::no_rows_error());
  return rows::map_row<BatchStepContext>(kContextRow, rows::RowShape<0, 0>{}, statement);
}

db::Result<std::string> query_batch_measured_at(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kMeasuredAtSql));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(rows::no_rows_error());
  return statement.column_text(0);
}

// The step id of the combination's newest record (by local sequence, deleted rows included); none without one.
db::Result<std::optional<std::string>> newest_record_step(db::Connection& connection, std::string_view combination_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kNewestRecordStepSql));
  RETURN_IF_ERROR(statement.bind(1, combination_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::optional<std::string>();
  ASSIGN_OR_RETURN(std::string step, statement.column_text(0));
  return std::optional<std::string>(std::move(step));
}

db::Result<void> run_for(db::Connection& connection, std::string_view sql, std::string_view parameter) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(sql));
  RETURN_IF_ERROR(statement.bind(1, parameter));
  return statement.run();
}

template <class Unsigned>
std::expected<Unsigned, std::string> in_range(std::int64_t value, std::string_view failure) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<Unsigned>::max())) {
    return std::unexpected(std::string(failure));
  }
  return static_cast<Unsigned>(value);
}

bool finite(const std::optional<double>& value) {
  return value.has_value() && std::isfinite(*value);
}

// The counts the controller takes after a completion.
struct BatchCounts {
  std::uint16_t active_step = 0;
  std::uint32_t completed = 0;
  std::uint32_t size = 0;
};

std::expected<BatchCounts, std::string> batch_counts(const std::vector<batch::BatchStep>& steps,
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
                   in_range<std::uint16_t>(active.has_value() ? active->step_number : 0, kBatchStepNumberRangeText));
  ASSIGN_OR_RETURN(counts.completed, in_range<std::uint32_t>(completed, kBatchCompletedRangeText));
  ASSIGN_OR_RETURN(counts.size, in_range<std::uint32_t>(size, kBatchSizeRangeText));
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
void publish_batch_result(app::AppState& app, const StoredBatchResult& result) {
  plc::ControllerState& controller = *app.controller;
  plc::publish_result_to_plc_state(controller, WorkModeKind::BatchOperation, result.record);
  bool batch_mode = false;
  if (auto active = app.active_work_mode.lock()) {
    batch_mode = **active == core::work_mode_code(WorkModeKind::BatchOperation);
  }
  const plc::RegisterLayout layout = plc::current_register_layout(controller);
  if (!batch_mode && layout == plc::RegisterLayout::HybridUnified) return;
  if (auto plc_state = controller.plc_state.lock()) plc::update_plc_active_batch_progress(**plc_state, result.progress);
  plc::publish_result_to_register_banks(controller, WorkModeKind::BatchOperation, result.record);
}

}  // namespace

std::expected<bool, std::string> judge_batch_tightening(const BatchStepJudgement& step,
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
    return core::ToleranceSpec{target, step.unit, step.torque_precision.value_or(0.0), kind};
  };
  if (step.category == "torque_test") {
    const bool reaches = condition.has_value() && step.target_torque.has_value() && finite(actual_torque) &&
                         core::reaches_legacy_judgement_threshold(actual_torque.value_or(0.0),
                                                                  spec(*condition, step.target_torque.value_or(0.0)));
    if (!reaches) return std::unexpected(std::string(kLegacyThresholdText));
  }
  if (step.category == "torque_angle" && step.control_mode == "Angle") {
    const auto start = core::torque_to_newton_metres(step.start_torque.value_or(0.0), step.unit);
    if (!start) return std::unexpected(fmt::format("不支援的扭矩單位：{}。", start.error().unit));
    const bool torque_reached = finite(actual_torque) && actual_torque.value_or(0.0) >= *start;
    const bool angle_passes =
        step.angle_condition.has_value() && step.target_angle.has_value() && finite(actual_angle) &&
        core::judge_torque_angle(step.target_angle.value_or(0.0), 0.0, "Angle", step.angle_condition.value_or(""),
                                 actual_angle.value_or(0.0)) == std::optional<bool>(true);
    return torque_reached && angle_passes;
  }
  if (!condition.has_value() ||
      (*condition != core::ConditionKind::PlusMinus && *condition != core::ConditionKind::GreaterThan)) {
    return false;
  }
  if (!step.target_torque.has_value() || !finite(actual_torque)) return false;
  const auto nok =
      core::judge_tolerance(actual_torque.value_or(0.0), spec(*condition, step.target_torque.value_or(0.0)));
  if (!nok) return std::unexpected(fmt::format("不支援的扭矩單位：{}。", nok.error().unit));
  return !*nok;
}

std::expected<batch::BatchOperationProgress, std::string> record_batch_step_completion(
    app::AppState& app, CompleteBatchOperationStepInput input, const CaptureOperator& capture_operator) {
  if (core::trim_white_space(input.step_id).empty()) return std::unexpected(std::string(kBatchStepRequiredText));
  if (core::trim_white_space(input.source_record_kind).empty() ||
      core::trim_white_space(input.source_record_id).empty()) {
    return std::unexpected(std::string(kBatchSourceRequiredText));
  }
  const std::string client_status = input.qc_status;
  if (client_status != "OK" && client_status != "NOK" && client_status != "REHIT") {
    return std::unexpected(std::string(kBatchQcStatusText));
  }

  ASSIGN_OR_RETURN(auto database, app.lock_database());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(db::Transaction transaction, text(connection.begin()));

  ASSIGN_OR_RETURN(const BatchStepContext step, text(load_batch_step_context(connection, input.step_id)));
  if (!batch::is_batch_step_category(step.category)) {
    return std::unexpected(fmt::format("不支援的批次工作模式：{}。", step.category));
  }
  ASSIGN_OR_RETURN(std::vector<batch::BatchStep> steps, batch::query_batch_steps(connection, step.combination_id));
  batch::BatchOperationProgress progress = batch::compute_batch_progress(steps);
  const std::optional<batch::BatchStep>& active = progress.active_step;
  const bool on_time = active.has_value() && active->id == step.step_id;
  if (!on_time) {
    ASSIGN_OR_RETURN(const std::optional<std::string> newest,
                     text(newest_record_step(connection, step.combination_id)));
    if (newest != step.step_id) return std::unexpected(std::string(kNotCurrentBatchStepText));
  }
  if (client_status == "REHIT") {
    return std::unexpected(std::string(step.category == "torque_angle" ? kTorqueAngleRehitText : kBatchRehitText));
  }

  ASSIGN_OR_RETURN(const std::string unit, core::normalize_torque_unit(step.torque_unit.value_or("Nm")));
  const bool angle_control = step.category == "torque_angle" && step.control_mode == "Angle";
  ASSIGN_OR_RETURN(const bool ok, judge_batch_tightening(BatchStepJudgement{.category = step.category,
                                                                            .unit = unit,
                                                                            .start_torque = step.start_torque,
                                                                            .target_torque = step.target_torque,
                                                                            .target_angle = step.target_angle,
                                                                            .torque_condition = step.torque_condition,
                                                                            .torque_precision = step.torque_precision,
                                                                            .angle_condition = step.angle_condition,
                                                                            .control_mode = step.control_mode},
                                                         input.actual_torque, input.actual_angle));
  const std::string backend_status = ok ? "OK" : "NOK";

  ASSIGN_OR_RETURN(const std::uint16_t pset_id, in_range<std::uint16_t>(step.pset_id, kBatchPsetRangeText));
  if (!step.target_torque.has_value()) return std::unexpected(std::string(kTargetTorqueNotPositiveText));
  const double target_torque = *step.target_torque;
  const std::string sensor_id = step.sensor_id.value_or("");
  if (core::trim_white_space(sensor_id).empty()) return std::unexpected(std::string(kTorqueSensorRequiredText));
  RETURN_IF_ERROR(sensors::validate_target_torque_for_sensor(connection, sensor_id, target_torque, unit));
  if (step.category == "torque_test" || step.category == "torque_angle") {
    RETURN_IF_ERROR(profiles::validate_target_angle(step.target_angle.value_or(std::nan(""))));
  }
  const auto target_nm = core::torque_to_newton_metres(target_torque, unit);
  if (!target_nm) return std::unexpected(fmt::format("不支援的扭矩單位：{}。", target_nm.error().unit));
  ASSIGN_OR_RETURN(const std::optional<sensors::SensorBinding> sensor,
                   sensors::load_sensor_binding(connection, sensor_id));
  ASSIGN_OR_RETURN(const std::int64_t local_sequence, query_next_local_sequence(connection, kNextSequenceSql));
  ASSIGN_OR_RETURN(const std::string measured_at, text(query_batch_measured_at(connection)));

  record_store::NewBatchOperationRecord record{
      .local_sequence = local_sequence,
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
      .target_torque = *target_nm,
      .target_angle = step.target_angle,
      .actual_torque = input.actual_torque,
      .actual_angle = input.actual_angle,
      .angle_torque = input.angle_torque,
      .let_go_angle = input.let_go_angle,
      .let_go_torque = input.let_go_torque,
      .pulse = input.pulse,
      .maximum_torque_time = input.maximum_torque_time,
      .torque_unit = "Nm",
      .display_torque_unit = unit,
      .qc_status = backend_status,
      .torque_condition = step.torque_condition,
      .torque_precision = step.torque_precision,
      .angle_condition = step.angle_condition,
      .angle_precision = step.angle_precision,
      .time_condition = step.time_condition,
      .time_precision = step.time_precision,
      .control_mode = step.control_mode,
      .tool_type = step.tool_type,
      .source_record_kind = std::move(input.source_record_kind),
      .source_record_id = std::move(input.source_record_id),
      .measured_at_utc = measured_at,
  };
  const std::optional<sensors::SensorBinding>& binding = sensor;
  if (binding.has_value()) {
    record.sensor_model = binding->model;
    record.sensor_tool_type = binding->tool_type;
    record.sensor_serial = binding->serial;
    record.sensor_ability_nm = binding->ability;
    record.sensor_channel = binding->channel;
  }
  ASSIGN_OR_RETURN(const std::string record_id,
                   text(record_store::enqueue_batch_operation_record_sync(connection, std::move(record))));
  std::vector<record_store::ChartSample> samples;
  samples.reserve(input.chart_samples.size());
  for (const TorqueAngleChartSampleInput& sample : input.chart_samples) {
    samples.push_back({sample.sample_index, sample.time_seconds, sample.torque, sample.angle});
  }
  RETURN_IF_ERROR(text(record_store::insert_batch_operation_chart_samples(connection, record_id, samples)));
  if (client_status != backend_status) {
    ASSIGN_OR_RETURN(const std::string log_id, text(rows::new_row_id()));
    RETURN_IF_ERROR(text(record_store::insert_system_log(
        connection, log_id, "warn",
        fmt::format("Batch step QC {} from the client was replaced by backend {}", client_status, backend_status),
        record_id)));
  }

  if (on_time && ok) {
    RETURN_IF_ERROR(text(run_for(connection, kCountOkSql, step.step_id)));
    if (connection.changes() != 1) return std::unexpected(std::string(kBatchProgressUpdateText));
  } else if (!ok) {
    RETURN_IF_ERROR(text(run_for(connection, kCountNokSql, step.step_id)));
  }
  ASSIGN_OR_RETURN(steps, batch::query_batch_steps(connection, step.combination_id));
  progress = batch::compute_batch_progress(steps);
  if (on_time && ok && progress.total_steps > 0 && progress.completed_steps >= progress.total_steps &&
      step.completion_action == "cycle") {
    RETURN_IF_ERROR(text(run_for(connection, kRestartSql, step.combination_id)));
    ASSIGN_OR_RETURN(steps, batch::query_batch_steps(connection, step.combination_id));
    progress = batch::compute_batch_progress(steps);
  }
  ASSIGN_OR_RETURN(const BatchCounts counts, batch_counts(steps, progress));
  RETURN_IF_ERROR(text(transaction.commit()));

  StoredBatchResult stored{
      .record =
          plc::ControllerResultRecord{
              .sequence = local_sequence,
              .tolerance_percent = step.torque_precision,
              .angle_range = step.angle_precision,
              .target_torque = *target_nm,
              .final_torque = input.actual_torque,
              .target_angle = step.target_angle,
              .final_angle = input.actual_angle,
              .batch_count = counts.completed,
              .batch_size = counts.size,
              .pulse_count = input.pulse,
              .torque_condition = angle_control ? std::nullopt : step.torque_condition,
              .control_mode = step.control_mode,
              .angle_condition = step.angle_condition,
              .workstation = std::string(kWorkstation),
              .user_id = capture_operator.operator_id,
              .torque_unit = unit,
              .measured_at = measured_at,
              .part_number = std::string(kWorkTarget),
              .pset_id = pset_id,
              .qc_status = register_qc_status(backend_status),
          },
      .progress = plc::PlcActiveBatch{.combination_name = step.combination_name,
                                      .completed_ok = counts.completed,
                                      .batch_size = counts.size,
                                      .pset_id = pset_id,
                                      .active_step = counts.active_step},
  };
  if (binding.has_value()) {
    stored.record.sensor_serial = binding->serial;
    stored.record.sensor_model = binding->model;
    stored.record.sensor_spec = sensor_ability_text(binding->ability);
  }
  publish_batch_result(app, stored);

  progress.late_capture = !on_time;
  progress.qc_status = backend_status;
  return progress;
}

}  // namespace kestrane::work
