#include "app/plc_settings_worker.h"

#include <chrono>
#include <condition_variable>
#include <string>
#include <utility>
#include <variant>

#include "app/app_state.h"
#include "plc/settings_revision.h"
#include "plc/work_parameters.h"
#include "receivers/connection_status.h"
#include "receivers/tool_lock_link.h"

namespace kestrane::app {

namespace {

using plc::PlcCommandError;
using plc::PlcCommandOutcome;

constexpr auto kCycleWait = std::chrono::milliseconds(100);

std::unexpected<PlcCommandError> failure(PlcCommandError error) {
  return std::unexpected(error);
}

}  // namespace

PlcCommandError plc_command_error_of(const plc::ControllerError& error) {
  using enum plc::ControllerErrorKind;
  switch (error.kind) {
    case PsetNotFound:
    case NoActivePset:
      return PlcCommandError::NoProfile;
    case PsetNotSetUp:
    case PsetWithoutSteps:
      return PlcCommandError::InvalidParameter;
    case ControllerBusy:
      return PlcCommandError::Busy;
    case NoRfReceiver:
      return PlcCommandError::ToolUnavailable;
    case UnknownBatchId:
    case MissingRuntimeRow:
    case Database:
    case ColumnOutOfRange:
    case RuntimeRowNotFound:
    case BatchSizeOutOfRange:
    case BatchSizeDatabase:
      break;
  }
  return PlcCommandError::Database;
}

PlcSettingsWorker::PlcSettingsWorker(PlcSettingsWorkerOwners owners, ErrorLineSink error_line,
                                     CommandHook before_command)
    : owners_(owners), error_line_(std::move(error_line)), before_command_(std::move(before_command)) {}

void PlcSettingsWorker::run(const std::stop_token& stop) {
  // Held only for the wait itself; nothing else is taken under it.
  base::NamedLock<> wait_lock("PLC settings worker wait", base::LockClass::Unordered);
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    run_cycle();
    auto held = wait_lock.lock();
    if (!held) return;
    wake.wait_for(held->native(), stop, kCycleWait, [] { return false; });
  }
}

void PlcSettingsWorker::run_cycle() {
  std::optional<PlcCommandError> result = v1_section();
  if (!result) result = v2_section();
  report(result);
}

void PlcSettingsWorker::report(std::optional<PlcCommandError> result) {
  if (!result) {
    last_reported_.reset();
    return;
  }
  if (last_reported_ == result) return;
  last_reported_ = result;
  error_line_(std::string("PLC settings worker: ") + std::string(plc::plc_command_error_name(*result)));
}

std::optional<PlcCommandError> PlcSettingsWorker::v1_section() {
  plc::ControllerState& controller = owners_.controller;
  // Whether this section took the v1 command out of its block, which must then be replied whatever happens.
  bool taken = false;
  const auto fail_taken = [&controller](PlcCommandError error) {
    auto state = controller.plc_state.take();
    if (state) plc::set_plc_v1_command_reply(**state, failure(error));
  };
  try {
    bool queued = false;
    {
      auto state = controller.plc_state.take();
      if (!state) return PlcCommandError::Database;
      queued = (*state)->v1_command.queued_command.has_value();
    }
    // A command waits while the operator's work starts or stops; the refresh still runs without one.
    std::optional<base::NamedLock<>::Guard> transition;
    if (queued) {
      auto tried = controller.work_transition.try_lock();
      if (!tried) return PlcCommandError::Database;
      if (!*tried) return std::nullopt;
      transition = std::move(*tried);
    }
    // The refresh never waits for the database: a busy connection skips it for this cycle.
    auto tried_database = owners_.database.try_lock();
    if (!tried_database) return PlcCommandError::Database;
    std::optional<base::NamedLock<db::Connection>::Guard>& held_database = *tried_database;
    if (!held_database) return std::nullopt;
    db::Connection& connection = **held_database;

    auto revision = plc::read_plc_settings_revision(connection);
    if (!revision) {
      auto state = controller.plc_state.take();
      if (state && queued && (*state)->v1_command.queued_command) {
        (*state)->v1_command.queued_command.reset();
        plc::set_plc_v1_command_reply(**state, failure(PlcCommandError::Database));
      }
      return PlcCommandError::Database;
    }
    {
      auto block = controller.command_block.take();
      if (!block) return PlcCommandError::Database;
      plc::show_plc_settings_revision(**block, *revision);
    }
    std::optional<plc::PlcWorkParameters> command;
    {
      auto state = controller.plc_state.take();
      if (!state) return PlcCommandError::Database;
      plc::store_plc_settings_revision(**state, *revision);
      if (queued) command = std::exchange((*state)->v1_command.queued_command, std::nullopt);
      taken = command.has_value();
      if (command && plc::copy_plc_work_target(**state)) {
        taken = false;
        plc::set_plc_v1_command_reply(**state, failure(PlcCommandError::Busy));
        return std::nullopt;
      }
    }
    if (!command) return std::nullopt;

    const auto applied = plc::apply_plc_work_parameters(connection, *command);
    auto after = plc::read_plc_settings_revision(connection);
    if (!after) {
      taken = false;
      fail_taken(PlcCommandError::Database);
      return PlcCommandError::Database;
    }
    // A poisoned v2 block is reported, but the v1 command is still replied: the PLC would wait for it for good.
    bool v2_block_poisoned = false;
    {
      auto block = controller.command_block.take();
      if (block) {
        plc::show_plc_settings_revision(**block, *after);
      } else {
        v2_block_poisoned = true;
      }
    }
    auto state = controller.plc_state.take();
    if (!state) return PlcCommandError::Database;
    taken = false;
    plc::store_plc_settings_revision(**state, *after);
    plc::set_plc_v1_command_reply(**state, applied ? PlcCommandOutcome(*after) : failure(applied.error()));
    if (v2_block_poisoned) return PlcCommandError::Database;
    return std::nullopt;
  } catch (...) {
    // A command taken out of its block keeps a PLC waiting for good unless it is replied here.
    if (taken) fail_taken(PlcCommandError::Database);
    return PlcCommandError::Database;
  }
}

std::optional<PlcCommandError> PlcSettingsWorker::v2_section() {
  plc::ControllerState& controller = owners_.controller;
  std::optional<plc::PlcCommand> command;
  std::uint32_t sequence = 0;
  {
    auto block = controller.command_block.take();
    if (!block) return PlcCommandError::Database;
    // Taken out, the command stays in flight until its reply is written.
    command = std::exchange((*block)->queued_command, std::nullopt);
    sequence = (*block)->in_flight_sequence;
  }
  if (!command) return std::nullopt;

  // A failure that is not the command's own answer, reported on standard error beside the reply.
  std::optional<PlcCommandError> internal;
  PlcCommandOutcome outcome = failure(PlcCommandError::Database);
  try {
    if (before_command_) before_command_(*command);
    outcome = execute(*command);
  } catch (...) {
    outcome = failure(PlcCommandError::Database);
    internal = PlcCommandError::Database;
  }
  if (outcome) {
    auto state = controller.plc_state.take();
    if (state) {
      plc::store_plc_settings_revision(**state, *outcome);
    } else {
      outcome = failure(PlcCommandError::Database);
      internal = PlcCommandError::Database;
    }
  }
  // Every taken command is replied; only a poisoned block cannot be written, and it refuses every new command.
  auto replied = plc::set_plc_command_reply(controller.command_block, sequence, outcome);
  if (!replied) return replied.error();
  return internal;
}

PlcCommandOutcome PlcSettingsWorker::execute(const plc::PlcCommand& command) {
  if (const auto* apply = std::get_if<plc::ApplyWorkParameters>(&command)) {
    return apply_work_parameters(apply->parameters);
  }
  if (const auto* select = std::get_if<plc::SelectPset>(&command))
    return select_batch(plc::BatchByPset{select->pset_id});
  if (std::holds_alternative<plc::ResetBatch>(command)) return select_batch(plc::CurrentBatch{});
  if (std::holds_alternative<plc::LockTool>(command)) return lock_tool();
  return unlock_tool();
}

PlcCommandOutcome PlcSettingsWorker::apply_work_parameters(const plc::PlcWorkParameters& parameters) {
  // Held only while no work is defined; a poisoned lock, its own or "PLC state"'s, is a database failure (so that
  // the block does not stay in flight).
  auto transition = plc::try_idle_work_transition(owners_.controller);
  if (!transition) return failure(plc_command_error_of(transition.error()));
  auto tried_database = owners_.database.try_lock();
  if (!tried_database) return failure(PlcCommandError::Database);
  std::optional<base::NamedLock<db::Connection>::Guard>& held_database = *tried_database;
  if (!held_database) return failure(PlcCommandError::Busy);
  db::Connection& connection = **held_database;
  const auto applied = plc::apply_plc_work_parameters(connection, parameters);
  return plc::plc_apply_outcome(applied, connection);
}

PlcCommandOutcome PlcSettingsWorker::select_batch(const plc::BatchSelector& selector) {
  plc::ControllerState& controller = owners_.controller;
  auto transition = plc::try_idle_work_transition(controller);
  if (!transition) return failure(plc_command_error_of(transition.error()));
  // The size is checked before the selection commits, so that a refusal changes nothing.
  auto selected = plc::select_and_publish_batch(owners_.database, controller, selector);
  if (!selected) return failure(plc_command_error_of(selected.error()));
  transition->unlock();
  return plc::read_revision_outcome(owners_.database);
}

PlcCommandOutcome PlcSettingsWorker::lock_tool() {
  // Neither the lock nor the unlock looks at running work: a PLC may lock the tool while work runs.
  if (!receivers::disconnect_for_tool_lock(owners_.receivers, owners_.locked_rf_port, receivers::kPlcToolLockReason)) {
    return failure(PlcCommandError::Database);
  }
  if (!plc::store_controller_tool_lock(owners_.database, owners_.controller, true)) {
    return failure(PlcCommandError::Database);
  }
  return plc::read_revision_outcome(owners_.database);
}

PlcCommandOutcome PlcSettingsWorker::unlock_tool() {
  auto connected = receivers::reconnect_for_tool_unlock(owners_.receivers, owners_.locked_rf_port);
  if (!connected) {
    return failure(connected.error() == receivers::ToolUnlockFailure::NoReceiver ? PlcCommandError::ToolUnavailable
                                                                                 : PlcCommandError::Database);
  }
  if (!plc::store_controller_tool_lock(owners_.database, owners_.controller, false)) {
    return failure(PlcCommandError::Database);
  }
  return plc::read_revision_outcome(owners_.database);
}

PlcSettingsWorkerBody plc_settings_worker_body(const std::shared_ptr<AppState>& state) {
  return [state](const std::stop_token& stop, LockedRfPort& locked_rf_port) {
    PlcSettingsWorker worker({state->database, *state->controller, state->receivers, locked_rf_port});
    worker.run(stop);
  };
}

}  // namespace kestrane::app
