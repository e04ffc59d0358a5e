#include "plc/modbus_tcp_server.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/ipv4_socket_address.h"
#include "plc/mbap_codec.h"
#include "plc/modbus_request.h"

namespace kestrane::plc {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using Kind = ModbusTcpServiceErrorKind;

namespace {

using namespace std::chrono_literals;

// How long the accept loop rests after a failure that a moment can cure (no descriptor or buffer free, a peer that
// left before it was accepted): a burst of clients of the other servers must not take the PLC link down.
constexpr auto kAcceptPause = 50ms;
// An idle time beyond this would overflow the clock's arithmetic; no setting the page saves comes near it.
constexpr std::int64_t kLongestIdleSeconds = std::int64_t{100} * 365 * 24 * 3600;
// Room for a read of several frames behind the largest frame kept.
constexpr std::size_t kReceiveBuffer = 1024;

// The logical processors this process may run on. `hardware_concurrency` counts every processor on line, also those
// outside the process's affinity mask; threads beyond the mask only take turns on its processors and hand every
// completion from one to another.
unsigned usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

constexpr std::string_view kServiceLockName = "Modbus TCP server";
constexpr std::string_view kDiagnosticsLockName = "Modbus TCP diagnostics";

bool transient_accept_failure(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted;
}

std::string peer_text(const tcp::endpoint& peer) {
  const asio::ip::address address = peer.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer.port());
  return fmt::format("{}:{}", address.to_string(), peer.port());
}

ModbusTcpServiceError error(Kind kind, std::string value = {}, std::string cause = {}) {
  return ModbusTcpServiceError{kind, std::move(value), std::move(cause)};
}

ModbusTcpServiceError poisoned(std::string_view name) {
  return error(Kind::LockPoisoned, std::string(name));
}

// A connection's socket and idle timer name their strand's type. With the type-erased executor of `tcp::socket`,
// every read would copy the strand into a new erased executor twice (for the work it tracks and for its
// completion), and a strand is too large for the erased executor's own room: two allocations per request.
using ConnectionExecutor = asio::strand<asio::io_context::executor_type>;
using ConnectionSocket = asio::basic_stream_socket<tcp, ConnectionExecutor>;
using ConnectionTimer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, ConnectionExecutor>;

}  // namespace

class ModbusTcpConnection;

// One run: the runtime and everything that lives on it. The accept loop's state lives on `strand`; each connection
// has a strand of its own. Handlers refer to the run by address: the run's thread holds it until the runtime has
// no work left, which is after the last handler of the run has finished.
class ModbusTcpRun {
 public:
  ModbusTcpRun(std::size_t limit, Clock::duration idle, ModbusServiceContext context)
      : limit_(limit), idle_(idle), context_(std::move(context)), worker_limit_(usable_processors() - 1) {}

  asio::io_context& runtime() { return runtime_; }
  tcp::acceptor& acceptor() { return acceptor_; }
  Clock::duration idle() const { return idle_; }
  const ModbusServiceContext& context() const { return context_; }
  bool connections_cancelled() const { return connections_cancelled_.load(std::memory_order_acquire); }
  void connection_closed() { connections_.fetch_sub(1, std::memory_order_acq_rel); }

  // The accept loop's next wait; called once before the run's thread starts, then from its own handlers.
  void accept_next();
  // Ends the accept loop from any thread; returns at once.
  void cancel() {
    asio::post(strand_, [this] { end_accept_loop(); });
  }

  // The body of the run's thread: the runtime driven to its end here and on the workers.
  void run_thread();
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  void close_listener() {
    error_code ignored;
    (void)acceptor_.close(ignored);
  }

 private:
  void admit(ConnectionSocket socket);
  void end_accept_loop();
  void add_worker_for(std::size_t served);

  // Declared first, so that every I/O object on it is gone before it.
  asio::io_context runtime_;
  asio::strand<asio::io_context::executor_type> strand_{asio::make_strand(runtime_)};
  tcp::acceptor acceptor_{strand_};
  asio::steady_timer accept_pause_{strand_};

  const std::size_t limit_;
  const Clock::duration idle_;
  const ModbusServiceContext context_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> connections_cancelled_{false};
  std::atomic<bool> ended_{false};

  // On `strand_` only, then on the run's thread once the runtime has stopped.
  bool accept_ended_ = false;
  std::vector<std::weak_ptr<ModbusTcpConnection>> admitted_;
  std::vector<std::thread> workers_;
  std::size_t worker_limit_;
};

// One admitted client, served on a strand of its own: one request at a time, each answered before the next is read.
// Every ending is silent; the connection counter goes down once its socket is closed.
class ModbusTcpConnection : public std::enable_shared_from_this<ModbusTcpConnection> {
 public:
  ModbusTcpConnection(ModbusTcpRun& run, ConnectionSocket socket)
      : run_(run),
        socket_(std::move(socket)),
        idle_timer_(socket_.get_executor()),
        deadline_(Clock::now() + run.idle()) {
    outgoing_.reserve(kMbapHeaderSize + kMbapMaxLength);
  }
  ModbusTcpConnection(const ModbusTcpConnection&) = delete;
  ModbusTcpConnection& operator=(const ModbusTcpConnection&) = delete;
  ~ModbusTcpConnection() {
    error_code ignored;
    (void)socket_.close(ignored);
    run_.connection_closed();
  }

  auto executor() { return socket_.get_executor(); }

  void start() {
    if (run_.connections_cancelled()) {
      end();
      return;
    }
    // The write attempts below must not block the runtime's thread when the socket's buffer is full.
    error_code mode_ec;
    (void)socket_.non_blocking(true, mode_ec);
    if (mode_ec) {
      end();
      return;
    }
    watch_idle();
    process();
  }

  // Ends the connection; on its strand only.
  void end() {
    if (ended_) return;
    ended_ = true;
    error_code ignored;
    (void)socket_.close(ignored);
    idle_timer_.cancel();
  }

 private:
  bool idle_elapsed() const { return Clock::now() >= deadline_; }

  // One timer per connection: it wakes at the deadline it was set to and, when reads have moved the deadline since,
  // sleeps on to the new one.
  void watch_idle() {
    idle_timer_.expires_at(deadline_);
    idle_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec || self->ended_) return;
      if (self->idle_elapsed()) {
        self->end();
        return;
      }
      self->watch_idle();
    });
  }

  void read_more() {
    if (ended_) return;
    if (idle_elapsed()) {
      end();
      return;
    }
    // A frame that does not fit behind the bytes kept moves to the front first; the buffer holds the largest.
    if (kept_ == received_) {
      kept_ = received_ = 0;
    } else if (buffer_.size() - received_ < kMbapHeaderSize + kMbapMaxLength) {
      std::copy(buffer_.begin() + static_cast<long>(kept_), buffer_.begin() + static_cast<long>(received_),
                buffer_.begin());
      received_ -= kept_;
      kept_ = 0;
    }
    socket_.async_read_some(asio::buffer(buffer_.data() + received_, buffer_.size() - received_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              if (ec || self->ended_) {
                                self->end();
                                return;
                              }
                              self->deadline_ = Clock::now() + self->run_.idle();
                              self->received_ += n;
                              self->process();
                            });
  }

  // Handles the complete frames received so far, one at a time, then reads on.
  void process() {
    while (!ended_) {
      const std::span<const std::uint8_t> pending(buffer_.data() + kept_, received_ - kept_);
      if (pending.size() < kMbapHeaderSize) break;
      const auto header = decode_mbap_header(pending.first<kMbapHeaderSize>());
      if (!header) {
        end();
        return;
      }
      const std::size_t frame_size = kMbapHeaderSize + header->pdu_size();
      if (pending.size() < frame_size) break;
      const auto pdu = pending.subspan(kMbapHeaderSize, header->pdu_size());
      auto decoded = decode_modbus_pdu(header->unit_id, pdu);
      if (!decoded) {
        end();
        return;
      }
      // The answer is framed straight into the connection's own buffer, which holds the largest frame.
      bool answered = false;
      if (const auto* refusal = std::get_if<MbapRefusal>(&*decoded)) {
        encode_mbap_response(*header, refusal->function, refusal->exception, outgoing_);
        answered = true;
      } else {
        const auto& request = std::get<ModbusRequest>(*decoded);
        if (auto answer = handle_modbus_request(run_.context(), request)) {
          encode_mbap_response(*header, request.function, *answer, outgoing_);
          answered = true;
        }
      }
      kept_ += frame_size;
      if (answered) {
        written_ = 0;
        write_more();
        return;
      }
    }
    read_more();
  }

  // Writes the answer out in as many pieces as the socket takes, the deadline compared before each (and once more
  // with nothing left), then goes back to the received bytes.
  void write_more() {
    if (ended_) return;
    if (idle_elapsed()) {
      end();
      return;
    }
    if (written_ == outgoing_.size()) {
      process();
      return;
    }
    // An answer almost always fits the socket's buffer at once. Written here, it goes on with the next request on
    // this thread; an asynchronous write would complete through the runtime's queue and wake another of its threads
    // for every answer. Going on here nests at most the frames of one read's chunk.
    error_code write_ec;
    const std::size_t at_once =
        socket_.write_some(asio::buffer(outgoing_.data() + written_, outgoing_.size() - written_), write_ec);
    if (!write_ec && at_once > 0) {
      written_ += at_once;
      write_more();
      return;
    }
    if (write_ec && write_ec != asio::error::would_block && write_ec != asio::error::try_again) {
      end();
      return;
    }
    socket_.async_write_some(asio::buffer(outgoing_.data() + written_, outgoing_.size() - written_),
                             [self = shared_from_this()](const error_code& ec, std::size_t n) {
                               if (ec || n == 0 || self->ended_) {
                                 self->end();
                                 return;
                               }
                               self->written_ += n;
                               self->write_more();
                             });
  }

  ModbusTcpRun& run_;
  ConnectionSocket socket_;
  ConnectionTimer idle_timer_;
  Clock::time_point deadline_;
  bool ended_ = false;
  // The bytes received and not yet handled are buffer_[kept_, received_).
  std::array<std::uint8_t, kReceiveBuffer> buffer_{};
  std::size_t kept_ = 0;
  std::size_t received_ = 0;
  std::vector<std::uint8_t> outgoing_;
  std::size_t written_ = 0;
};

void ModbusTcpRun::accept_next() {
  acceptor_.async_accept(asio::make_strand(runtime_), [this](const error_code& ec, ConnectionSocket socket) {
    if (accept_ended_) return;
    if (ec) {
      if (transient_accept_failure(ec)) {
        accept_pause_.expires_after(kAcceptPause);
        accept_pause_.async_wait([this](const error_code& wait_ec) {
          if (!wait_ec && !accept_ended_) accept_next();
        });
        return;
      }
      end_accept_loop();
      return;
    }
    admit(std::move(socket));
    accept_next();
  });
}

void ModbusTcpRun::admit(ConnectionSocket socket) {
  const std::size_t before = connections_.fetch_add(1, std::memory_order_acq_rel);
  if (before >= limit_) {
    connections_.fetch_sub(1, std::memory_order_acq_rel);
    error_code ignored;
    (void)socket.close(ignored);
    return;
  }
  add_worker_for(before + 1);
  error_code peer_ec;
  const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
  if (!peer_ec) {
    std::string text = peer_text(peer);
    if (auto diagnostics = context_.diagnostics->lock()) (*diagnostics)->last_client = std::move(text);
  }
  auto connection = std::make_shared<ModbusTcpConnection>(*this, std::move(socket));
  std::erase_if(admitted_, [](const std::weak_ptr<ModbusTcpConnection>& c) { return c.expired(); });
  admitted_.push_back(connection);
  asio::post(connection->executor(), [connection] { connection->start(); });
}

void ModbusTcpRun::end_accept_loop() {
  if (accept_ended_) return;
  accept_ended_ = true;
  close_listener();
  accept_pause_.cancel();
  connections_cancelled_.store(true, std::memory_order_release);
  for (const auto& weak : admitted_) {
    if (auto connection = weak.lock()) asio::post(connection->executor(), [connection] { connection->end(); });
  }
  admitted_.clear();
}

// A second thread on the runtime pays for itself only when there is a second connection to serve: with one
// client, each read's completion would wake the idle thread to wait for the next event (a futex wake and a
// context switch for every request), which a lone thread does not need. So the workers come with the
// connections, one for each connection served at once beyond the first, up to one per usable processor; a worker
// stays until the run ends.
void ModbusTcpRun::add_worker_for(std::size_t served) {
  if (workers_.size() >= worker_limit_ || workers_.size() + 1 >= served) return;
  try {
    workers_.emplace_back([this] { runtime_.run(); });
  } catch (const std::exception&) {
    // No thread now (no memory or no thread left): fewer workers serve too, and no admission tries again.
    worker_limit_ = workers_.size();
  }
}

void ModbusTcpRun::run_thread() {
  runtime_.run();
  // The runtime ran out of work: no handler runs any more, so the workers are ending and nothing adds one.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  close_listener();
  ended_.store(true, std::memory_order_release);
}

ModbusTcpServerHandle::ModbusTcpServerHandle(std::shared_ptr<ModbusTcpRun> run,
                                             std::shared_ptr<ModbusTcpDiagnosticsLock> diagnostics, std::thread thread)
    : diagnostics_(std::move(diagnostics)), thread_(std::move(run), std::move(thread)) {}

ModbusTcpServerHandle::ModbusTcpServerHandle(ModbusTcpServerHandle&&) noexcept = default;
ModbusTcpServerHandle& ModbusTcpServerHandle::operator=(ModbusTcpServerHandle&&) noexcept = default;
ModbusTcpServerHandle::~ModbusTcpServerHandle() = default;

void ModbusTcpServerHandle::cancel() const {
  thread_.cancel();
}

bool ModbusTcpServerHandle::ended() const {
  return thread_.ended();
}

void ModbusTcpServerHandle::join() noexcept {
  thread_.join();
}

namespace {

// Takes a run whose thread ended by itself out of `Running`: the thread to join once the lock is released.
std::optional<ModbusTcpServerHandle> take_ended_run(ModbusTcpServiceState& state) {
  auto* running = std::get_if<ModbusTcpRunning>(&state);
  if (running == nullptr || !running->handle.ended()) return std::nullopt;
  std::optional<ModbusTcpServerHandle> ended(std::move(running->handle));
  state = ModbusTcpStopped{};
  return ended;
}

// A start that failed before its run's thread existed: `Stopped` again unless a stop or start changed the state.
std::unexpected<ModbusTcpServiceError> fail_start(ModbusTcpServiceLock& service, ModbusTcpServiceError failure) {
  auto guard = service.lock();
  if (!guard) return std::unexpected(poisoned(kServiceLockName));
  if (std::holds_alternative<ModbusTcpStarting>(**guard)) **guard = ModbusTcpStopped{};
  return std::unexpected(std::move(failure));
}

}  // namespace

std::expected<void, ModbusTcpServiceError> start_modbus_tcp_service(ModbusTcpServiceLock& service,
                                                                    const std::shared_ptr<ControllerState>& controller,
                                                                    const ModbusTcpSettingsLoader& load) {
  std::optional<ModbusTcpServerHandle> ended;
  {
    auto guard = service.lock();
    if (!guard) return std::unexpected(poisoned(kServiceLockName));
    ended = take_ended_run(**guard);
    if (!std::holds_alternative<ModbusTcpStopped>(**guard)) return std::unexpected(error(Kind::AlreadyRunning));
    **guard = ModbusTcpStarting{};
  }
  if (ended) ended->join();
  ended.reset();

  auto settings = load();
  if (!settings) return fail_start(service, error(Kind::SettingsUnavailable, std::move(settings.error())));
  if (static_cast<std::uint64_t>(settings->unit_id) > 255) return fail_start(service, error(Kind::UnitIdOutOfRange));
  auto address = core::parse_ipv4_socket_address(fmt::format("{}:{}", settings->bind_ip, settings->port));
  if (!address) return fail_start(service, error(Kind::BindAddressInvalid, std::move(address.error())));
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(1, settings->max_clients));
  const std::chrono::seconds idle(std::clamp<std::int64_t>(settings->idle_disconnect_secs, 1, kLongestIdleSeconds));

  auto diagnostics = new_modbus_tcp_diagnostics();
  std::shared_ptr<ModbusTcpRun> run;
  try {
    run = std::make_shared<ModbusTcpRun>(
        limit, idle, ModbusServiceContext{controller, diagnostics, static_cast<std::uint8_t>(settings->unit_id)});
  } catch (const std::system_error& e) {
    return fail_start(service, error(Kind::RuntimeFailed, {}, e.code().message()));
  }

  const tcp::endpoint endpoint(asio::ip::address_v4(address->octets), address->port);
  error_code ec;
  tcp::acceptor& acceptor = run->acceptor();
  (void)acceptor.open(endpoint.protocol(), ec);
  if (!ec) (void)acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) (void)acceptor.bind(endpoint, ec);
  if (!ec) (void)acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    run->close_listener();
    return fail_start(service, error(Kind::BindFailed, core::format_ipv4_socket_address(*address), ec.message()));
  }

  run->accept_next();
  std::thread thread;
  try {
    thread = std::thread([run] { run->run_thread(); });
  } catch (const std::system_error& e) {
    run->close_listener();
    run.reset();
    return fail_start(service, error(Kind::ThreadFailed, {}, e.code().message()));
  }
  ModbusTcpServerHandle handle(run, std::move(diagnostics), std::move(thread));

  auto guard = service.lock();
  if (!guard) {
    handle.cancel();
    handle.join();
    return std::unexpected(poisoned(kServiceLockName));
  }
  if (auto* starting = std::get_if<ModbusTcpStarting>(&**guard)) {
    if (!starting->stop_requested) {
      **guard = ModbusTcpRunning{std::move(handle)};
      return {};
    }
    **guard = ModbusTcpStopped{};
  }
  guard->unlock();
  handle.cancel();
  handle.join();
  return std::unexpected(error(Kind::StartCancelled));
}

std::expected<void, ModbusTcpServiceError> stop_modbus_tcp_service(ModbusTcpServiceLock& service) {
  std::optional<ModbusTcpServerHandle> stopping;
  {
    auto guard = service.lock();
    if (!guard) return std::unexpected(poisoned(kServiceLockName));
    ModbusTcpServiceState& state = **guard;
    if (auto* starting = std::get_if<ModbusTcpStarting>(&state)) {
      starting->stop_requested = true;
      return {};
    }
    auto* running = std::get_if<ModbusTcpRunning>(&state);
    if (running == nullptr) return {};
    stopping.emplace(std::move(running->handle));
    state = ModbusTcpStopping{};
  }
  stopping->cancel();
  stopping->join();
  stopping.reset();
  auto guard = service.lock();
  if (!guard) return std::unexpected(poisoned(kServiceLockName));
  if (std::holds_alternative<ModbusTcpStopping>(**guard)) **guard = ModbusTcpStopped{};
  return {};
}

std::expected<ModbusTcpServerStatus, ModbusTcpServiceError> modbus_tcp_service_status(ModbusTcpServiceLock& service) {
  std::optional<ModbusTcpServerHandle> ended;
  ModbusTcpServerStatus status;
  {
    auto guard = service.lock();
    if (!guard) return std::unexpected(poisoned(kServiceLockName));
    ended = take_ended_run(**guard);
    if (auto* running = std::get_if<ModbusTcpRunning>(&**guard)) {
      auto diagnostics = running->handle.diagnostics()->lock();
      if (!diagnostics) return std::unexpected(poisoned(kDiagnosticsLockName));
      status.running = true;
      status.diagnostics = **diagnostics;
    }
  }
  if (ended) ended->join();
  return status;
}

}  // namespace kestrane::plc
