#pragma once

// The receivers' own runtime state: the registry of open receiver ports ("Serial connection") with its session
// counter, the logical connection flag, the tool-fault state, the instants the sample-gap report compares, and the
// clock and port list every session uses. It is built with what the rest of the program provides (the database, the
// event sink, the controller state) and, once built, given the realtime stream's subscribers and the work runtime's
// link. Every receiver operation takes this runtime, never the whole application state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "plc/controller_state.h"
#include "receivers/receiver_registry.h"
#include "receivers/tool_fault_state.h"

namespace kestrane::realtime {
class RealtimeStatusSubscribers;
}  // namespace kestrane::realtime

namespace kestrane::rf {
class WorkRuntimeLink;
}  // namespace kestrane::rf

namespace kestrane::serial {
class PortLister;
}  // namespace kestrane::serial

namespace kestrane::receivers {

// The texts under which some receiver sites report a lock other than by its own name.
inline constexpr std::string_view kDatabaseConnectionLockPoisonedText =
    "Database connection lock was poisoned";  // the tool-fault persistence worker
inline constexpr std::string_view kRfReceiverStateLockPoisonedText =
    "RF receiver state lock was poisoned";  // "Serial connection" where the active receiver and sensor are read
// The name the sites that report the family's kinds give "Serial connection" where the active receiver and sensor
// are read: their text is that of `kRfReceiverStateLockPoisonedText`.
inline constexpr std::string_view kRfReceiverStateLockName = "RF receiver state";
// The name the removal of a saved sensor gives "Serial connection".
inline constexpr std::string_view kRfReceiverRegistryLockName = "RF receiver registry";

using DatabaseLock = base::NamedLock<db::Connection>;

class ReceiverRuntime {
 public:
  // `database` and `event_sink` are the application's own and must outlive the runtime; the event sink may be
  // replaced before any session starts (it is read at each emit).
  ReceiverRuntime(DatabaseLock& database, const std::shared_ptr<base::EventSink>& event_sink,
                  std::shared_ptr<plc::ControllerState> controller);
  ReceiverRuntime(const ReceiverRuntime&) = delete;
  ReceiverRuntime& operator=(const ReceiverRuntime&) = delete;

  // Takes "SQLite connection": the guard of the one connection, or "SQLite connection lock was poisoned".
  std::expected<DatabaseLock::Guard, std::string> lock_database() { return database.lock(); }

  // Whether the RF receiver is logically connected; a poisoned "RF connection state" counts as not connected.
  bool is_rf_connected();

  // What the rest of the program provides.
  DatabaseLock& database;
  // Where the events for the pages are queued; none: events go nowhere.
  const std::shared_ptr<base::EventSink>& event_sink;
  // The controller state, whose receiver and sensor fields the sessions keep.
  std::shared_ptr<plc::ControllerState> controller;

  // The realtime stream's subscribers as the receiver status reaches them; none: there are no subscribers.
  std::shared_ptr<realtime::RealtimeStatusSubscribers> realtime_status_subscribers;
  // The system's serial ports as `list_serial_ports` lists them; none: listing fails.
  std::shared_ptr<serial::PortLister> port_lister;
  // The work runtime as the receivers reach it (the sample's way into the work, the work reset of a disconnect, the
  // safety stop, the START_WORK resend); none: no work can run, and a sample only counts for the gap report.
  std::shared_ptr<rf::WorkRuntimeLink> work_runtime;
  // The monotonic clock of the receiver sessions (pairing deadline, battery recovery, sample gaps). Tests replace
  // it before any session thread starts; it is never changed afterwards.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };

  base::NamedLock<RfReceiverRegistry> serial_connection{"Serial connection", base::LockClass::SerialConnection};
  // Leaf: a counter, read and bumped with nothing taken meanwhile.
  base::NamedLock<std::uint64_t> serial_session_counter{"Serial session counter", base::LockClass::Unordered, 0u};
  // Leaf: held only while one frame or sample is applied to the fault state, which takes no lock.
  base::NamedLock<ToolFaultState> tool_fault_state{"Tool fault state", base::LockClass::Unordered};
  // Shared by every receiver session and never reset: the arrival of the active receiver's last TorqueSample and
  // the last time its reader re-asserted DTR/RTS (the sample-gap report compares against both).
  base::NamedLock<std::optional<std::chrono::steady_clock::time_point>> last_torque_sample_arrival{
      "Last torque sample arrival", base::LockClass::LastTorqueSampleArrival};
  base::NamedLock<std::optional<std::chrono::steady_clock::time_point>> last_control_line_refresh{
      "Last control-line refresh", base::LockClass::LastControlLineRefresh};
  // Whether the RF receiver is logically connected.
  base::NamedLock<bool> rf_connection_state{"RF connection state", base::LockClass::RfConnectionState, false};
};

}  // namespace kestrane::receivers
