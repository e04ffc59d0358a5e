/*
 * Carries out Open Protocol requests against the controller: listing, selecting and resetting
 * parameter sets, reporting the tool, and locking or unlocking it. A request is packaged with the
 * controller's owners, locks and hook; applying it takes the command gate, calls the hook and
 * dispatches on the request number to one handler. Handlers answer with reply messages or a
 * ControllerError, and the noexcept entry point turns exceptions into such errors as well.
 * Snapshots go past the gate and take only the controller state lock.
 */
#include "open_protocol/controller.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "receivers/connection_status.h"
#include "receivers/current_sensor.h"
#include "work/capture_publication.h"

namespace kestrane::open_protocol {

namespace {

using plc::ControllerError;
using plc::ControllerErrorKind;
using Kind = OpenProtocolRequestKind;

constexpr std::string_view kUnsupportedCommandText = "Open Protocol session forwarded an unsupported command";
// The dates a tool data upload reports: the workstation keeps neither.
constexpr std::string_view kUnknownToolDate = "1970-01-01:00:00:00";

// `number` gives the refusal its subject, such as the parameter set that was not found; the text
// stays empty.
std::unexpected<ControllerError> refuse(ControllerErrorKind kind, std::int64_t number = 0) {
  return std::unexpected(ControllerError{kind, number, {}});
}

// Carries failures that are explained by a text. Besides database errors, receiver faults,
// unsupported requests and caught exceptions are answered through it, all under the Database kind.
std::unexpected<ControllerError> storage(std::string text) {
  return std::unexpected(ControllerError{ControllerErrorKind::Database, 0, std::move(text)});
}

// Constexpr so that the results can serve as case labels against the raw number held in a
// forwarded command.
constexpr std::uint16_t number_of(Kind kind) {
  return static_cast<std::uint16_t>(kind);
}

OpenProtocolCommandResult accepted(std::uint16_t mid) {
  return std::vector<OpenProtocolMessage>{CommandAccepted{mid}};
}

// 0010: the selectable parameter sets, ascending.
OpenProtocolCommandResult upload_pset_ids(const OpenProtocolControllerOwners& owners) {
  // The initial refusal is only a placeholder, overwritten once the lock is held. It is declared
  // outside the block so that the connection is released before the reply is built.
  std::expected<std::vector<std::uint16_t>, ControllerError> ids = refuse(ControllerErrorKind::Database);
  {
    auto connection = owners.database.lock_reporting(plc::kSqliteLockPoisonedText);
    if (!connection) return storage(std::move(connection.error()));
    ids = plc::list_runnable_pset_ids(**connection);
  }
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::vector<OpenProtocolMessage>{PsetIdUploadReply{std::move(*ids)}};
}

// 0018 and 0020: the selection (`reset` false) or the reset of `pset_id`, with the work transition held to the end.
// A reset names the active parameter set and never selects another one.
OpenProtocolCommandResult select_pset(const OpenProtocolControllerOwners& owners, std::uint16_t pset_id, bool reset) {
  // The transition is a local that lives until return, so the batch is selected and published
  // while it is held. If it cannot be had, the request is refused before the database is touched.
  plc::ControllerState& controller = owners.controller;
  auto transition = plc::try_idle_work_transition(controller);
  if (!transition) return std::unexpected(std::move(transition.error()));
  std::expected<plc::BatchSelection, ControllerError> selected = refuse(ControllerErrorKind::Database);
  if (reset) {
    // Works on the connection it is handed instead of taking the database lock itself. With set 3
    // active, a reset naming 4 is refused as PsetNotFound with number 4, and a reset with no
    // active batch as NoActivePset.
    const plc::BatchSelectionCheck names_the_active_pset =
        [pset_id](db::Connection& connection) -> std::expected<void, ControllerError> {
      auto progress = plc::read_active_batch_progress(connection);
      if (!progress) return std::unexpected(std::move(progress.error()));
      if (!progress->has_value()) return refuse(ControllerErrorKind::NoActivePset);
      if ((*progress)->pset_id != pset_id) return refuse(ControllerErrorKind::PsetNotFound, pset_id);
      return {};
    };
    // The reset targets the current batch; `pset_id` matters only to the check, which is why a
    // reset cannot switch sets.
    selected = plc::select_and_publish_batch(owners.database, controller, plc::CurrentBatch{}, names_the_active_pset);
  } else {
    selected = plc::select_and_publish_batch(owners.database, controller, plc::BatchByPset{pset_id});
  }
  if (!selected) return std::unexpected(std::move(selected.error()));
  // The acceptance names the request it answers, so the two paths sharing this function must
  // report different numbers.
  return accepted(reset ? 20 : 18);
}

// 0040: the sensor bound to the active receiver.
OpenProtocolCommandResult upload_tool_data(const OpenProtocolControllerOwners& owners) {
  // Two layers are unwrapped: the outer one holds a receiver fault, the inner one is empty when no
  // sensor is bound. Only the second is answered as NoRfReceiver.
  auto sensor = receivers::get_current_sensor(owners.receivers);
  if (!sensor) return storage(rf::rf_fault_text(sensor.error()));
  const std::optional<sensors::Sensor>& current = *sensor;
  if (!current.has_value()) return refuse(ControllerErrorKind::NoRfReceiver);
  const sensors::Sensor& bound = *current;
  ToolData data;
  data.tool_max_torque = bound.ability;
  data.tool_serial = bound.serial;
  data.tool_model = bound.model;
  data.tool_specification = work::sensor_ability_text(bound.ability);
  data.last_calibration_date = std::string(kUnknownToolDate);
  data.last_service_date = std::string(kUnknownToolDate);
  return std::vector<OpenProtocolMessage>{std::move(data)};
}

// 0042: the active receiver disconnected and remembered, then the tool locked.
OpenProtocolCommandResult disable_tool(const OpenProtocolControllerOwners& owners, OpenProtocolControllerLocks& locks) {
  // The disconnect comes first, and its failure returns before the tool lock is stored. The port
  // remembered here is the one a later enable tries first, through the same shared locks.
  auto disconnected = receivers::disconnect_for_tool_lock(owners.receivers, locks.remembered_rf_port,
                                                          receivers::kLogicalDisconnectReason);
  if (!disconnected) return storage(std::move(disconnected.error()));
  auto stored = plc::store_controller_tool_lock(owners.database, owners.controller, true);
  if (!stored) return storage(std::move(stored.error()));
  return accepted(42);
}

// 0043: a receiver found again, the remembered one tried first, then the tool unlocked.
OpenProtocolCommandResult enable_tool(const OpenProtocolControllerOwners& owners, OpenProtocolControllerLocks& locks) {
  // Without a receiver the function returns early and leaves the stored tool lock as it was; the
  // unlock is written only after a successful reconnect.
  if (!receivers::reconnect_for_tool_unlock(owners.receivers, locks.remembered_rf_port)) {
    return refuse(ControllerErrorKind::NoRfReceiver);
  }
  auto stored = plc::store_controller_tool_lock(owners.database, owners.controller, false);
  if (!stored) return storage(std::move(stored.error()));
  return accepted(43);
}

// Switches on the raw number, so a value that matches no handled kind reaches the default and is
// answered with an error. Only selection and reset read `pset_id`.
OpenProtocolCommandResult carry_out(const ForwardedOpenProtocolCommand& command) {
  const OpenProtocolControllerOwners& owners = command.owners;
  switch (command.kind) {
    case number_of(Kind::PsetIdUploadRequest):
      return upload_pset_ids(owners);
    case number_of(Kind::SelectPset):
      return select_pset(owners, command.pset_id, false);
    case number_of(Kind::ResetBatch):
      return select_pset(owners, command.pset_id, true);
    case number_of(Kind::ToolDataUploadRequest):
      return upload_tool_data(owners);
    case number_of(Kind::DisableTool):
      return disable_tool(owners, *command.locks);
    case number_of(Kind::EnableTool):
      return enable_tool(owners, *command.locks);
    default:
      return storage(std::string(kUnsupportedCommandText));
  }
}

}  // namespace

OpenProtocolCommandResult apply_open_protocol_command(const ForwardedOpenProtocolCommand& command) {
  // Does not wait: a command arriving while another holds the gate is refused as ControllerBusy. A
  // lock attempt that itself reports an error gets the same answer.
  auto gate = command.locks->command_gate.try_lock();
  if (!gate || !gate->has_value()) return refuse(ControllerErrorKind::ControllerBusy);
  // The gate is let go normally whatever the body does, so that a body that failed does not leave it poisoned; the
  // failure is handed on afterwards.
  std::exception_ptr failure;
  OpenProtocolCommandResult result = refuse(ControllerErrorKind::Database);
  try {
    // Called with the gate held and inside the try block, so an exception from the hook ends the
    // command the same way as one from a handler.
    if (command.hook) command.hook(command.kind);
    result = carry_out(command);
  } catch (...) {
    failure = std::current_exception();
  }
  gate->reset();
  if (failure) std::rethrow_exception(failure);
  return result;
}

// Nothing thrown by the command leaves this function. A standard exception becomes an error made
// of the prefix and its message; anything else gets a fixed text, since it has no message to read.
OpenProtocolCommandResult run_open_protocol_command(const ForwardedOpenProtocolCommand& command) noexcept {
  try {
    return apply_open_protocol_command(command);
  } catch (const std::exception& e) {
    return storage(std::string(kOpenProtocolWorkerJoinFailedPrefix) + e.what());
  } catch (...) {
    return storage(std::string(kOpenProtocolWorkerJoinFailedPrefix) + "unknown failure");
  }
}

OpenProtocolController::OpenProtocolController(OpenProtocolControllerOwners owners,
                                               boost::asio::any_io_executor blocking, OpenProtocolCommandHook hook)
    : owners_(std::move(owners)), blocking_(std::move(blocking)), hook_(std::move(hook)) {}

// Each command is given the controller's own locks, which is how separate commands come to exclude
// one another and share the remembered port. The kind travels as its number, and `pset_id` has no
// effect on kinds other than selection and reset.
PendingOpenProtocolCommand open_protocol_controller_execute(const OpenProtocolController& controller,
                                                            OpenProtocolRequestKind kind, std::uint16_t pset_id) {
  return PendingOpenProtocolCommand{
      ForwardedOpenProtocolCommand{controller.owners_, controller.locks_, number_of(kind), pset_id, controller.hook_},
      controller.blocking_};
}

// Does not take the command gate, so a running command does not by itself cause a busy refusal
// here. The state lock is held while the snapshot is built, and the time is read after the lock is
// obtained, so waiting for it does not make that time stale.
std::expected<plc::ControllerSnapshot, ControllerError> open_protocol_controller_snapshot(
    const OpenProtocolController& controller) {
  plc::ControllerState& state = controller.owners().controller;
  auto held = state.plc_state.lock_reporting(plc::kPlcControllerStateLockPoisonedText);
  if (!held) return storage(std::move(held.error()));
  return plc::build_controller_snapshot(**held, std::chrono::steady_clock::now());
}

}  // namespace kestrane::open_protocol
