/*
 * Carries the receiver's port name between the live connection and the caller's remembered slot.
 * The lock path saves it once the disconnect has succeeded; the unlock path offers it to the scan
 * and then overwrites it with the port that was connected.
 */
#include "receivers/tool_lock_link.h"

#include <utility>

#include "receivers/connection_status.h"
#include "receivers/receiver_discovery.h"
#include "receivers/receiver_registry.h"

namespace kestrane::receivers {

std::expected<void, std::string> disconnect_for_tool_lock(ReceiverRuntime& runtime, RememberedRfPort& remembered,
                                                          std::string_view reason) {
  // Read before the disconnect, because the port name is still needed afterwards for the
  // remembered port and for the status event.
  auto connection = current_serial_connection(runtime);
  if (!connection) return rf::as_fault_text(connection.error());
  const std::optional<SerialConnectionInfo>& active = *connection;
  if (!active) return {};
  if (auto disconnected = logical_disconnect_rf_session(runtime); !disconnected) {
    return rf::as_fault_text(disconnected.error());
  }
  {
    auto port = remembered.lock();
    if (!port) return std::unexpected(std::move(port.error()));
    **port = active->port_name;
  }
  emit_rf_connection_status(runtime, disconnected_status(active->port_name, reason));
  return {};
}

std::expected<void, ToolUnlockFailure> reconnect_for_tool_unlock(ReceiverRuntime& runtime,
                                                                 RememberedRfPort& remembered) {
  std::optional<std::string> preferred;
  {
    auto port = remembered.lock();
    if (!port) return std::unexpected(ToolUnlockFailure::RememberedPortPoisoned);
    // Copied rather than moved out, so a failed scan leaves the remembered port in place for the
    // next unlock to try again.
    preferred = **port;
  }
  auto connected = auto_detect_rf_receiver(runtime, kToolUnlockHostId, preferred);
  if (!connected) return std::unexpected(ToolUnlockFailure::NoReceiver);
  auto port = remembered.lock();
  if (!port) return std::unexpected(ToolUnlockFailure::RememberedPortPoisoned);
  **port = std::move(connected->port_name);
  return {};
}

}  // namespace kestrane::receivers
