#include "plc/modbus_rtu_server.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "base/thread_name.h"
#include "plc/modbus_diagnostics.h"
#include "plc/modbus_request.h"
#include "plc/modbus_rtu_codec.h"

namespace kestrane::plc {

namespace asio = boost::asio;
using boost::system::error_code;
using RtuKind = ModbusRtuServiceErrorKind;

namespace {

constexpr std::string_view kServerLockName = "Modbus RTU server";
constexpr std::string_view kRetryLockName = "Modbus RTU retry";
constexpr std::int64_t kLowestSlaveId = 1;
constexpr std::int64_t kHighestSlaveId = 247;
constexpr std::size_t kRtuReadChunk = 512;

ModbusRtuServiceError rtu_error(RtuKind kind, std::string value = {}, std::string cause = {}) {
  return ModbusRtuServiceError{kind, std::move(value), std::move(cause)};
}

ModbusRtuServiceError rtu_poisoned(std::string_view name) {
  return rtu_error(RtuKind::LockPoisoned, std::string(name));
}

// One line, written at once so that it does not interleave with another thread's.
void write_stopped_line(std::string_view text) {
  std::string line(kModbusRtuStoppedWithErrorPrefix);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// One slave: the runtime and the port on it. Everything after the first read runs on the slave's thread, which
// alone drives the runtime, so the serve loop's state needs no strand. Handlers refer to the run by address: the
// thread holds it until the runtime has no work left.
class ModbusRtuRun {
 public:
  explicit ModbusRtuRun(ModbusServiceContext context) : context_(std::move(context)) {}

  // Takes the open port over. An error is the system's text.
  std::expected<void, std::string> adopt(base::UniqueFd fd) {
    error_code ec;
    (void)port_.assign(fd.get(), ec);
    if (ec) return std::unexpected(ec.message());
    (void)fd.release();
    // An answer is written at once when the line takes it; only a full output queue waits in the runtime.
    (void)port_.non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  // The first read; before the thread starts, so that the runtime has work when it runs.
  void start() { read_more(); }

  // Ends the serve loop from any thread; returns at once.
  void cancel() {
    asio::post(runtime_, [this] { finish(); });
  }

  void run_thread() {
    runtime_.run();
    finish();
    ended_.store(true, std::memory_order_release);
  }
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  void finish() {
    if (finished_) return;
    finished_ = true;
    error_code ignored;
    (void)port_.close(ignored);
  }

  void fail(std::string_view text) {
    if (finished_) return;
    write_stopped_line(text);
    finish();
  }

  void read_more() {
    port_.async_read_some(asio::buffer(chunk_), [this](const error_code& ec, std::size_t n) {
      if (finished_) return;
      // The line hung up. A terminal whose far side has just closed answers EIO until its hang-up
      // completes, and end of stream after that; both mean the same.
      if (ec == asio::error::eof || ec == error_code(EIO, asio::error::get_system_category())) {
        // Bytes that made no frame are the only sign that a request was cut off.
        if (received_.empty()) {
          finish();
        } else {
          fail(kModbusRtuBytesRemainingText);
        }
        return;
      }
      if (ec) {
        fail(ec.message());
        return;
      }
      received_.insert(received_.end(), chunk_.begin(), chunk_.begin() + static_cast<long>(n));
      process();
    });
  }

  // Handles the complete frames received so far, one at a time, then reads on.
  void process() {
    while (!finished_) {
      auto step = decoder_.decode(received_);
      if (!step) {
        fail(kModbusRtuTooManyRetriesText);
        return;
      }
      const ModbusRtuDecodeStep& taken = *step;
      std::optional<std::vector<std::uint8_t>> frame;
      if (taken.frame.has_value()) frame = answer(*taken.frame);
      received_.erase(received_.begin(), received_.begin() + static_cast<long>(taken.consumed));
      if (frame) {
        outgoing_ = std::move(*frame);
        written_ = 0;
        write_more();
        return;
      }
      if (!taken.frame.has_value()) break;
    }
    if (!finished_) read_more();
  }

  // The response frame, or none for a request of another slave address (broadcast 0 included).
  std::optional<std::vector<std::uint8_t>> answer(const ModbusRtuRequestFrame& frame) const {
    if (const auto* request = std::get_if<ModbusRequest>(&frame.request)) {
      auto handled = handle_modbus_request(context_, *request);
      if (!handled) return std::nullopt;
      return encode_modbus_rtu_response(frame.address, request->function, *handled);
    }
    const auto& refusal = std::get<MbapRefusal>(frame.request);
    if (frame.address != context_.unit_id) return std::nullopt;
    return encode_modbus_rtu_response(frame.address, refusal.function, refusal.exception);
  }

  // Writes the answer out in as many pieces as the line takes, then goes back to the received bytes.
  void write_more() {
    while (written_ < outgoing_.size()) {
      error_code ec;
      const std::size_t at_once =
          port_.write_some(asio::buffer(outgoing_.data() + written_, outgoing_.size() - written_), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        port_.async_wait(asio::posix::stream_descriptor::wait_write, [this](const error_code& wait_ec) {
          if (finished_) return;
          if (wait_ec) {
            fail(wait_ec.message());
            return;
          }
          write_more();
        });
        return;
      }
      if (ec) {
        fail(ec.message());
        return;
      }
      if (at_once == 0) {
        fail(kModbusRtuWriteFailedText);
        return;
      }
      written_ += at_once;
    }
    process();
  }

  // Declared first, so that the port on it is gone before it.
  asio::io_context runtime_;
  asio::posix::stream_descriptor port_{runtime_};
  const ModbusServiceContext context_;
  std::atomic<bool> ended_{false};

  // On the slave's thread only (and before it starts).
  bool finished_ = false;
  ModbusRtuRequestDecoder decoder_;
  std::array<std::uint8_t, kRtuReadChunk> chunk_{};
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> outgoing_;
  std::size_t written_ = 0;
};

ModbusRtuServerHandle::ModbusRtuServerHandle(std::shared_ptr<ModbusRtuRun> run, std::thread thread)
    : thread_(std::move(run), std::move(thread)) {}

ModbusRtuServerHandle::ModbusRtuServerHandle(ModbusRtuServerHandle&&) noexcept = default;
ModbusRtuServerHandle& ModbusRtuServerHandle::operator=(ModbusRtuServerHandle&&) noexcept = default;
ModbusRtuServerHandle::~ModbusRtuServerHandle() = default;

void ModbusRtuServerHandle::cancel() const {
  thread_.cancel();
}

bool ModbusRtuServerHandle::ended() const {
  return thread_.ended();
}

void ModbusRtuServerHandle::join() noexcept {
  thread_.join();
}

bool modbus_rtu_slave_alive(const ModbusRtuServiceState& state) {
  const auto* running = std::get_if<ModbusRtuRunning>(&state);
  return running != nullptr && !running->handle.ended();
}

ModbusRtuRetryWorker::ModbusRtuRetryWorker(base::ChannelSender<ModbusRtuStopMessage> stop, std::thread thread,
                                           std::shared_ptr<const std::atomic<bool>> ended)
    : stop_(std::move(stop)), thread_(std::move(thread)), ended_(std::move(ended)) {}

ModbusRtuRetryWorker& ModbusRtuRetryWorker::operator=(ModbusRtuRetryWorker&& other) noexcept {
  if (this != &other) {
    drop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

ModbusRtuRetryWorker::~ModbusRtuRetryWorker() {
  drop();
}

bool ModbusRtuRetryWorker::finished() const {
  return !thread_.joinable() || ended_ == nullptr || ended_->load(std::memory_order_acquire);
}

void ModbusRtuRetryWorker::drop() noexcept {
  if (stop_) {
    ModbusRtuStopMessage message;
    (void)stop_->try_send(message);
  }
  // Never the worker's own thread: the worker does not see its handle.
  if (thread_.joinable()) thread_.join();
  stop_.reset();
}

namespace {

// An open that failed before its slave's thread existed: `Stopped` again unless a stop or an open changed the state.
std::unexpected<ModbusRtuServiceError> fail_open(ModbusRtuServiceLock& server, ModbusRtuServiceError failure) {
  auto guard = server.lock();
  if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
  if (std::holds_alternative<ModbusRtuStarting>(**guard)) **guard = ModbusRtuStopped{};
  return std::unexpected(std::move(failure));
}

// Takes a slave whose thread ended out of `Running`: `Stopping` until it is joined, outside the lock.
std::expected<void, ModbusRtuServiceError> reap_ended_slave(ModbusRtuServiceLock& server) {
  std::optional<ModbusRtuServerHandle> ended;
  {
    auto guard = server.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
    auto* running = std::get_if<ModbusRtuRunning>(&**guard);
    if (running == nullptr || !running->handle.ended()) return {};
    ended.emplace(std::move(running->handle));
    **guard = ModbusRtuStopping{};
  }
  ended->cancel();
  ended->join();
  ended.reset();
  auto guard = server.lock();
  if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
  if (std::holds_alternative<ModbusRtuStopping>(**guard)) **guard = ModbusRtuStopped{};
  return {};
}

}  // namespace

std::expected<void, ModbusRtuServiceError> open_modbus_rtu_server(ModbusRtuServiceLock& server,
                                                                  const ModbusRtuStartSettings& settings,
                                                                  const std::shared_ptr<ControllerState>& controller,
                                                                  const ModbusRtuOpenSeam& seam) {
  if (auto reaped = reap_ended_slave(server); !reaped) return reaped;
  {
    auto guard = server.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
    if (!std::holds_alternative<ModbusRtuStopped>(**guard)) return std::unexpected(rtu_error(RtuKind::AlreadyRunning));
    **guard = ModbusRtuStarting{};
  }

  if (settings.slave_id < kLowestSlaveId || settings.slave_id > kHighestSlaveId)
    return fail_open(server, rtu_error(RtuKind::SlaveIdOutOfRange));

  std::shared_ptr<ModbusRtuRun> run;
  try {
    run = std::make_shared<ModbusRtuRun>(
        ModbusServiceContext{controller, new_modbus_tcp_diagnostics(), static_cast<std::uint8_t>(settings.slave_id)});
  } catch (const std::system_error& e) {
    return fail_open(server, rtu_error(RtuKind::RuntimeFailed, {}, e.code().message()));
  }

  auto port = serial::open_rtu_line(settings.port, settings.line);
  if (!port) return fail_open(server, rtu_error(RtuKind::OpenFailed, settings.port, std::move(port.error())));
  if (auto adopted = run->adopt(std::move(*port)); !adopted)
    return fail_open(server, rtu_error(RtuKind::OpenFailed, settings.port, std::move(adopted.error())));

  run->start();
  std::thread thread;
  try {
    thread = std::thread([run] { run->run_thread(); });
  } catch (const std::system_error& e) {
    run.reset();
    return fail_open(server, rtu_error(RtuKind::RuntimeFailed, {}, e.code().message()));
  }
  ModbusRtuServerHandle handle(std::move(run), std::move(thread));
  if (seam) seam();

  auto guard = server.lock();
  if (!guard) {
    handle.cancel();
    handle.join();
    return std::unexpected(rtu_poisoned(kServerLockName));
  }
  if (auto* starting = std::get_if<ModbusRtuStarting>(&**guard)) {
    if (!starting->stop_requested) {
      **guard = ModbusRtuRunning{std::move(handle)};
      return {};
    }
    **guard = ModbusRtuStopped{};
  }
  guard->unlock();
  handle.cancel();
  handle.join();
  return std::unexpected(rtu_error(RtuKind::StartCancelled));
}

void run_modbus_rtu_auto_retry(const ModbusRtuStartSettings& settings,
                               const std::shared_ptr<ModbusRtuServiceLock>& server,
                               const std::shared_ptr<ControllerState>& controller,
                               base::ChannelReceiver<ModbusRtuStopMessage> stop, std::chrono::milliseconds period) {
  for (;;) {
    std::optional<ModbusRtuStopMessage> message;
    if (stop.receive_for(message, period) != base::TryReceive::Empty) return;
    bool alive = false;
    if (auto guard = server->lock()) alive = modbus_rtu_slave_alive(**guard);
    // A poisoned lock tries all the same: the open then fails with the poison text, which nobody reads.
    if (!alive) (void)open_modbus_rtu_server(*server, settings, controller);
  }
}

std::expected<void, ModbusRtuServiceError> start_modbus_rtu_service(ModbusRtuRetryLock& retry,
                                                                    const std::shared_ptr<ModbusRtuServiceLock>& server,
                                                                    const std::shared_ptr<ControllerState>& controller,
                                                                    const ModbusRtuSettingsLoader& load,
                                                                    const ModbusRtuOpenSeam& seam) {
  {
    auto guard = server->lock();
    if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
    if (modbus_rtu_slave_alive(**guard)) return std::unexpected(rtu_error(RtuKind::AlreadyRunning));
  }
  std::optional<ModbusRtuRetryWorker> finished;
  {
    auto guard = retry.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kRetryLockName));
    ModbusRtuRetryState& state = **guard;
    if (state.worker && !state.worker->finished()) {
      return std::unexpected(
          rtu_error(RtuKind::WaitingForPort, state.port.value_or(std::string(kModbusRtuConfiguredPortText))));
    }
    state.port.reset();
    finished = std::move(state.worker);
    state.worker.reset();
  }
  finished.reset();

  auto settings = load();
  if (!settings) return std::unexpected(rtu_error(RtuKind::SettingsUnavailable, std::move(settings.error())));

  auto opened = open_modbus_rtu_server(*server, *settings, controller, seam);
  if (!opened && opened.error().kind != RtuKind::OpenFailed) return opened;

  auto [sender, receiver] = base::make_bounded_channel<ModbusRtuStopMessage>(1);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread =
        std::thread([retry_settings = *settings, server, controller, receiver = std::move(receiver), ended]() mutable {
          base::set_current_thread_name(kModbusRtuRetryThreadName);
          try {
            run_modbus_rtu_auto_retry(retry_settings, server, controller, std::move(receiver),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(kModbusRtuRetryPeriod));
          } catch (const std::exception&) {
            // A worker that fails abnormally (no memory) ends as a stopped one does; the status then shows none.
            ended->store(true, std::memory_order_release);
            return;
          }
          ended->store(true, std::memory_order_release);
        });
  } catch (const std::system_error& e) {
    return std::unexpected(rtu_error(RtuKind::RetryWorkerFailed, {}, e.code().message()));
  }
  std::optional<ModbusRtuRetryWorker> worker(std::in_place, std::move(sender), std::move(thread), std::move(ended));

  {
    auto guard = retry.lock();
    if (!guard) {
      worker.reset();
      return std::unexpected(rtu_poisoned(kRetryLockName));
    }
    ModbusRtuRetryState& state = **guard;
    // Another start's worker became active meanwhile: it stays, and this one goes.
    if (!state.worker.has_value() || state.worker.value().finished()) {
      state.port = settings->port;
      state.worker.swap(worker);
    }
  }
  // The finished worker this one replaced, or this one: joined once the lock is released.
  worker.reset();
  return opened;
}

std::expected<void, ModbusRtuServiceError> stop_modbus_rtu_service(ModbusRtuRetryLock& retry,
                                                                   ModbusRtuServiceLock& server) {
  std::optional<ModbusRtuRetryWorker> worker;
  {
    auto guard = retry.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kRetryLockName));
    (*guard)->port.reset();
    worker = std::move((*guard)->worker);
    (*guard)->worker.reset();
  }
  worker.reset();

  std::optional<ModbusRtuServerHandle> stopping;
  {
    auto guard = server.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
    ModbusRtuServiceState& state = **guard;
    if (auto* starting = std::get_if<ModbusRtuStarting>(&state)) {
      starting->stop_requested = true;
      return {};
    }
    auto* running = std::get_if<ModbusRtuRunning>(&state);
    if (running == nullptr) return {};
    stopping.emplace(std::move(running->handle));
    state = ModbusRtuStopping{};
  }
  stopping->cancel();
  stopping->join();
  stopping.reset();
  auto guard = server.lock();
  if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
  if (std::holds_alternative<ModbusRtuStopping>(**guard)) **guard = ModbusRtuStopped{};
  return {};
}

std::expected<ModbusRtuServerStatus, ModbusRtuServiceError> modbus_rtu_service_status(ModbusRtuRetryLock& retry,
                                                                                      ModbusRtuServiceLock& server) {
  bool alive = false;
  {
    auto guard = server.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kServerLockName));
    alive = modbus_rtu_slave_alive(**guard);
  }
  bool active = false;
  std::optional<std::string> port;
  {
    auto guard = retry.lock();
    if (!guard) return std::unexpected(rtu_poisoned(kRetryLockName));
    const ModbusRtuRetryState& state = **guard;
    active = state.worker.has_value() && !state.worker.value().finished();
    port = state.port;
  }
  ModbusRtuServerStatus status{.running = alive, .auto_retrying = active && !alive};
  if (status.auto_retrying) status.waiting_for_port = std::move(port);
  return status;
}

}  // namespace kestrane::plc
