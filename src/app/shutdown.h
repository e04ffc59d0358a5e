#pragma once

// The life of the event loop as the program sees it: when the loop is ready the PLC settings worker starts on its
// own thread; when the program is asked to exit, or exits, every background service is stopped once, in a fixed
// order, and whatever failed is reported as one line on standard error.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/named_lock.h"
#include "base/thread_name.h"

namespace kestrane::app {

// The line written before the joined shutdown errors.
inline constexpr std::string_view kShutdownFailedPrefix = "Background service shutdown failed: ";
// The line written when the PLC settings worker ended by a failure.
inline constexpr std::string_view kPlcWorkerTerminatedText = "PLC settings worker terminated unexpectedly";
// The start of the error when the worker's thread cannot be started on the ready event.
inline constexpr std::string_view kPlcWorkerStartFailedText = "error while starting PLC settings worker";
// The name of the PLC settings worker's thread.
inline constexpr std::string_view kPlcWorkerThreadName = "plc-settings";

// The prefixes of the shutdown error list, in the order the services are stopped.
inline constexpr std::string_view kReadApiShutdownPrefix = "Read API: ";
inline constexpr std::string_view kRfShutdownPrefix = "RF: ";
inline constexpr std::string_view kModbusTcpShutdownPrefix = "Modbus TCP: ";
inline constexpr std::string_view kModbusRtuShutdownPrefix = "Modbus RTU: ";
inline constexpr std::string_view kOpenProtocolShutdownPrefix = "Open Protocol: ";

// One background service as the shutdown stops it. `stop` stops whatever of the service runs at that moment
// (nothing running is success) and gives its error text otherwise; it must not wait for the main thread.
struct BackgroundService {
  std::string_view shutdown_prefix;  // one of the prefixes above
  std::function<std::expected<void, std::string>()> stop;
};

// The port of the RF receiver that the last PLC tool lock disconnected, which the next unlock tries first. Created
// empty with the run-event handler and kept by it for the whole run (never stored, so a restart forgets it); every
// worker the handler starts is handed the same one.
using LockedRfPort = base::NamedLock<std::optional<std::string>>;

// The body of the PLC settings worker: runs until `stop` is requested (the worker's stop channel is dropped),
// then returns. An exception that escapes it is the worker's failure, reported when it is joined.
using PlcSettingsWorkerBody = std::function<void(std::stop_token stop, LockedRfPort& locked_rf_port)>;

// Where the handler writes its lines (standard error in the program).
using ErrorLineSink = std::function<void(std::string_view line)>;

// Writes `line` and an end of line to standard error at once.
void write_error_line(std::string_view line);

using base::set_current_thread_name;

class RunEventHandler {
 public:
  // `services` in the order they are stopped: Read API, RF, Modbus TCP, Modbus RTU, Open Protocol (each where it
  // exists in this build). `plc_worker` is the worker's body, or empty while there is no PLC control.
  RunEventHandler(std::vector<BackgroundService> services, PlcSettingsWorkerBody plc_worker,
                  ErrorLineSink error_line = write_error_line);
  // Runs the shutdown if nothing has run it yet.
  ~RunEventHandler();
  RunEventHandler(const RunEventHandler&) = delete;
  RunEventHandler& operator=(const RunEventHandler&) = delete;

  // The event loop is ready: starts the PLC settings worker on the thread "plc-settings" (a worker started by an
  // earlier ready event is stopped first). Fails with "error while starting PLC settings worker: " and the cause
  // when the thread cannot be started; the program cannot run without its PLC command handling then.
  std::expected<void, std::string> on_ready();

  // The program is asked to exit (window closed, signal), or exits: the shutdown runs, once over both events.
  void on_exit_requested() { shut_down(); }
  void on_exit() { shut_down(); }

  bool shutdown_done() const { return shutdown_done_; }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> failed;
  };

  void stop_worker();
  void shut_down();

  std::vector<BackgroundService> services_;
  PlcSettingsWorkerBody plc_worker_;
  ErrorLineSink error_line_;
  LockedRfPort locked_rf_port_{"PLC RF port", base::LockClass::PlcRfPort};
  std::unique_ptr<Worker> worker_;
  bool shutdown_done_ = false;
};

}  // namespace kestrane::app
