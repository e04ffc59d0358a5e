#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/named_lock.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// The registration of one open receiver port (its reader and drain threads, acknowledgement tracker, pairing
// state); see serial/receiver_entry.h.
struct RfReceiverEntry;
// A session's drain thread handle; see serial/receiver_entry.h.
class SessionThread;

// The open receiver ports, the one active receiver among them and the auto-detect scan state; the application
// state keeps it under the lock "Serial connection".
struct RfReceiverRegistry {
  std::optional<std::string> active_port;                           // none when no receiver is active
  std::optional<std::string> current_sensor_id;                     // the sensor bound to the active receiver
  std::map<std::string, std::shared_ptr<RfReceiverEntry>> entries;  // by port name, compared byte for byte
  // Held for the whole run of a scan, an activation or a listing, taken by try-lock: a second caller fails at once.
  std::shared_ptr<base::NamedLock<>> rf_scan_lock =
      std::make_shared<base::NamedLock<>>("RF scan", base::LockClass::RfScan);
  std::uint64_t scan_generation = 0;  // raised by every logical disconnect
  // Drain threads whose entry is no longer registered but which may still be finishing (one that closed its own
  // entry, or one whose entry went before its handle could be stored). The shutdown waits for them too.
  std::vector<std::shared_ptr<SessionThread>> retired_drains;
};

// The active receiver's port and the rate it was opened with.
struct SerialConnectionInfo {
  std::string port_name;
  std::uint32_t baud_rate = 0;
  bool operator==(const SerialConnectionInfo&) const = default;
};

// One registered port as `get_rf_receiver_session_statuses` lists it.
struct RfReceiverSessionStatus {
  std::string port_name;
  std::uint32_t baud_rate = 0;
  std::string session_id;  // decimal digits
  bool active = false;
  bool reader_running = false;  // stop flag not set and the reader thread has not ended
  bool drain_running = false;   // the drain thread handle is present and that thread has not ended
};

// Draws a new serial session id: under "Serial session counter" the counter rises by one and stays at the largest
// value once there. The first id of a run is 1. A poisoned lock is `rf::RfErrorKind::LockPoisoned`, as are those
// of "Serial connection" below.
std::expected<std::uint64_t, rf::RfFault> next_serial_session_id(ReceiverRuntime& runtime);

// Success while the registry's scan generation is still `expected`, else `ScanCancelled`.
std::expected<void, rf::RfFault> check_rf_scan_generation(ReceiverRuntime& runtime, std::uint64_t expected);

// The active receiver's port and rate; none when no port is active or the active name is not registered.
std::expected<std::optional<SerialConnectionInfo>, rf::RfFault> current_serial_connection(ReceiverRuntime& runtime);

// The entry registered under `port_name` with exactly `session_id`, or null. The caller holds "Serial connection".
std::shared_ptr<RfReceiverEntry> find_session_entry(const RfReceiverRegistry& registry, const std::string& port_name,
                                                    std::uint64_t session_id);

// The entry when there is one, its session id is `expected_session`, and the active port is `port_name`; else
// null. Confirms, after "Serial connection" was taken again, that an activated entry is still that session and
// still the active one.
std::shared_ptr<RfReceiverEntry> is_same_receiver(const std::shared_ptr<RfReceiverEntry>& entry,
                                                  std::uint64_t expected_session, const RfReceiverRegistry& registry,
                                                  const std::string& port_name);

// The row of `entry` for the session listing; the caller holds "Serial connection".
RfReceiverSessionStatus receiver_session_status(const RfReceiverEntry& entry, const RfReceiverRegistry& registry);

// Keeps `drain` among the registry's retired drain threads (the caller holds "Serial connection"); the handles of
// retired threads that have ended are moved to the result, for the caller to join once it released the lock.
std::vector<std::shared_ptr<SessionThread>> retire_drain_thread(RfReceiverRegistry& registry,
                                                                std::shared_ptr<SessionThread> drain);

// Closes an entry the caller has taken out of the registry (and released "Serial connection" first): stops and
// joins the port's reader, then waits for the session's drain thread unless that is the calling thread, and
// releases the rest of the entry. The port closes when nothing else holds it.
void join_session_thread(std::shared_ptr<RfReceiverEntry> entry);

}  // namespace kestrane::receivers
