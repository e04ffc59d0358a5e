/*
 * Sends one LINK frame through a receiver that is already registered, waits until that receiver's
 * own drain thread has noticed an answer, and then hands over to the activation. The first locked
 * block copies the tracker, the session id and the cancel generation; the second compares them
 * again right before the write, because the registry lock is free in between. The same numbers
 * travel on to the activation, which checks them once more after the wait.
 */
#include "receivers/link_probe.h"

#include <memory>

#include "base/expected_macros.h"
#include "receivers/receiver_activation.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"
#include "rf/work_link.h"
#include "serial/serial_transport.h"

namespace kestrane::receivers {

std::expected<RfLinkProbeResult, rf::RfFault> probe_rf_link(ReceiverRuntime& runtime, const std::string& port_name,
                                                            const rf::IdBytes& host_id, std::uint64_t scan_generation) {
  // Shared ownership keeps the tracker usable through the wait, even when the entry leaves the
  // registry meanwhile.
  std::shared_ptr<rf::CommandAckTracker> tracker;
  std::uint64_t session_id = 0;
  std::uint64_t cancel_before = 0;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    if (registry->scan_generation != scan_generation) {
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::ScanCancelled));
    }
    const auto found = registry->entries.find(port_name);
    if (found == registry->entries.end()) {
      return std::unexpected(rf::rf_failure(rf::RfErrorKind::ReceiverNotDetected, port_name));
    }
    tracker = found->second->ack_tracker;
    session_id = found->second->session_id;
    ASSIGN_OR_RETURN(cancel_before, tracker->cancel_generation());
  }

  ASSIGN_OR_RETURN(auto probe_guard, tracker->lock_rf_probe());
  if (!probe_guard.has_value()) {
    return std::unexpected(rf::rf_failure(rf::RfErrorKind::ProbeInProgress, port_name));
  }
  // A work start's START_WORK and this LINK never overlap; without a work runtime no work can start.
  std::optional<base::NamedLock<>::Guard> start_guard;
  if (runtime.work_runtime) {
    ASSIGN_OR_RETURN(start_guard, runtime.work_runtime->lock_start_command());
  }

  const std::vector<std::uint8_t> frame = rf::encode_link_frame(host_id);
  std::uint64_t probe_before = 0;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    const std::shared_ptr<receivers::RfReceiverEntry> entry =
        receivers::find_session_entry(*registry, port_name, session_id);
    if (entry == nullptr) return std::unexpected(rf::rf_failure(rf::RfErrorKind::LinkProbeChanged));
    if (entry->pairing.awaiting) return std::unexpected(rf::rf_failure(rf::RfErrorKind::PairingPendingLink));
    ASSIGN_OR_RETURN(const std::uint64_t cancel_now, tracker->cancel_generation());
    if (cancel_now != cancel_before) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ProbeCancelled));
    // Read before the write, so that an answer arriving at once already counts as later than this
    // number.
    ASSIGN_OR_RETURN(probe_before, tracker->probe_generation());
    // Written with the registry still locked, so the entry found above cannot be replaced between
    // the checks and the write.
    RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, frame));
  }

  ASSIGN_OR_RETURN(const bool answered, tracker->wait_probe_answer(probe_before, cancel_before));
  if (!answered) return std::unexpected(rf::rf_failure(rf::RfErrorKind::LinkResponseTimeout, port_name));

  // The expectation carries the generations from the start of the probe, not fresh ones: a scan or
  // cancellation that moved during the wait makes the activation fail instead of going unnoticed.
  ASSIGN_OR_RETURN(const ReceiverActivation activation,
                   activate_receiver_session(runtime, port_name,
                                             ActivationExpectation{.session_id = session_id,
                                                                   .cancel_generation = cancel_before,
                                                                   .scan_generation = scan_generation}));
  return RfLinkProbeResult{.session_id = session_id,
                           .port_name = port_name,
                           .frame_hex = rf::format_frame_hex(frame),
                           .baud_rate = activation.baud_rate};
}

}  // namespace kestrane::receivers
