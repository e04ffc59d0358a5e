#pragma once

// The Modbus TCP server: a service whose state holds at most one run. A run has its own thread, its own
// asynchronous runtime (built at every start, driven by the run's thread and by workers up to one per logical
// processor the process may use, added as connections are served side by side), its own listening socket, its own
// diagnostics and its own cancellation. Each connection hands its decoded requests, one at a time, to the request
// handling with the run's service context.
//
// Start, stop and status run on the callers' threads (the command workers, the settings apply, set-up and
// shutdown); "Modbus TCP server" is held only for their state changes, never across the settings load, the bind or
// a join.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "base/named_lock.h"
#include "plc/controller_state.h"
#include "plc/modbus_diagnostics.h"
#include "plc/run_thread.h"

namespace kestrane::plc {

// What a start takes of the stored communication settings, as stored: the range checks are the start's.
struct ModbusTcpStartSettings {
  std::string bind_ip;
  std::int64_t port = 0;
  std::int64_t unit_id = 1;
  // Below 1 counts as 1.
  std::int64_t max_clients = 1;
  // Whole seconds; below 1 counts as 1.
  std::int64_t idle_disconnect_secs = 1;
};

// Loads the settings at the start's second step (after the state became `Starting`), or gives the load's text.
using ModbusTcpSettingsLoader = std::function<std::expected<ModbusTcpStartSettings, std::string>()>;

// The run behind a handle: its runtime, listener, connections and thread's end, known only to the server code.
class ModbusTcpRun;

// What the service keeps of a run. Dropping a handle whose thread was not joined stops the run and joins it.
class ModbusTcpServerHandle {
 public:
  ModbusTcpServerHandle(std::shared_ptr<ModbusTcpRun> run, std::shared_ptr<ModbusTcpDiagnosticsLock> diagnostics,
                        std::thread thread);
  ModbusTcpServerHandle(ModbusTcpServerHandle&&) noexcept;
  ModbusTcpServerHandle& operator=(ModbusTcpServerHandle&&) noexcept;
  ModbusTcpServerHandle(const ModbusTcpServerHandle&) = delete;
  ModbusTcpServerHandle& operator=(const ModbusTcpServerHandle&) = delete;
  ~ModbusTcpServerHandle();

  // Ends the accept loop, and with it every connection; returns at once.
  void cancel() const;
  // Whether the run's thread has ended (the accept loop met an error it does not outlive, or was cancelled).
  bool ended() const;
  // Waits for the run's thread, without a time limit.
  void join() noexcept;

  const std::shared_ptr<ModbusTcpDiagnosticsLock>& diagnostics() const { return diagnostics_; }

 private:
  std::shared_ptr<ModbusTcpDiagnosticsLock> diagnostics_;
  // Last, so that the run is stopped and joined before anything else of the handle goes.
  RunThread<ModbusTcpRun> thread_;
};

struct ModbusTcpStopped {};
struct ModbusTcpStarting {
  bool stop_requested = false;
};
struct ModbusTcpRunning {
  ModbusTcpServerHandle handle;
};
struct ModbusTcpStopping {};

// The service's state, under "Modbus TCP server"; `Stopped` at first.
using ModbusTcpServiceState = std::variant<ModbusTcpStopped, ModbusTcpStarting, ModbusTcpRunning, ModbusTcpStopping>;
using ModbusTcpServiceLock = base::NamedLock<ModbusTcpServiceState>;

// The service's failures. Their texts (the start-up and shutdown lines, the commands' details) are the Modbus command
// family's, written in its table alone.
enum class ModbusTcpServiceErrorKind : std::uint8_t {
  AlreadyRunning,
  SettingsUnavailable,  // value: the load's text
  UnitIdOutOfRange,
  BindAddressInvalid,  // value: the address parser's reason
  RuntimeFailed,       // cause: the runtime's text
  BindFailed,          // value: the address in socket-address form; cause: the system's text
  StartCancelled,
  ThreadFailed,  // cause: the system's text
  LockPoisoned,  // value: the lock's name
};

struct ModbusTcpServiceError {
  ModbusTcpServiceErrorKind kind = ModbusTcpServiceErrorKind::SettingsUnavailable;
  std::string value;
  std::string cause;

  bool operator==(const ModbusTcpServiceError&) const = default;
};

// `running` only in `Running`; otherwise empty diagnostics.
struct ModbusTcpServerStatus {
  bool running = false;
  ModbusTcpDiagnostics diagnostics;

  bool operator==(const ModbusTcpServerStatus&) const = default;
};

// Starts a run serving `controller` with the settings `load` gives, listening on the calling thread before the
// run's thread starts: when it succeeds, the port accepts connections. A stop that arrives meanwhile cancels the new
// run, and the start answers `StartCancelled`. A failing start leaves the state `Stopped` (unless a stop or another
// start changed it meanwhile).
std::expected<void, ModbusTcpServiceError> start_modbus_tcp_service(ModbusTcpServiceLock& service,
                                                                    const std::shared_ptr<ControllerState>& controller,
                                                                    const ModbusTcpSettingsLoader& load);

// Stops the run: when it returns after stopping one, the run's thread has ended, every client has seen its
// connection closed and the port is free. Succeeds at once while stopped, starting (the start then cancels its run)
// or stopping.
std::expected<void, ModbusTcpServiceError> stop_modbus_tcp_service(ModbusTcpServiceLock& service);

// Whether a run is serving, with a copy of its diagnostics. A run whose accept loop ended by itself is taken out
// here (and by a start), so that the state says what the port does.
std::expected<ModbusTcpServerStatus, ModbusTcpServiceError> modbus_tcp_service_status(ModbusTcpServiceLock& service);

}  // namespace kestrane::plc
