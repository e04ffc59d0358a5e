/*
 * Builds an RF work context, makes it the current one, marks it started and clears it again,
 * keeping the PLC state and the controller work record in step. The calls follow that order:
 * preparation changes nothing but the id counter, installation hands the work definition to the
 * PLC state, and marking publishes the target to the work record. The context id ties the steps
 * together, since marking, clearing and releasing act only while the id they are given is still
 * the one held. Every guard lives to the end of its function, so each step is seen whole by other
 * threads that take the same locks.
 */
#include "work/work_context.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/expected_macros.h"
#include "core/json_writer.h"
#include "core/torque_unit.h"
#include "core/utc_time.h"
#include "core/white_space.h"
#include "receivers/receiver_entry.h"
#include "rf/frame_codec.h"
#include "sensors/sensor_registry.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

// The bound receiver as the registry has it at preparation: the active port and its session id.
struct BoundReceiver {
  std::string port_name;
  std::uint64_t session_id = 0;
};

// Copies the port name and session id out while the registry is locked, because the guard ends
// with the return and the registry may change straight afterwards. mark_rf_work_started therefore
// looks the session up again.
std::expected<BoundReceiver, rf::RfFault> active_receiver(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
  const std::optional<std::string>& active = registry->active_port;
  if (!active.has_value()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ConnectReceiverBeforeStart));
  const auto found = registry->entries.find(*active);
  // A key with a null entry counts as missing too; without that test the session id would be read
  // through a null pointer.
  if (found == registry->entries.end() || found->second == nullptr) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ActiveReceiverGone));
  }
  return BoundReceiver{*active, found->second->session_id};
}

// Increments before returning, so a counter at 0 yields 1 and 0 is never given out;
// publish_work_target relies on this by treating 0 as no id. At the maximum it refuses rather than
// wrapping round to 0 and reusing ids.
std::expected<std::uint64_t, rf::RfFault> next_context_id(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto counter, runtime.rf_work_context_counter.take());
  if (*counter == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ContextCounterExhausted));
  }
  return ++*counter;
}

// Whether `text` is an RFC 3339 time: date, "T" (or "t" or a blank), time with optional fraction, and "Z" or a
// numeric offset.
bool is_rfc3339_time(std::string_view text) {
  // Checks its own bounds, so it may be asked about positions past the end. The number helper
  // below checks nothing and may only read positions that passed here.
  auto digits = [&](std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  auto number = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  // The shortest accepted text has 20 characters, such as 2024-05-01T08:30:00Z. The length test
  // stands before the first direct index, which keeps positions up to 19 readable in the checks
  // that follow.
  if (!digits(0, 4) || text.size() < 20 || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2)) {
    return false;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  if (!digits(11, 2) || text[13] != ':' || !digits(14, 2) || text[16] != ':' || !digits(17, 2)) return false;
  const int month = number(5, 2);
  const int day = number(8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 60) return false;
  // Position 19 is the first one after the seconds: a fraction or the zone starts here.
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point must be followed by at least one digit, so 08:30:00.Z is refused.
    if (at == start) return false;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  // A numeric zone is exactly six characters, such as +05:30, with the colon at index 3. Trailing
  // text after the zone fails on this length.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  // The helpers index the whole text, not the zone. With no fraction the sign is at 19, the hours
  // at 20 and the minutes at 23.
  const std::size_t offset = at;
  return digits(offset + 1, 2) && digits(offset + 4, 2) && number(offset + 1, 2) <= 23 && number(offset + 4, 2) <= 59;
}

// Switches off an automatic session bound to another context than `context_id` (`other` true) or to it.
void deactivate_if_bound(StaticTorqueAutomaticSession& session, std::uint64_t context_id, bool other) {
  const std::optional<std::uint64_t>& bound = session.bound_context_id;
  if (!bound.has_value()) return;
  // One comparison serves both callers. Installing context 8 with a session bound to 7 and `other`
  // true gives true == true, so it is switched off; clearing 7 with `other` false gives false ==
  // false, the same result. A session bound to 8 survives the installation of 8.
  if ((*bound != context_id) == other) deactivate_automatic_session(session, /*drop_owner=*/false);
}

}  // namespace

std::optional<std::uint8_t> start_work_mode_byte(WorkModeKind kind) {
  switch (kind) {
    // These two modes share a byte, so the mode can't be recovered from the byte alone.
    case WorkModeKind::StaticTorque:
    case WorkModeKind::ToolInspection:
      return std::uint8_t{1};
    case WorkModeKind::DynamicTorque:
      return std::uint8_t{2};
    case WorkModeKind::TorqueAngle:
      return std::uint8_t{3};
    case WorkModeKind::TorqueTest:
      return std::uint8_t{5};
    case WorkModeKind::BatchOperation:
      break;
  }
  return std::nullopt;
}

std::expected<RfWorkContext, rf::RfFault> prepare_rf_work_start(WorkRuntime& runtime, std::string_view serial,
                                                                std::int64_t channel, std::uint8_t mode_byte,
                                                                RfWorkParameters parameters, double target_torque_nm,
                                                                std::optional<double> target_angle,
                                                                std::optional<std::string_view> session_token) {
  ASSIGN_OR_RETURN(const rf::IdBytes rql_id, sensors::parse_current_sensor_rql_id(serial));
  if (channel < 0 || channel > 255) return std::unexpected(rf::rf_failure(rf::RfErrorKind::SensorChannelInvalid));
  std::vector<std::uint8_t> frame = rf::encode_start_work_frame(rql_id, static_cast<std::uint8_t>(channel), mode_byte);
  ASSIGN_OR_RETURN(BoundReceiver receiver, active_receiver(runtime));
  // Drawn last among the steps that can fail, so a refused preparation uses up no id.
  ASSIGN_OR_RETURN(const std::uint64_t context_id, next_context_id(runtime));

  RfWorkContext context;
  // The serial is rebuilt from the parsed id instead of copied from the argument, because
  // publish_work_target compares it as text with the record's sensor. The unit name is read from
  // `parameters` here, before they are moved away below.
  context.target = plc::ReadApiWorkTarget{
      .target_angle = target_angle,
      .sensor_serial_decimal = std::to_string(rf::rql_id_value(rql_id)),
      .torque_unit = std::string(plc::plc_torque_unit_name(parameters.plc_unit_code)),
      .started_at_utc = now_utc_text(),
      .context_id = context_id,
      .target_torque_nm = target_torque_nm,
  };
  context.port_name = std::move(receiver.port_name);
  context.session_id = receiver.session_id;
  context.start_work_frame = std::move(frame);
  if (session_token.has_value()) context.owner_session_token = std::string(core::trim_white_space(*session_token));
  context.parameters = std::move(parameters);
  context.context_id = context_id;
  return context;
}

std::expected<void, rf::RfFault> install_rf_work_context(WorkRuntime& runtime, const RfWorkContext& context) {
  ASSIGN_OR_RETURN(auto processing, runtime.rf_sample_processing.take());
  ASSIGN_OR_RETURN(auto session, runtime.static_torque_automatic_session.take());
  ASSIGN_OR_RETURN(auto current, runtime.rf_work_context.take());
  ASSIGN_OR_RETURN(auto plc, runtime.controller->plc_state.take());

  // Runs before the new context is stored, while all four guards are held, so no sample pass
  // holding the processing lock sees the old session beside the new work.
  deactivate_if_bound(*session, context.context_id, /*other=*/true);
  const std::optional<RfWorkContext>& replaced = *current;
  // Must come before the assignment below: `replaced` refers to the slot itself and would then
  // yield the new id.
  if (replaced.has_value()) release_controller_work(*runtime.controller, replaced->context_id);
  *current = context;

  const RfWorkParameters& parameters = context.parameters;
  plc->work_target = plc::PlcWorkTarget{
      .tool_type = parameters.tool_type,
      .torque_ratio = parameters.torque_scale,
      .gear_ratio = parameters.gear_ratio,
      .unit_code = parameters.plc_unit_code,
      .mode = core::work_mode_code(parameters.work_mode_kind),
  };
  // The old reading belongs to the previous work and must not appear under the new definition.
  plc->live_sample.reset();
  ++plc->data_sequence;
  return {};
}

std::expected<void, rf::RfFault> mark_rf_work_started(WorkRuntime& runtime, std::uint64_t context_id) {
  ASSIGN_OR_RETURN(auto registry, runtime.receivers.serial_connection.take());
  ASSIGN_OR_RETURN(auto current, runtime.rf_work_context.take());
  std::optional<RfWorkContext>& installed = *current;
  // The id may have changed since installation, as a stop or another start can come between.
  if (!installed.has_value() || installed->context_id != context_id) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::StartStoppedOrReplaced));
  }
  const std::shared_ptr<receivers::RfReceiverEntry> entry =
      receivers::find_session_entry(*registry, installed->port_name, installed->session_id);
  // The session must still be registered and its port still the active one; a switch to another
  // port fails even when the old session lives on.
  if (entry == nullptr || registry->active_port != installed->port_name) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ReceiverSwitched));
  }
  installed->started = true;
  publish_work_target(*runtime.controller, installed->target);
  return {};
}

std::expected<bool, rf::RfFault> clear_rf_work_context(WorkRuntime& runtime, std::uint64_t context_id) {
  ASSIGN_OR_RETURN(auto processing, runtime.rf_sample_processing.take());
  ASSIGN_OR_RETURN(auto session, runtime.static_torque_automatic_session.take());
  ASSIGN_OR_RETURN(auto current, runtime.rf_work_context.take());
  std::optional<RfWorkContext>& installed = *current;
  if (!installed.has_value() || installed->context_id != context_id) return false;
  // Taken before the first change, so a poisoned lock returns an error with the context still
  // installed.
  ASSIGN_OR_RETURN(auto plc, runtime.controller->plc_state.take());
  deactivate_if_bound(*session, context_id, /*other=*/false);
  installed.reset();
  clear_controller_work_state(*plc);
  release_controller_work(*runtime.controller, context_id);
  return true;
}

void publish_work_target(plc::ControllerState& controller, const plc::ReadApiWorkTarget& target) {
  const std::optional<std::string_view> unit = core::canonical_torque_unit(target.torque_unit);
  if (!unit.has_value() || target.context_id == 0) return;
  // The negated comparison refuses zero and negative torques alike.
  if (!std::isfinite(target.target_torque_nm) || !(target.target_torque_nm > 0.0)) return;
  const std::optional<double>& angle = target.target_angle;
  if (angle.has_value() && !std::isfinite(*angle)) return;
  if (!is_rfc3339_time(target.started_at_utc)) return;

  auto guard = controller.work_record.lock();
  if (!guard) return;
  plc::ControllerWorkRecord& record = **guard;
  const std::optional<plc::CurrentSensorIdentity>& sensor = record.sensor;
  if (!sensor.has_value() || sensor->serial != target.sensor_serial_decimal) return;

  plc::ReadApiWorkTarget published = target;
  published.torque_unit = std::string(*unit);
  std::optional<plc::ReadApiWorkTarget>& held = record.work_target;
  // Leaves before anything is written, so publishing the same work twice neither forgets its
  // readings nor moves the change counter.
  if (held.has_value() && held->context_id == target.context_id) return;
  record.target_torque = target.target_torque_nm;
  record.target_angle = target.target_angle;
  // Readings gathered under the earlier target must not be judged against the new one.
  record.forget_readings();
  ++record.change_counter;
  held = std::move(published);
  // A display unit chosen through the API outlasts the start of new work; otherwise the display
  // follows the target's unit.
  if (!record.display_unit_set_by_api) record.display_unit = std::string(*unit);
}

void release_controller_work(plc::ControllerState& controller, std::uint64_t context_id) {
  auto guard = controller.work_record.lock();
  if (!guard) return;
  plc::ControllerWorkRecord& record = **guard;
  const std::optional<plc::ReadApiWorkTarget>& held = record.work_target;
  // A late release for context 7 does nothing once the record holds 8, so it can't remove the
  // newer target.
  if (!record.present() || !held.has_value() || held->context_id != context_id) return;
  record.work_target.reset();
  record.last_sample_at.reset();
  record.live_torque.reset();
  ++record.change_counter;
}

void clear_controller_work_state(plc::PlcState& state) {
  state.work_target.reset();
  state.live_sample.reset();
  ++state.data_sequence;
}

std::string now_utc_text() {
  return core::utc_time_text(std::chrono::system_clock::now());
}

nlohmann::ordered_json work_start_result_value(const WorkStartResult& result) {
  // The ordered JSON type keeps insertion order, so frame_hex is written first.
  nlohmann::ordered_json object;
  object["frame_hex"] = result.frame_hex;
  const std::optional<std::string>& id = result.context_id;
  if (id.has_value()) object["context_id"] = *id;
  return object;
}

std::string serialize_work_start_result(const WorkStartResult& result) {
  return core::write_json(work_start_result_value(result));
}

}  // namespace kestrane::work
