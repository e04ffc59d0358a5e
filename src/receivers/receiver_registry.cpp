/*
 * Keeps the bookkeeping of registered receivers: numbering sessions, looking entries up, reporting
 * their state and winding them down. The functions given the runtime take the lock they need
 * themselves, while those given a registry, entry or request take none and rely on the caller for
 * it. A session is identified by port name plus session id, so work begun for one session can tell
 * that its port now belongs to another. Winding down either parks a drain thread in the registry's
 * retired list or closes the port and waits for the thread.
 */
#include "receivers/receiver_registry.h"

#include <limits>

#include "base/expected_macros.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"

namespace kestrane::receivers {

std::expected<std::uint64_t, rf::RfFault> next_serial_session_id(ReceiverRuntime& runtime) {
  ASSIGN_OR_RETURN(auto counter, rf::take_lock(runtime.serial_session_counter));
  std::uint64_t& value = *counter;
  // Stops at the maximum instead of wrapping to 0; below it, a counter at 4 hands out 5.
  if (value < std::numeric_limits<std::uint64_t>::max()) ++value;
  return value;
}

// The lock is released on return, so success only says that the generation matched at that moment.
std::expected<void, rf::RfFault> check_rf_scan_generation(ReceiverRuntime& runtime, std::uint64_t expected) {
  ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
  if (registry->scan_generation != expected) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ScanCancelled));
  return {};
}

std::expected<std::optional<SerialConnectionInfo>, rf::RfFault> current_serial_connection(ReceiverRuntime& runtime) {
  ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
  const std::optional<std::string>& active = registry->active_port;
  if (!active.has_value()) return std::nullopt;
  const auto found = registry->entries.find(*active);
  // An active name without an entry counts as no connection, not as an error.
  if (found == registry->entries.end()) return std::nullopt;
  return SerialConnectionInfo{found->second->port_name, found->second->baud_rate};
}

std::shared_ptr<RfReceiverEntry> find_session_entry(const RfReceiverRegistry& registry, const std::string& port_name,
                                                    std::uint64_t session_id) {
  const auto found = registry.entries.find(port_name);
  if (found == registry.entries.end() || found->second->session_id != session_id) return nullptr;
  return found->second;
}

std::shared_ptr<RfReceiverEntry> is_same_receiver(const std::shared_ptr<RfReceiverEntry>& entry,
                                                  std::uint64_t expected_session, const RfReceiverRegistry& registry,
                                                  const std::string& port_name) {
  // The entry's own name is not compared; only the registry's active port is matched against
  // `port_name`.
  if (entry == nullptr || entry->session_id != expected_session) return nullptr;
  if (registry.active_port != port_name) return nullptr;
  return entry;
}

RfReceiverSessionStatus receiver_session_status(const RfReceiverEntry& entry, const RfReceiverRegistry& registry) {
  return RfReceiverSessionStatus{
      .port_name = entry.port_name,
      .baud_rate = entry.baud_rate,
      .session_id = std::to_string(entry.session_id),
      .active = registry.active_port == entry.port_name,
      .reader_running = entry.port.reader_running(),
      .drain_running = entry.drain != nullptr && entry.drain->running(),
  };
}

std::vector<std::shared_ptr<SessionThread>> retire_drain_thread(RfReceiverRegistry& registry,
                                                                std::shared_ptr<SessionThread> drain) {
  std::vector<std::shared_ptr<SessionThread>> ended;
  std::erase_if(registry.retired_drains, [&](const std::shared_ptr<SessionThread>& retired) {
    if (retired->running()) return false;
    ended.push_back(retired);
    return true;
  });
  // Added after the sweep, so this thread is never among those returned now, even if it has
  // already finished; a later call collects it.
  if (drain != nullptr) registry.retired_drains.push_back(std::move(drain));
  return ended;
}

void join_session_thread(std::shared_ptr<RfReceiverEntry> entry) {
  if (entry == nullptr) return;
  serial::close_rf_serial_port(entry->port);
  // Taking the handle out leaves nothing to join for a second call on the same entry.
  std::shared_ptr<SessionThread> drain = std::exchange(entry->drain, nullptr);
  if (drain) drain->join_unless_self();  // the drain thread closing its own entry goes on to its end
  entry.reset();
}

bool expire_pairing_request(PendingPairingRequest& request, std::chrono::steady_clock::time_point now) {
  // A deadline equal to `now` already counts as passed.
  if (!request.awaiting || !request.deadline || now < *request.deadline) return false;
  request.awaiting = false;
  request.host_id.reset();
  request.expected_channel.reset();
  // The waiter is moved out before it is called, so the request no longer holds it while it runs.
  if (auto waiter = std::exchange(request.waiter, std::nullopt); waiter && *waiter) {
    (*waiter)(std::unexpected(rf::RfFault(rf::rf_failure(rf::RfErrorKind::PairingTimedOut))));
  }
  return true;
}

}  // namespace kestrane::receivers
