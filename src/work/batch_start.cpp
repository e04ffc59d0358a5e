/*
 * Turns the open step of a batch combination into running RF work. The step, its sensor and the
 * torque factor are read into one definition, a context is prepared from it and installed,
 * START_WORK is sent, and a callback then makes the combination active in the database and after
 * that in the controller's memory. Refusals that rest on the stored recipe come before a context
 * is installed. The database lock of the read ends with the read, and the callback takes it
 * afresh, so this code does not hold it while the tool is awaited.
 */
#include "work/batch_start.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/expected_macros.h"
#include "batch/recipe_queries.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "factors/torque_factor.h"
#include "plc/runtime_state.h"
#include "profiles/work_settings.h"
#include "receivers/receiver_entry.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"
#include "work/work_context.h"
#include "work/work_runtime.h"
#include "work/work_start.h"

namespace kestrane::work {

namespace {

// What the start takes of the active step and its sensor before it prepares the context.
struct BatchWorkDefinition {
  // Serial and channel come from the stored address of the sensor the step names, not from the
  // step itself.
  std::string serial;
  std::int64_t channel = 0;
  std::uint8_t mode_byte = 0;
  RfWorkParameters parameters;
  // Already converted to N·m; the step's own unit survives only as the PLC unit code inside
  // `parameters`.
  double target_torque_nm = 0.0;
  // Absent for static and dynamic torque, even when the step row holds an angle.
  std::optional<double> target_angle;
};

// The start's refusals; named apart from the batch completion's, with which this file shares a unity batch.
rf::RfFailure start_refused(rf::RfErrorKind kind) {
  return rf::rf_failure(kind);
}

// The activation's transaction that failed to begin or commit: SQLite's message, which the family's text labels.
rf::RfFailure transaction_failed(db::Error database) {
  return rf::rf_failure(rf::RfErrorKind::BatchTransactionFailed, std::move(database.message));
}

// Decides both whether a missing angle refuses the start and whether a stored one is passed on.
bool takes_target_angle(std::string_view category) {
  return category == "torque_angle" || category == "torque_test";
}

// Reads the combination, its active step and the step's sensor under "SQLite connection" and derives the work.
std::expected<BatchWorkDefinition, rf::RfFault> load_batch_work_definition(WorkRuntime& runtime,
                                                                           const std::string& combination_id) {
  // The guard lives until the function returns, so combination, steps, sensor and factor are all
  // read under one hold of the lock.
  ASSIGN_OR_RETURN(auto database, runtime.database.take());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(const auto group_and_combination,
                   batch::query_batch_group_and_combination(connection, combination_id));
  if (!group_and_combination.second.setup_completed)
    return std::unexpected(start_refused(rf::RfErrorKind::BatchSetupIncomplete));
  // Uses the id from the row just read rather than the caller's text.
  ASSIGN_OR_RETURN(const std::vector<batch::BatchStep> steps,
                   batch::query_batch_steps(connection, group_and_combination.second.id));
  // The active step is worked out from the step rows on each start; when no step is open, the
  // combination counts as finished and the start is refused.
  const batch::BatchOperationProgress progress = batch::compute_batch_progress(steps);
  const std::optional<batch::BatchStep>& active = progress.active_step;
  if (!active.has_value()) return std::unexpected(start_refused(rf::RfErrorKind::BatchFinished));
  const batch::BatchStep& step = *active;

  const std::optional<std::uint8_t> mode_byte = batch_step_mode_byte(step.category);
  if (!mode_byte.has_value()) return std::unexpected(start_refused(rf::RfErrorKind::BatchUnsupportedMode));
  // An absent sensor id and one of white space only both become empty text here, so a single check
  // refuses them. The unit below is handled the same way.
  const std::string sensor_id(core::trim_white_space(step.sensor_id.value_or("")));
  if (sensor_id.empty()) return std::unexpected(start_refused(rf::RfErrorKind::TorqueSensorRequired));
  if (!step.target_torque.has_value()) return std::unexpected(start_refused(rf::RfErrorKind::TargetTorqueRequired));
  const double target_torque = *step.target_torque;
  const std::string unit(core::trim_white_space(step.torque_unit.value_or("")));
  if (unit.empty()) return std::unexpected(start_refused(rf::RfErrorKind::TorqueUnitRequired));
  // The check gets the torque and the unit exactly as the step states them; the conversion to N·m
  // comes later and serves only the work context.
  RETURN_IF_ERROR(sensors::check_target_torque_for_sensor(connection, sensor_id, target_torque, unit),
                  [](sensors::TargetCheckFailure refused) {
                    return std::unexpected(rf::RfFault(target_check_failure(std::move(refused))));
                  });

  std::optional<double> target_angle;
  if (takes_target_angle(step.category)) {
    const std::optional<double>& stored = step.target_angle;
    if (!stored.has_value()) return std::unexpected(start_refused(rf::RfErrorKind::TargetAngleRequired));
    RETURN_IF_ERROR(profiles::check_target_angle(*stored), [](profiles::WorkSettingsErrorKind) {
      return std::unexpected(rf::RfFault(start_refused(rf::RfErrorKind::TargetAngleOutOfRange)));  // its one refusal
    });
    target_angle = stored;
  }
  ASSIGN_OR_RETURN(sensors::SensorAddress address, sensors::read_sensor_address(connection, sensor_id),
                   [](db::Error e) { return std::unexpected(rf::work_sensor_fault(std::move(e))); });

  // The stored ratio is looked at only while the multiplier is on, so a zero left in a
  // switched-off step does not block the start. When it is on, zero, negative, infinite and NaN
  // ratios are refused, because the ratio becomes a factor of the torque scale.
  double ratio = 1.0;
  if (step.torque_multiplier_enabled) {
    ratio = step.torque_multiplier_ratio;
    if (!std::isfinite(ratio) || !(ratio > 0.0))
      return std::unexpected(start_refused(rf::RfErrorKind::StepRatioNotPositive));
  }
  // Applies whether or not the step has a multiplier. With a ratio of 5.0 and a factor of 1.02 the
  // torque scale below is 5.1; with the multiplier off it is 1.02.
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));
  // Resolved before anything is sent, so a unit the controller has no code for stops the start
  // instead of surfacing when a result is published.
  const std::optional<std::uint16_t> unit_code = plc::plc_torque_unit_code(unit);
  if (!unit_code.has_value()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::PlcTorqueUnitUnsupported, unit));
  const auto target_nm = core::torque_to_newton_metres(target_torque, unit);
  if (!target_nm)
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::TorqueUnitUnsupported, target_nm.error().unit));

  // Only dynamic torque hands its tool type on; for the other categories the value stays absent
  // even if the step stores one.
  std::optional<std::string> tool_type;
  if (step.category == "dynamic_torque") tool_type = step.tool_type;
  return BatchWorkDefinition{
      .serial = std::move(address.serial),
      .channel = address.channel,
      .mode_byte = *mode_byte,
      .parameters =
          RfWorkParameters{
              .tool_type = std::move(tool_type),
              .torque_scale = ratio * torque_factor,
              .gear_ratio = 1.0,
              .plc_unit_code = *unit_code,
              .work_mode_kind = WorkModeKind::BatchOperation,
          },
      .target_torque_nm = *target_nm,
      .target_angle = target_angle,
  };
}

}  // namespace

// No trimming or case folding takes place, so "Static_Torque" yields none, which the start turns
// into `BatchUnsupportedMode`.
std::optional<std::uint8_t> batch_step_mode_byte(std::string_view category) {
  if (category == "static_torque") return rf::kStaticTorqueMode;
  if (category == "dynamic_torque") return rf::kDynamicTorqueMode;
  if (category == "torque_angle") return rf::kTorqueAngleMode;
  if (category == "torque_test") return rf::kTorqueTestMode;
  return std::nullopt;
}

std::expected<WorkStartResult, rf::RfFault> start_batch_operation_work(WorkRuntime& runtime,
                                                                       std::string_view session_token,
                                                                       std::string_view combination_id) {
  // This lock must come before the transition lock, as the header's order demands. Both are taken
  // before the connection check, so another start cannot slip in between the check and the
  // sending.
  ASSIGN_OR_RETURN(auto start_command, runtime.rf_start_command.take());
  ASSIGN_OR_RETURN(auto transition, runtime.controller->work_transition.take());
  if (!runtime.receivers.is_rf_connected()) return std::unexpected(start_refused(rf::RfErrorKind::RfDisconnected));
  const std::string trimmed_id(core::trim_white_space(combination_id));
  if (trimmed_id.empty()) return std::unexpected(start_refused(rf::RfErrorKind::BatchIdRequired));

  // The definition is handed over by value, and its database lock is already released when the
  // context is prepared.
  ASSIGN_OR_RETURN(BatchWorkDefinition work, load_batch_work_definition(runtime, trimmed_id));
  ASSIGN_OR_RETURN(const RfWorkContext context,
                   prepare_rf_work_start(runtime, work.serial, work.channel, work.mode_byte, std::move(work.parameters),
                                         work.target_torque_nm, work.target_angle, session_token));
  // The receiver is resolved before the context is installed, so a receiver that cannot be found
  // does not leave a new context behind.
  ASSIGN_OR_RETURN(const std::shared_ptr<receivers::RfReceiverEntry> receiver, resolve_work_receiver(runtime, context));
  RETURN_IF_ERROR(install_rf_work_context(runtime, context));
  // The callback holds `runtime` and `trimmed_id` by reference, so it must not outlive this call.
  // `transition` is passed along because the lock is given up during the acknowledgement wait.
  return send_installed_start_work(runtime, transition, *receiver, context, [&runtime, &trimmed_id](std::uint64_t id) {
    return refresh_plc_state_after_batch_step(runtime, id, trimmed_id);
  });
}

std::expected<void, rf::RfFault> refresh_plc_state_after_batch_step(WorkRuntime& runtime, std::uint64_t context_id,
                                                                    std::string_view combination_id) {
  // Done before the two locks below are taken; if the context cannot be marked started, the batch
  // row is not touched.
  RETURN_IF_ERROR(mark_rf_work_started(runtime, context_id));
  // "SQLite connection" first, then "PLC state": code that needs both must keep this order, or two
  // threads could each wait for the other's lock.
  ASSIGN_OR_RETURN(auto database, runtime.database.take());
  ASSIGN_OR_RETURN(auto plc_state, runtime.controller->plc_state.take());
  db::Connection& connection = *database;
  auto transaction = connection.begin(db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(transaction_failed(std::move(transaction.error())));
  auto activated = plc::make_batch_combination_active(connection, combination_id);
  if (!activated) {
    return std::unexpected(
        rf::rf_failure(rf::RfErrorKind::BatchActivationRefused, plc::controller_error_text(activated.error())));
  }
  const plc::RestoredControllerState& restored = *activated;
  // The commit precedes the change in memory, so a failed commit cannot leave the controller
  // showing a batch the database does not have as active.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(transaction_failed(std::move(committed.error())));
  }
  // Without progress the controller's active batch in memory stays as it was, and the call still
  // succeeds.
  const std::optional<plc::ActiveBatchProgress>& progress = restored.progress;
  if (progress.has_value())
    plc::set_plc_active_batch(*plc_state, plc::plc_active_batch_of(*progress, restored.batch_size));
  return {};
}

}  // namespace kestrane::work
