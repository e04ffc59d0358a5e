/*
 * Turns changes of the logical receiver connection into shared state on one side and notifications
 * on the other. A status record is rendered as JSON for the page event and as messages for the
 * realtime subscribers. The disconnect path changes state under nested locks and reports nothing,
 * so its caller has to emit the matching status as a separate step.
 */
#include "receivers/connection_status.h"

#include "base/expected_macros.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"
#include "rf/rf_errors.h"
#include "rf/work_link.h"

namespace kestrane::receivers {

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
  // The ordered type keeps keys as inserted, so the order of these assignments is the order in the
  // text.
  nlohmann::ordered_json json;
  json["status"] = status.status;
  json["port_name"] = status.port_name ? nlohmann::ordered_json(*status.port_name) : nullptr;
  json["baud_rate"] = status.baud_rate ? nlohmann::ordered_json(*status.baud_rate) : nullptr;
  json["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nullptr;
  return json;
}

std::vector<realtime::RealtimeStatusMessage> realtime_status_messages(const RfConnectionStatus& status) {
  if (status.status == "connected" && status.port_name) {
    return {realtime::RealtimeConnected{*status.port_name}, realtime::RealtimeStreaming{*status.port_name}};
  }
  if (status.status == "disconnected") {
    return {realtime::RealtimeDisconnected{status.reason.value_or(std::string(kDefaultDisconnectError))}};
  }
  return {};
}

void emit_rf_connection_status(ReceiverRuntime& runtime, const RfConnectionStatus& status) {
  const std::vector<realtime::RealtimeStatusMessage> messages = realtime_status_messages(status);
  if (runtime.event_sink) (void)runtime.event_sink->emit(kRfConnectionStatusEvent, rf_connection_status_json(status));
  if (messages.empty() || !runtime.realtime_status_subscribers) return;
  std::vector<std::uint64_t> gone;
  for (const auto& subscriber : runtime.realtime_status_subscribers->snapshot()) {
    for (const auto& message : messages) {
      // One failed send ends this subscriber's turn: if Connected fails, Streaming is not tried,
      // and its id is listed only once. An entry without a send function counts as gone too.
      if (!subscriber.send || !subscriber.send(message)) {
        gone.push_back(subscriber.id);
        break;
      }
    }
  }
  if (!gone.empty()) runtime.realtime_status_subscribers->remove(gone);
}

void emit_diagnostic(ReceiverRuntime& runtime, const base::DiagnosticEntry& entry) {
  if (runtime.event_sink) (void)base::emit_diagnostic_event(*runtime.event_sink, entry);
}

void clear_active_receiver_slot(plc::ControllerState& controller) {
  auto record = controller.work_record.lock();
  // Assigning a fresh record resets all its fields at once, including any added to the type later.
  if (record) **record = plc::ControllerWorkRecord{};
}

std::expected<void, rf::RfFault> set_rf_connection_state(ReceiverRuntime& runtime, bool connected) {
  // This guard lives until the function returns, so the work record and "PLC state" are taken
  // while "RF connection state" is held; code that nests these locks has to keep that order.
  ASSIGN_OR_RETURN(auto flag, rf::take_lock(runtime.rf_connection_state));
  *flag = connected;
  if (!connected) clear_active_receiver_slot(*runtime.controller);
  if (auto plc = runtime.controller->plc_state.lock()) {
    (*plc)->receiver_connected = connected;
    if (!connected) {
      (*plc)->live_sample.reset();
      (*plc)->sensor_reported_at.reset();
    }
  }
  return {};
}

std::expected<void, rf::RfFault> logical_disconnect_rf_session(ReceiverRuntime& runtime) {
  // The local copy keeps the work runtime alive for the whole call, and being declared before the
  // guard it is also released after it.
  const std::shared_ptr<rf::WorkRuntimeLink> work = runtime.work_runtime;
  // Declared outside the block below, so sample processing stays locked after "Serial connection"
  // is released and until both calls on the work runtime are done. A sample handled under that
  // lock therefore cannot land between dropping the port and clearing the latest sample.
  std::optional<base::NamedLock<>::Guard> processing;
  if (work) {
    ASSIGN_OR_RETURN(processing, work->lock_sample_processing());
  }
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    ++registry->scan_generation;
    for (const auto& [name, entry] : registry->entries) {
      // A failure returns without undoing earlier steps: if the second of three entries fails, the
      // generation has already risen and the first entry's waits are cancelled, while the active
      // port and the flag keep their values.
      RETURN_IF_ERROR(entry->ack_tracker->cancel_ack_waits());
    }
    registry->active_port.reset();
    // Runs inside the block, so "RF connection state" is taken under "Serial connection" and the
    // cleared port and the flag change together for anyone holding the latter.
    RETURN_IF_ERROR(set_rf_connection_state(runtime, false));
  }
  if (!work) return {};
  RETURN_IF_ERROR(work->clear_latest_sample());
  return work->reset_automatic_session();
}

}  // namespace kestrane::receivers
