/*
 * Builds the receiver's status records, turns them into page events and realtime messages, and
 * switches the shared connected state. Changing the state and announcing it are separate: the
 * functions that set or drop the connection emit nothing, and the emitting ones change no
 * connection state. The logical disconnect goes through the same flag setter as any other change,
 * so the controller's copy of the state follows the flag.
 */
#include "serial/connection_status.h"

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "serial/receiver_entry.h"
#include "work/automatic_session.h"

namespace kestrane::serial {

namespace {

constexpr std::string_view kDefaultDisconnectError = "RF receiver disconnected";

}  // namespace

RfConnectionStatus connected_status(std::string port_name, std::uint32_t baud_rate) {
  return RfConnectionStatus{"connected", std::move(port_name), baud_rate, std::nullopt};
}

RfConnectionStatus disconnected_status(std::optional<std::string> port_name, std::string_view reason) {
  return RfConnectionStatus{"disconnected", std::move(port_name), std::nullopt, std::string(reason)};
}

nlohmann::ordered_json rf_connection_status_json(const RfConnectionStatus& status) {
  nlohmann::ordered_json json;
  json["status"] = status.status;
  // Wrapping the value in a JSON object gives both branches of the conditional one type, with
  // nullptr becoming JSON null. The ordered type keeps the keys in the order they are assigned.
  json["port_name"] = status.port_name ? nlohmann::ordered_json(*status.port_name) : nullptr;
  json["baud_rate"] = status.baud_rate ? nlohmann::ordered_json(*status.baud_rate) : nullptr;
  json["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nullptr;
  return json;
}

std::vector<RealtimeStatusMessage> realtime_status_messages(const RfConnectionStatus& status) {
  if (status.status == "connected" && status.port_name) {
    return {RealtimeConnected{*status.port_name}, RealtimeStreaming{*status.port_name}};
  }
  if (status.status == "disconnected") {
    // The default text stands in only for an absent reason; an empty one is passed on as it is.
    return {RealtimeDisconnected{status.reason.value_or(std::string(kDefaultDisconnectError))}};
  }
  return {};
}

void emit_rf_connection_status(app::AppState& app, const RfConnectionStatus& status) {
  const std::vector<RealtimeStatusMessage> messages = realtime_status_messages(status);
  if (app.event_sink) (void)app.event_sink->emit(kRfConnectionStatusEvent, rf_connection_status_json(status));
  if (messages.empty() || !app.realtime_status_subscribers) return;
  // Ids are collected during the loop and removed in one call after it. The break after a failed
  // send keeps an id from being added twice. An empty send function counts as failed, because
  // calling it would throw.
  std::vector<std::uint64_t> gone;
  for (const auto& subscriber : app.realtime_status_subscribers->snapshot()) {
    for (const auto& message : messages) {
      if (!subscriber.send || !subscriber.send(message)) {
        gone.push_back(subscriber.id);
        break;
      }
    }
  }
  if (!gone.empty()) app.realtime_status_subscribers->remove(gone);
}

void emit_diagnostic(app::AppState& app, const base::DiagnosticEntry& entry) {
  if (app.event_sink) (void)base::emit_diagnostic_event(*app.event_sink, entry);
}

void clear_active_receiver_slot(plc::ControllerState& controller) {
  auto record = controller.work_record.lock();
  // The first star reaches the guard inside the lock result, the second the record it protects.
  if (record) **record = plc::ControllerWorkRecord{};
}

std::expected<void, std::string> set_rf_connection_state(app::AppState& app, bool connected) {
  // The guard lives until the function returns, so the work record and the controller's receiver
  // flag change while the connection flag is still locked.
  ASSIGN_OR_RETURN(auto flag, app.rf_connection_state.lock());
  *flag = connected;
  if (!connected) clear_active_receiver_slot(*app.controller);
  if (auto plc = app.controller->plc_state.lock()) {
    (*plc)->receiver_connected = connected;
    if (!connected) {
      (*plc)->live_sample.reset();
      (*plc)->sensor_reported_at.reset();
    }
  }
  return {};
}

std::expected<void, std::string> logical_disconnect_rf_session(app::AppState& app) {
  // Held to the end of the function, so it also covers clearing the latest sample and resetting
  // the automatic session. The inner block exists to release the registry lock before those two
  // steps.
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  {
    ASSIGN_OR_RETURN(auto registry, app.serial_connection.lock());
    ++registry->scan_generation;
    for (const auto& [name, entry] : registry->entries) RETURN_IF_ERROR(entry->ack_tracker->cancel_ack_waits());
    registry->active_port.reset();
    RETURN_IF_ERROR(set_rf_connection_state(app, false));
  }
  {
    ASSIGN_OR_RETURN(auto latest, app.latest_torque_sample.lock());
    latest->reset();
  }
  return work::reset_automatic_session(app);
}

}  // namespace kestrane::serial
