/*
 * Makes a receiver active in two passes over the registry, with the work transition lock held
 * throughout. The first pass checks the caller's expectation and sets the active port. The
 * registry is then unlocked while the controller state and the work context are adjusted, so the
 * second pass has to confirm that the same session is still there and still active before the
 * connection state becomes connected.
 */
#include "receivers/receiver_activation.h"

#include "base/expected_macros.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"
#include "rf/work_link.h"

namespace kestrane::receivers {

namespace {

rf::RfFailure not_registered(std::string_view port_name) {
  return rf::rf_failure(rf::RfErrorKind::ReceiverNotDetected, port_name);
}

// The generations an expectation names, checked under "Serial connection".
std::expected<void, rf::RfFault> check_generations(const receivers::RfReceiverRegistry& registry,
                                                   const receivers::RfReceiverEntry& entry,
                                                   const ActivationExpectation& expected) {
  // Called in both passes. A moved scan generation is reported in the same way as a moved cancel
  // generation.
  if (registry.scan_generation != expected.scan_generation) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ProbeCancelled));
  }
  ASSIGN_OR_RETURN(const std::uint64_t cancel, entry.ack_tracker->cancel_generation());
  if (cancel != expected.cancel_generation) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ProbeCancelled));
  return {};
}

}  // namespace

std::expected<ReceiverActivation, rf::RfFault> activate_receiver_session(
    ReceiverRuntime& runtime, const std::string& port_name, const std::optional<ActivationExpectation>& expectation) {
  ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime.controller->work_transition));

  std::shared_ptr<receivers::RfReceiverEntry> entry;
  bool receiver_changes = false;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    const auto found = registry->entries.find(port_name);
    if (found == registry->entries.end()) return std::unexpected(not_registered(port_name));
    entry = found->second;
    if (expectation) {
      // A replaced session and a pending pairing look to the caller like a port that is not
      // registered.
      if (entry->session_id != expectation->session_id || entry->pairing.awaiting) {
        return std::unexpected(not_registered(port_name));
      }
      RETURN_IF_ERROR(check_generations(*registry, *entry, *expectation));
    }
    // An empty active port differs from any name, so a first activation counts as a change. Going
    // from COM3 to COM5 drops the current sensor; activating COM3 again keeps it.
    if (registry->active_port != port_name) {
      registry->current_sensor_id.reset();
      receiver_changes = true;
    }
    registry->active_port = port_name;
  }
  const ReceiverActivation activation{entry->session_id, entry->baud_rate};

  if (receiver_changes) {
    ASSIGN_OR_RETURN(auto plc, rf::take_lock(runtime.controller->plc_state));
    plc::update_plc_sensor_state(*plc, std::nullopt);
  }

  if (runtime.work_runtime) {
    RETURN_IF_ERROR(runtime.work_runtime->clear_work_of_other_session(port_name, activation.session_id));
  }

  ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
  const auto found = registry->entries.find(port_name);
  const auto current = found == registry->entries.end() ? nullptr : found->second;
  if (receivers::is_same_receiver(current, activation.session_id, *registry, port_name) == nullptr) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ActivationChanged));
  }
  if (expectation) RETURN_IF_ERROR(check_generations(*registry, *current, *expectation));
  // Set with the registry still locked, so the entry cannot be removed between the check and the
  // change of state.
  RETURN_IF_ERROR(receivers::set_rf_connection_state(runtime, true));
  return activation;
}

}  // namespace kestrane::receivers
