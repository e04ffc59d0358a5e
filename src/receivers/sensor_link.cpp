/*
 * Links the active receiver to a sensor saved in the database. A reconnect records the port's
 * session and cancel generation, then a flow checks that no work runs, stops a working tool if
 * need be, writes the LINK frame, waits for the tool's answer with the main locks released, and
 * binds the sensor after checking again. Session id and cancel generation are compared after each
 * wait, since the receiver may have changed meanwhile. Whoever starts the flow also undoes a
 * failed link and clears the armed wait. A separate command writes a bare LINK without waiting for
 * an answer.
 */
#include "receivers/sensor_link.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/expected_macros.h"
#include "core/white_space.h"
#include "receivers/current_sensor.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_registry.h"
#include "receivers/receiver_runtime.h"
#include "rf/work_link.h"
#include "serial/serial_transport.h"

namespace kestrane::receivers {

namespace {

using enum rf::RfErrorKind;

// Wraps the kind and its text values as an unexpected fault, which converts to the result of a
// function whatever its value type is.
template <class... Values>
std::unexpected<rf::RfFault> fail(rf::RfErrorKind kind, Values&&... values) {
  return std::unexpected(rf::RfFault(rf::rf_failure(kind, std::forward<Values>(values)...)));
}

// Reads the ID with its first byte highest: bytes 01 02 03 04 give 0x01020304. Each shifted byte
// is widened to unsigned first, so a first byte of 0x80 or more never passes through a signed int.
std::uint32_t id_number(const rf::IdBytes& id) {
  return (std::uint32_t{id[0]} << 24) | (std::uint32_t{id[1]} << 16) | (std::uint32_t{id[2]} << 8) | id[3];
}

// The controller's bound sensor: the saved identity (battery unknown), or none.
std::expected<void, rf::RfFault> set_plc_sensor_identity(ReceiverRuntime& runtime,
                                                         const std::optional<plc::PlcSensorState>& identity) {
  ASSIGN_OR_RETURN(auto plc, rf::take_lock(runtime.controller->plc_state));
  plc::update_plc_sensor_state(*plc, identity);
  return {};
}

// The receiver has no bound sensor until the LINK is confirmed.
std::expected<void, rf::RfFault> unbind_current_sensor(ReceiverRuntime& runtime,
                                                       receivers::RfReceiverRegistry& registry) {
  // The caller holds the registry's lock. The controller comes last because its lock can fail: the
  // error is then returned with the registry's sensor id already cleared.
  registry.current_sensor_id.reset();
  clear_current_sensor_record(runtime);
  return set_plc_sensor_identity(runtime, std::nullopt);
}

// No work may run while the sensor changes: connected, no RF work context, no active automatic session, no work
// defined in the controller. Each lock is taken and released on its own.
std::expected<void, rf::RfFault> check_no_work(ReceiverRuntime& runtime) {
  // A disconnected receiver is refused with the same kind as running work. Without a work runtime,
  // the controller's mode below is the sole remaining check.
  if (!runtime.is_rf_connected()) return fail(EndWorkFirst);
  if (runtime.work_runtime) {
    ASSIGN_OR_RETURN(const bool has_context, runtime.work_runtime->has_work_context());
    if (has_context) return fail(EndWorkFirst);
    ASSIGN_OR_RETURN(const bool session_active, runtime.work_runtime->automatic_session_active());
    if (session_active) return fail(EndWorkFirst);
  }
  ASSIGN_OR_RETURN(auto plc, rf::take_lock(runtime.controller->plc_state));
  if (plc::build_controller_snapshot(*plc, runtime.monotonic_now()).live_mode != plc::ControllerSnapshot::kNoWorkMode) {
    return fail(EndWorkFirst);
  }
  return {};
}

// Reads the rows anew on each call, so the checking phase and the confirmation each see the sensor
// as it is saved at that moment.
std::expected<sensors::Sensor, rf::RfFault> find_saved_sensor(ReceiverRuntime& runtime, const std::string& sensor_id) {
  ASSIGN_OR_RETURN(std::vector<sensors::Sensor> rows, list_sensor_rows(runtime));
  for (sensors::Sensor& row : rows) {
    if (row.id == sensor_id) return std::move(row);
  }
  return fail(SavedSensorGone);
}

// The saved sensor as the flow may link it: its ID, a channel a PAIR could carry (else the frame codec's refusal of
// that channel, as the family's kind), a complete identity.
std::expected<rf::IdBytes, rf::RfFault> linkable_id(const sensors::Sensor& row) {
  ASSIGN_OR_RETURN(const rf::IdBytes id, sensors::parse_current_sensor_rql_id(row.serial));
  // The wide range is tested first because the codec's fault carries the channel as one byte: 300
  // would narrow to 44 and look valid. So 300 ends here, 70 gets the codec's refusal, and 3 to 62
  // pass.
  if (row.channel < 0 || row.channel > 255) return fail(SavedSensorChannelInvalid);
  if (row.channel < 3 || row.channel > 62) {
    return std::unexpected(
        rf::protocol_failure(rf::PairingChannelOutOfRange{.channel = static_cast<std::uint8_t>(row.channel)}));
  }
  if (!has_complete_identity(row, id)) return fail(SavedSensorIncomplete);
  return id;
}

// What the checking phase found: the saved row and its ID.
struct Checked {
  sensors::Sensor row;
  rf::IdBytes id{};
};

// One run for one request. It keeps references, so the runtime and the request must outlive it,
// and it reports through the request's link_sent whether there may be a binding to undo.
class SensorLinkFlow {
 public:
  SensorLinkFlow(ReceiverRuntime& runtime, SensorLinkRequest& request) : runtime_(runtime), request_(request) {}

  std::expected<sensors::Sensor, rf::RfFault> run() {
    std::optional<Checked> checked;
    // Runs at most twice: a pass that stopped the tool yields none and sets stopped_, and the next
    // pass cannot take that branch again. The second pass repeats every check because the locks
    // were free during the wait.
    while (!checked) {
      ASSIGN_OR_RETURN(checked, check_and_send());
    }
    // The guards of the checking phase are gone by now, so the transition and registry locks stay
    // free for other threads during the wait.
    ASSIGN_OR_RETURN(const bool answered, request_.tracker->await_link_tool_info());
    if (!answered) return fail(LinkResponseTimedOut);
    return confirm(*checked);
  }

 private:
  rf::CommandAckTracker& tracker() { return *request_.tracker; }

  // One checking phase: none when the receiver had to be stopped first (the phase then runs again), else the
  // checked row once the LINK has been written.
  std::expected<std::optional<Checked>, rf::RfFault> check_and_send() {
    // The transition lock comes before the registry's, the same order as in confirm and undo_link;
    // another order could deadlock with them. Both stay held until the frame is written, so the
    // registry checks still hold at that point.
    ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime_.controller->work_transition));
    RETURN_IF_ERROR(check_no_work(runtime_));
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime_.serial_connection, kRfReceiverStateLockName));
    if (registry->active_port != request_.port_name) return fail(LinkReceiverInactive);
    // The session id tells a port that was closed and reopened under the same name from the
    // session the request was made for.
    const auto entry = receivers::find_session_entry(*registry, request_.port_name, request_.session_id);
    if (entry == nullptr) return fail(LinkSessionChanged);
    (void)receivers::expire_pairing_request(entry->pairing, runtime_.monotonic_now());
    // A pairing still awaited after the expiry above refuses the link, under the same kind as a
    // changed session.
    if (entry->pairing.awaiting) return fail(LinkSessionChanged);
    ASSIGN_OR_RETURN(const std::uint64_t generation, tracker().cancel_generation());
    // The request carries the generation read when the reconnect began, so a cancel since then,
    // even one during the wait for the STOP, ends the flow here.
    if (generation != request_.cancel_generation) return fail(LinkCancelled);
    ASSIGN_OR_RETURN(sensors::Sensor row, find_saved_sensor(runtime_, request_.sensor_id));
    ASSIGN_OR_RETURN(const rf::IdBytes id, linkable_id(row));

    // After an acknowledged STOP the tracker may still report active work, as that flag is cleared
    // further down; stopped_ keeps the second pass from sending another STOP.
    if (!stopped_) {
      ASSIGN_OR_RETURN(const bool working, tracker().is_work_active());
      if (working) {
        // The count is read before the STOP goes out. Read afterwards, it could already include a
        // quick answer, and the wait would then look for one more.
        ASSIGN_OR_RETURN(const std::uint64_t stops, tracker().ack_count(rf::kStopCommand));
        RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, rf::encode_stop_frame()));
        RETURN_IF_ERROR(unbind_current_sensor(runtime_, *registry));
        // Both locks are released before a wait that can last the whole request timeout.
        registry.unlock();
        transition.unlock();
        ASSIGN_OR_RETURN(const std::optional<std::uint8_t> ack,
                         tracker().wait_for_ack(rf::kStopCommand, stops, request_.timeout));
        if (!ack) return fail(LinkStopTimedOut);
        // Zero accepts the STOP; another code goes into the fault as two hex digits, 5 as "05".
        if (*ack != 0) return fail(LinkStopRejected, fmt::format("{:02X}", *ack));
        stopped_ = true;
        return std::nullopt;
      }
    }
    if (stopped_) RETURN_IF_ERROR(tracker().set_work_active(false));
    // Armed before the LINK is written, so that an answer arriving at once finds the wait in
    // place. The channel fits the byte, as linkable_id limited it to 3 to 62.
    RETURN_IF_ERROR(tracker().arm_link_wait(id, static_cast<std::uint8_t>(row.channel), request_.timeout));
    entry->pairing.deadline.reset();  // the coming rf::ToolInfo is no late pairing answer
    RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, rf::encode_link_frame(request_.host_id)));
    // Set after a successful write and before the unbinding, so the caller attempts the undo even
    // when the unbinding fails, but not when no LINK went out.
    request_.link_sent = true;
    RETURN_IF_ERROR(unbind_current_sensor(runtime_, *registry));
    return Checked{std::move(row), id};
  }

  // Looks at the state again under retaken locks, since the port, session, sensor row or
  // generation may have changed while the flow waited.
  std::expected<sensors::Sensor, rf::RfFault> confirm(const Checked& before) {
    ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime_.controller->work_transition));
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime_.serial_connection, kRfReceiverStateLockName));
    const auto entry = receivers::find_session_entry(*registry, request_.port_name, request_.session_id);
    const auto generation = tracker().cancel_generation();
    // The current sensor may be none or already the requested one; a different one means another
    // binding took over. A generation that cannot be read counts as changed, and testing it first
    // protects the dereference after it.
    if (!runtime_.is_rf_connected() || registry->active_port != request_.port_name ||
        (registry->current_sensor_id.has_value() && registry->current_sensor_id != request_.sensor_id) ||
        entry == nullptr || !generation || *generation != request_.cancel_generation) {
      return fail(LinkBindingChanged);
    }
    ASSIGN_OR_RETURN(sensors::Sensor row, find_saved_sensor(runtime_, request_.sensor_id));
    ASSIGN_OR_RETURN(const rf::IdBytes id, sensors::parse_current_sensor_rql_id(row.serial));
    RETURN_IF_ERROR(tracker().check_link_tool_info(id, static_cast<std::uint8_t>(row.channel)));
    // A row edited during the wait is not bound with values the checking phase never saw. Exact
    // comparison suits the ability, since both values come from the saved row.
    if (row.channel != before.row.channel || row.tool_type != before.row.tool_type || row.model != before.row.model ||
        row.ability != before.row.ability) {
      return fail(SavedSensorChanged);
    }
    if (!registry->current_sensor_id.has_value()) {
      // The receiver only acknowledged the LINK: the flow binds the sensor itself.
      ASSIGN_OR_RETURN(auto database, rf::take_lock(runtime_.database));
      // The setups are committed before the controller and the registry change, so a database
      // error leaves both without the new sensor.
      auto transaction = database->begin();
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      RETURN_IF_ERROR(sensors::propagate_sensor_to_setups(*database, row.id));
      if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
      RETURN_IF_ERROR(set_plc_sensor_identity(runtime_, plc::PlcSensorState{
                                                            .capacity_nm = row.ability,
                                                            .battery_percent = std::nullopt,
                                                            .serial_number = id_number(id),
                                                            .model_code = static_cast<std::uint16_t>(row.tool_type),
                                                            .selected = true,
                                                            .paired = true,
                                                        }));
      // Set last, so the registry names the sensor once the database and the controller have
      // accepted it.
      registry->current_sensor_id = row.id;
    }
    const std::string decimal = rf::format_rql_id_decimal(id);
    (void)set_current_sensor(runtime_, decimal, decimal, row.model, row.ability);  // a poisoned record stays as it was
    return row;
  }

  ReceiverRuntime& runtime_;
  SensorLinkRequest& request_;
  bool stopped_ = false;
};

// A failed flow that had written its LINK gives back the binding it began, unless the receiver, its session or the
// current sensor changed meanwhile. A poisoned lock is the command's error then.
std::expected<void, rf::RfFault> undo_link(ReceiverRuntime& runtime, const SensorLinkRequest& request) {
  ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime.controller->work_transition));
  ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection, kRfReceiverStateLockName));
  const auto entry = receivers::find_session_entry(*registry, request.port_name, request.session_id);
  const auto generation = request.tracker->cancel_generation();
  // Nothing is undone unless the registry still names the requested sensor. After a timeout it
  // usually names none, because the checking phase already unbound it, and this returns success.
  if (registry->active_port != request.port_name || entry == nullptr || !generation ||
      *generation != request.cancel_generation || registry->current_sensor_id != request.sensor_id) {
    return {};
  }
  return unbind_current_sensor(runtime, *registry);
}

}  // namespace

bool has_complete_identity(const sensors::Sensor& sensor, const rf::IdBytes& sensor_id) {
  // The finite test is there for infinity, since NaN already fails the comparison with zero. A
  // model of blanks counts as empty, while "Unknown" is matched exactly.
  return id_number(sensor_id) != 0 && sensor.tool_type >= 1 && sensor.tool_type <= 255 &&
         !core::trim_white_space(sensor.model).empty() && sensor.model != "Unknown" && std::isfinite(sensor.ability) &&
         sensor.ability > 0.0;
}

// The request must arrive with its tracker, session id and cancel generation filled in. Undoing a
// failed link and clearing the wait are left to the caller.
std::expected<sensors::Sensor, rf::RfFault> link_saved_sensor(ReceiverRuntime& runtime, SensorLinkRequest& request) {
  return SensorLinkFlow(runtime, request).run();
}

std::expected<sensors::Sensor, rf::RfFault> reconnect_saved_sensor(ReceiverRuntime& runtime,
                                                                   const std::string& port_name,
                                                                   const std::string& sensor_id,
                                                                   std::string_view host_id_text) {
  ASSIGN_OR_RETURN(const rf::IdBytes host_id, rf::parse_host_id(host_id_text));
  SensorLinkRequest request{.port_name = port_name, .sensor_id = sensor_id, .host_id = host_id};
  {
    // The block ends the registry lock before the flow, which takes that lock itself.
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection, kRfReceiverStateLockName));
    const auto found = registry->entries.find(port_name);
    if (found == registry->entries.end()) return fail(ConnectReceiverFirst);
    request.tracker = found->second->ack_tracker;
    request.session_id = found->second->session_id;
    ASSIGN_OR_RETURN(request.cancel_generation, request.tracker->cancel_generation());
  }
  // Held until the function returns, so the probe lock covers the link and its undo.
  ASSIGN_OR_RETURN(auto probe, request.tracker->lock_rf_probe());
  if (!probe.has_value()) return fail(LinkProbePending);
  // Declared outside the branch so that the guard outlasts it and is held through the whole flow.
  std::optional<base::NamedLock<>::Guard> start;
  if (runtime.work_runtime) {
    // Busy only while a work start holds it; a poisoned lock is that lock's kind.
    ASSIGN_OR_RETURN(start, runtime.work_runtime->try_lock_start_command());
    if (!start.has_value()) return fail(LinkCommandBusy);
  }

  auto linked = link_saved_sensor(runtime, request);
  // An error of the undo replaces the flow's own. Otherwise the wait is cleared after success and
  // failure alike, so no armed wait outlives the command.
  if (!linked && request.link_sent) RETURN_IF_ERROR(undo_link(runtime, request));
  RETURN_IF_ERROR(request.tracker->clear_link_wait());
  return linked;
}

std::expected<std::string, rf::RfFault> send_link_command(ReceiverRuntime& runtime, std::string_view host_id_text) {
  ASSIGN_OR_RETURN(const rf::IdBytes host_id, rf::parse_host_id(host_id_text));
  const std::vector<std::uint8_t> frame = rf::encode_link_frame(host_id);
  // Held through the write, so the entry found for the active port stays registered until the
  // frame is out. The frame was encoded beforehand to keep that time short.
  ASSIGN_OR_RETURN(auto guard, rf::take_lock(runtime.serial_connection));
  const receivers::RfReceiverRegistry& registry = *guard;
  const std::optional<std::string>& active_port = registry.active_port;
  if (!active_port.has_value()) return fail(ConnectReceiverBeforeLink);
  const auto found = registry.entries.find(*active_port);
  if (found == registry.entries.end()) return fail(ActiveReceiverGone);
  RETURN_IF_ERROR(serial::write_serial_frame(found->second->port.port, frame));
  return rf::format_frame_hex(frame);
}

}  // namespace kestrane::receivers
