#pragma once

// The Modbus RTU slave: a service whose state holds at most one slave on one serial port, and the auto-retry worker
// beside it. A slave has its own thread, its own asynchronous runtime (built at every open and driven by that thread
// alone: the slave answers one request at a time), its own port and its own cancellation; it hands each decoded
// request to the request handling with its service context (its own diagnostics record, which nothing reads, and
// the slave address as the unit).
//
// Every start that gets as far as opening the port leaves the worker "modbus-rtu-auto-retry" running until the next
// stop: every 2 seconds it opens the slave again, silently, when the slave is not alive (its port was missing, or
// its serve loop ended). "Modbus RTU server" (the state, shared with the worker) and "Modbus RTU retry" (the worker)
// are held only for their state changes, never together, and never across an open, a join or a settings load.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/bounded_channel.h"
#include "base/named_lock.h"
#include "plc/controller_state.h"
#include "plc/run_thread.h"
#include "plc/services.h"
#include "serial/rtu_line.h"

namespace kestrane::plc {

// What an open takes of the stored communication settings, as stored: the checks are the open's.
struct ModbusRtuStartSettings {
  std::string port;
  std::int64_t slave_id = 1;
  serial::RtuLineSettings line;
};

// Loads the settings at the start's third step, or gives the load's text.
using ModbusRtuSettingsLoader = std::function<std::expected<ModbusRtuStartSettings, std::string>()>;

// The slave behind a handle: its runtime, its port and its thread's end, known only to the server code.
class ModbusRtuRun;

// What the service keeps of a slave. Dropping a handle whose thread was not joined cancels the slave and joins it.
class ModbusRtuServerHandle {
 public:
  ModbusRtuServerHandle(std::shared_ptr<ModbusRtuRun> run, std::thread thread);
  ModbusRtuServerHandle(ModbusRtuServerHandle&&) noexcept;
  ModbusRtuServerHandle& operator=(ModbusRtuServerHandle&&) noexcept;
  ModbusRtuServerHandle(const ModbusRtuServerHandle&) = delete;
  ModbusRtuServerHandle& operator=(const ModbusRtuServerHandle&) = delete;
  ~ModbusRtuServerHandle();

  // Ends the serve loop quietly, abandoning a read or write in progress; returns at once.
  void cancel() const;
  // Whether the slave's thread has ended (its serve loop failed, met end of stream or was cancelled).
  bool ended() const;
  // Waits for the slave's thread, without a time limit.
  void join() noexcept;

 private:
  RunThread<ModbusRtuRun> thread_;
};

struct ModbusRtuStopped {};
struct ModbusRtuStarting {
  bool stop_requested = false;
};
struct ModbusRtuRunning {
  ModbusRtuServerHandle handle;
};
struct ModbusRtuStopping {};

// The slave's state, under "Modbus RTU server"; `Stopped` at first. A `Running` whose thread has ended counts as not
// running everywhere, and stays until the next start, open or stop takes it out.
using ModbusRtuServiceState = std::variant<ModbusRtuStopped, ModbusRtuStarting, ModbusRtuRunning, ModbusRtuStopping>;
using ModbusRtuServiceLock = base::NamedLock<ModbusRtuServiceState>;

// The slave is alive: `Running` with a thread that has not ended.
bool modbus_rtu_slave_alive(const ModbusRtuServiceState& state);

inline constexpr std::string_view kModbusRtuRetryThreadName = "modbus-rtu-auto-retry";
inline constexpr std::chrono::seconds kModbusRtuRetryPeriod{2};

struct ModbusRtuStopMessage {};

// The handle of the auto-retry worker: the sending end of its stop channel and its thread. Dropping it sends one
// stop message, joins the thread and releases the sending end, in this order.
class ModbusRtuRetryWorker {
 public:
  ModbusRtuRetryWorker(base::ChannelSender<ModbusRtuStopMessage> stop, std::thread thread,
                       std::shared_ptr<const std::atomic<bool>> ended);
  ModbusRtuRetryWorker(ModbusRtuRetryWorker&&) noexcept = default;
  ModbusRtuRetryWorker& operator=(ModbusRtuRetryWorker&&) noexcept;
  ModbusRtuRetryWorker(const ModbusRtuRetryWorker&) = delete;
  ModbusRtuRetryWorker& operator=(const ModbusRtuRetryWorker&) = delete;
  ~ModbusRtuRetryWorker();

  // No thread, or its thread has ended. A worker for which this is false is active.
  bool finished() const;

 private:
  void drop() noexcept;

  std::optional<base::ChannelSender<ModbusRtuStopMessage>> stop_;
  std::thread thread_;
  std::shared_ptr<const std::atomic<bool>> ended_;
};

// Under "Modbus RTU retry": the worker of the last start that reached the port, with that start's port.
struct ModbusRtuRetryState {
  std::optional<std::string> port;
  std::optional<ModbusRtuRetryWorker> worker;
};
using ModbusRtuRetryLock = base::NamedLock<ModbusRtuRetryState>;

// The service's failures. Their texts (the start-up and shutdown lines, the commands' details) are the Modbus command
// family's, written in its table alone.
enum class ModbusRtuServiceErrorKind : std::uint8_t {
  AlreadyRunning,
  WaitingForPort,       // value: the port the worker waits for
  SettingsUnavailable,  // value: the load's text
  SlaveIdOutOfRange,
  RuntimeFailed,      // cause: the system's text
  OpenFailed,         // value: the stored port name; cause: the system's text
  StartCancelled,     //
  RetryWorkerFailed,  // cause: the system's text
  LockPoisoned,       // value: the lock's name
};

struct ModbusRtuServiceError {
  ModbusRtuServiceErrorKind kind = ModbusRtuServiceErrorKind::SettingsUnavailable;
  std::string value;
  std::string cause;

  bool operator==(const ModbusRtuServiceError&) const = default;
};

// Called on the opening thread once the slave's thread runs and before its state is settled: where a test brings a
// stop into an open.
using ModbusRtuOpenSeam = std::function<void()>;

// Opens the port of `settings` on the calling thread and starts a slave serving `controller` on it. A `Running`
// whose thread ended is taken out first; any other state but `Stopped` is `AlreadyRunning`. A slave address outside
// 1 to 247 is refused before anything is opened. A stop that arrives meanwhile cancels the new slave and joins it,
// and the open answers `StartCancelled`. A failing open leaves the state `Stopped` (unless a stop or another open
// changed it meanwhile).
std::expected<void, ModbusRtuServiceError> open_modbus_rtu_server(ModbusRtuServiceLock& server,
                                                                  const ModbusRtuStartSettings& settings,
                                                                  const std::shared_ptr<ControllerState>& controller,
                                                                  const ModbusRtuOpenSeam& seam = {});

// Starts the slave and its worker: refused while the slave is alive or a worker is active; otherwise the finished
// worker is dropped, the settings are loaded and the slave opened. When the open fails only because the port could
// not be opened (`OpenFailed`), the worker is started all the same and the start answers that failure.
std::expected<void, ModbusRtuServiceError> start_modbus_rtu_service(ModbusRtuRetryLock& retry,
                                                                    const std::shared_ptr<ModbusRtuServiceLock>& server,
                                                                    const std::shared_ptr<ControllerState>& controller,
                                                                    const ModbusRtuSettingsLoader& load,
                                                                    const ModbusRtuOpenSeam& seam = {});

// Stops and joins the worker first (so that no retry reopens the slave behind the stop), then the slave: when it
// returns after stopping one, the slave's thread has ended and the port is closed. Succeeds at once while stopped,
// starting (the open then cancels its slave) or stopping.
std::expected<void, ModbusRtuServiceError> stop_modbus_rtu_service(ModbusRtuRetryLock& retry,
                                                                   ModbusRtuServiceLock& server);

std::expected<ModbusRtuServerStatus, ModbusRtuServiceError> modbus_rtu_service_status(ModbusRtuRetryLock& retry,
                                                                                      ModbusRtuServiceLock& server);

// The body of the worker: waits `period` on `stop` (a message or the sender gone ends it), then opens the slave
// with `settings` when it is not alive, discarding the outcome; and again.
void run_modbus_rtu_auto_retry(const ModbusRtuStartSettings& settings,
                               const std::shared_ptr<ModbusRtuServiceLock>& server,
                               const std::shared_ptr<ControllerState>& controller,
                               base::ChannelReceiver<ModbusRtuStopMessage> stop, std::chrono::milliseconds period);

// The start of the line the serve loop writes to standard error when it fails; the error's text follows.
inline constexpr std::string_view kModbusRtuStoppedWithErrorPrefix = "Modbus RTU server stopped with an error: ";
inline constexpr std::string_view kModbusRtuBytesRemainingText = "bytes remaining on stream";
inline constexpr std::string_view kModbusRtuWriteFailedText = "failed to write frame to transport";

}  // namespace kestrane::plc
