#include "open_protocol/server.h"

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/thread_name.h"
#include "settings/open_protocol_settings.h"

namespace kestrane::open_protocol {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = OpenProtocolServiceErrorKind;

namespace {

// How long the accept loop rests after the system ran out of descriptors or memory before it accepts again.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// The worker threads on which a server's forwarded commands run; the controller's gate admits one at a time.
constexpr std::size_t kCommandWorkers = 2;

std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(port);
  return address.to_string() + ":" + std::to_string(port);
}

// Errors after which the next accept may well succeed: the system is short of descriptors or memory (rest a
// moment first), or one pending connection failed before it was taken (accept(2) lists these as the network's
// errors, to be treated as a retry).
bool resource_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

bool connection_error(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void OpenProtocolServerShared::record_error(std::string text) {
  auto held = last_error.lock();
  if (held) **held = std::move(text);
}

void OpenProtocolCancellation::on_cancel(std::function<void()> action) {
  if (cancelled_) {
    action();
    return;
  }
  actions_.push_back(std::move(action));
}

std::shared_ptr<OpenProtocolCancellation> OpenProtocolCancellation::child() {
  auto token = std::make_shared<OpenProtocolCancellation>();
  on_cancel([weak = std::weak_ptr<OpenProtocolCancellation>(token)] {
    if (auto child = weak.lock()) child->cancel();
  });
  return token;
}

void OpenProtocolCancellation::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  auto actions = std::move(actions_);
  actions_.clear();
  for (auto& action : actions) action();
}

// The free places of one server: a session's permit gives its place back when the session lets it go. Counted
// atomically, as the last permits may be dropped by the loop's destruction on the stopping thread.
class OpenProtocolClientPermit {
 public:
  explicit OpenProtocolClientPermit(std::shared_ptr<std::atomic<std::int64_t>> free) : free_(std::move(free)) {}
  OpenProtocolClientPermit(const OpenProtocolClientPermit&) = delete;
  OpenProtocolClientPermit& operator=(const OpenProtocolClientPermit&) = delete;
  ~OpenProtocolClientPermit() { free_->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> free_;
};

namespace {

// The accept loop of one server, on its event loop.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(tcp::acceptor acceptor, std::int64_t max_clients, std::chrono::seconds idle,
             std::shared_ptr<OpenProtocolCancellation> cancellation, std::shared_ptr<OpenProtocolServerShared> shared,
             std::shared_ptr<const OpenProtocolController> controller, OpenProtocolSessionEntry entry)
      : acceptor_(std::move(acceptor)),
        pause_(acceptor_.get_executor()),
        free_(std::make_shared<std::atomic<std::int64_t>>(max_clients)),
        idle_(idle),
        cancellation_(std::move(cancellation)),
        shared_(std::move(shared)),
        controller_(std::move(controller)),
        entry_(std::move(entry)) {}

  void start() {
    cancellation_->on_cancel([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
    next();
  }

 private:
  void close() {
    boost::system::error_code ignored;  // closing on the way out: nothing is left to do with a failure
    (void)acceptor_.close(ignored);
    pause_.cancel();
    // The session entry and the controller go with the loop, so that nothing of the state stays behind it.
    controller_.reset();
    entry_ = nullptr;
  }

  void next() {
    acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
      self->accepted(ec, std::move(socket));
    });
  }

  void accepted(boost::system::error_code ec, tcp::socket socket) {
    if (cancellation_->cancelled() || !acceptor_.is_open()) return;
    if (ec) {
      shared_->record_error("Open Protocol accept failed: " + ec.message());
      if (resource_error(ec)) {
        pause_.expires_after(kAcceptPause);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
          if (!wait_ec && !self->cancellation_->cancelled()) self->next();
        });
        return;
      }
      if (connection_error(ec)) {
        next();
        return;
      }
      // Anything else means the listener itself is broken: the server ends, its sessions with it.
      cancellation_->cancel();
      return;
    }
    std::int64_t free = free_->load();
    while (free > 0 && !free_->compare_exchange_weak(free, free - 1)) {
    }
    if (free <= 0) {
      boost::system::error_code ignored;  // a client beyond the limit gets nothing, not even an error
      (void)socket.close(ignored);
      next();
      return;
    }
    auto permit = std::make_shared<OpenProtocolClientPermit>(free_);
    if (!entry_) {
      // No way to serve it in this state: closed as one beyond the limit.
      boost::system::error_code ignored;
      (void)socket.close(ignored);
      next();
      return;
    }
    boost::system::error_code peer_ec;
    const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) {
      // Gone before it was served: nothing to run; the permit goes back at once.
      next();
      return;
    }
    entry_(OpenProtocolSessionStart{
        .socket = std::move(socket),
        .peer = peer,
        .idle_timeout = idle_,
        .cancellation = cancellation_->child(),
        .permit = std::move(permit),
        .shared = shared_,
        .controller = controller_,
    });
    next();
  }

  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<std::atomic<std::int64_t>> free_;
  std::chrono::seconds idle_;
  std::shared_ptr<OpenProtocolCancellation> cancellation_;
  std::shared_ptr<OpenProtocolServerShared> shared_;
  std::shared_ptr<const OpenProtocolController> controller_;
  OpenProtocolSessionEntry entry_;
};

}  // namespace

class OpenProtocolServerHandle {
 public:
  OpenProtocolServerHandle() = default;
  OpenProtocolServerHandle(const OpenProtocolServerHandle&) = delete;
  OpenProtocolServerHandle& operator=(const OpenProtocolServerHandle&) = delete;
  ~OpenProtocolServerHandle() { shut_down(); }

  // Cancels the server and waits for its thread, then for the commands still running on its workers.
  void shut_down() {
    if (thread.joinable()) {
      asio::post(*loop, [cancellation = cancellation] { cancellation->cancel(); });
      thread.join();
    }
    if (workers) workers->join();
  }

  std::unique_ptr<asio::io_context> loop;
  std::unique_ptr<asio::thread_pool> workers;
  std::shared_ptr<OpenProtocolCancellation> cancellation = std::make_shared<OpenProtocolCancellation>();
  std::shared_ptr<OpenProtocolServerShared> shared;
  std::thread thread;
};

namespace {

// The body of the thread "open-protocol-server": runs the loop until the accept loop and every session have ended.
// A handler that throws is a session that ended abnormally; the loop then goes on with the others.
void run_server_thread(asio::io_context& loop, OpenProtocolCancellation& cancellation,
                       OpenProtocolServerShared& shared) {
  base::set_current_thread_name("open-protocol-server");
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& failure) {
      const char* prefix =
          cancellation.cancelled() ? "Open Protocol client shutdown failed: " : "Open Protocol client task failed: ";
      shared.record_error(prefix + std::string(failure.what()));
    } catch (...) {
      const char* prefix =
          cancellation.cancelled() ? "Open Protocol client shutdown failed: " : "Open Protocol client task failed: ";
      shared.record_error(prefix + std::string("unknown failure"));
    }
  }
  shared.running.store(false);
}

struct CheckedSettings {
  asio::ip::address address;
  std::uint16_t port = 0;
  std::int64_t max_clients = 0;
  std::chrono::seconds idle{0};
};

std::expected<CheckedSettings, OpenProtocolServiceError> check_settings(const settings::OpenProtocolSettings& s) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(s.bind_ip, ec);
  if (ec) return std::unexpected(OpenProtocolServiceError(Kind::BindIpInvalid));
  if (s.port < 0 || s.port > 65535) return std::unexpected(OpenProtocolServiceError(Kind::PortOutOfRange));
  if (s.max_clients < 0) return std::unexpected(OpenProtocolServiceError(Kind::MaxClientsNegative));
  if (s.idle_timeout_secs < 0) return std::unexpected(OpenProtocolServiceError(Kind::IdleTimeoutNegative));
  if (s.max_clients < 1 || s.max_clients > kOpenProtocolMaxClientsLimit) {
    return std::unexpected(
        OpenProtocolServiceError(Kind::MaxClientsOutOfRange, std::to_string(kOpenProtocolMaxClientsLimit)));
  }
  if (s.idle_timeout_secs == 0) return std::unexpected(OpenProtocolServiceError(Kind::IdleTimeoutZero));
  return CheckedSettings{address, static_cast<std::uint16_t>(s.port), s.max_clients,
                         std::chrono::seconds(s.idle_timeout_secs)};
}

// Start steps 2 to 8: a server on its own thread, not yet registered.
std::expected<std::shared_ptr<OpenProtocolServerHandle>, OpenProtocolServiceError> build_server(
    const OpenProtocolServerParts& parts) {
  auto stored = settings::load_open_protocol_settings(parts.database);
  if (!stored) {
    return std::unexpected(
        OpenProtocolServiceError(Kind::SettingsUnavailable, settings::load_failure_text(stored.error())));
  }
  auto checked = check_settings(*stored);
  if (!checked) return std::unexpected(std::move(checked.error()));

  auto handle = std::make_shared<OpenProtocolServerHandle>();
  try {
    handle->loop = std::make_unique<asio::io_context>(1);
  } catch (const std::system_error& failure) {
    return std::unexpected(OpenProtocolServiceError(Kind::RuntimeFailed, {}, failure.code().message()));
  }

  const std::string wanted = endpoint_text(checked->address, checked->port);
  tcp::acceptor acceptor(*handle->loop);
  const tcp::endpoint endpoint(checked->address, checked->port);
  boost::system::error_code ec;
  // Each step reports through `ec`, which is checked before the next. SO_REUSEADDR lets a restart bind over
  // connections of the last server still in TIME_WAIT; Linux never lets it bind over a live listener.
  (void)acceptor.open(endpoint.protocol(), ec);
  if (!ec) (void)acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) (void)acceptor.bind(endpoint, ec);
  if (!ec) (void)acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(OpenProtocolServiceError(Kind::BindFailed, wanted, ec.message()));

  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(OpenProtocolServiceError(Kind::ListenerAddressFailed, {}, ec.message()));

  handle->shared = std::make_shared<OpenProtocolServerShared>();
  handle->shared->bind_address = endpoint_text(local.address(), local.port());
  try {
    handle->workers = std::make_unique<asio::thread_pool>(kCommandWorkers);
  } catch (const std::system_error& failure) {
    handle->shared->running.store(false);
    return std::unexpected(OpenProtocolServiceError(Kind::ThreadFailed, {}, failure.code().message()));
  }
  auto controller =
      std::make_shared<const OpenProtocolController>(parts.owners, handle->workers->get_executor());
  auto loop = std::make_shared<AcceptLoop>(std::move(acceptor), checked->max_clients, checked->idle,
                                           handle->cancellation, handle->shared, std::move(controller), parts.session);
  asio::post(*handle->loop, [loop] { loop->start(); });
  try {
    handle->thread = std::thread(
        [raw = handle.get()] { run_server_thread(*raw->loop, *raw->cancellation, *raw->shared); });
  } catch (const std::system_error& failure) {
    handle->shared->running.store(false);
    return std::unexpected(OpenProtocolServiceError(Kind::ThreadFailed, {}, failure.code().message()));
  }
  return handle;
}

OpenProtocolServiceError poisoned_slot() {
  return OpenProtocolServiceError(Kind::LockPoisoned, std::string(kOpenProtocolServerLockName));
}

}  // namespace

std::expected<void, OpenProtocolServiceError> start_open_protocol_service(OpenProtocolServerSlotLock& slot,
                                                                          const OpenProtocolServerParts& parts) {
  {
    auto held = slot.lock();
    if (!held) return std::unexpected(poisoned_slot());
    if (!std::holds_alternative<OpenProtocolServerStopped>((*held)->state)) {
      return std::unexpected(OpenProtocolServiceError(Kind::AlreadyRunning));
    }
    (*held)->state = OpenProtocolServerStarting{};
  }
  auto built = build_server(parts);
  if (!built) {
    auto held = slot.lock();
    if (!held) return std::unexpected(poisoned_slot());
    if (std::holds_alternative<OpenProtocolServerStarting>((*held)->state)) {
      (*held)->state = OpenProtocolServerStopped{};
    }
    return std::unexpected(std::move(built.error()));
  }
  if (parts.before_register) parts.before_register();
  std::shared_ptr<OpenProtocolServerHandle> handle = std::move(*built);
  {
    auto held = slot.lock();
    if (held) {
      auto* starting = std::get_if<OpenProtocolServerStarting>(&(*held)->state);
      if (starting != nullptr && !starting->stop_requested) {
        (*held)->state = OpenProtocolServerRunning{std::move(handle)};
        return {};
      }
      (*held)->state = OpenProtocolServerStopped{};
    }
  }
  // Cancelled (or the lock was poisoned): the new server is shut down with no lock held.
  const bool poisoned = slot.poisoned();
  handle->shut_down();
  if (poisoned) return std::unexpected(poisoned_slot());
  return std::unexpected(OpenProtocolServiceError(Kind::StartCancelled));
}

std::expected<void, OpenProtocolServiceError> stop_open_protocol_service(OpenProtocolServerSlotLock& slot) {
  std::shared_ptr<OpenProtocolServerHandle> handle;
  {
    auto held = slot.lock();
    if (!held) return std::unexpected(poisoned_slot());
    auto& state = (*held)->state;
    if (auto* starting = std::get_if<OpenProtocolServerStarting>(&state)) {
      starting->stop_requested = true;
      return {};
    }
    auto* running = std::get_if<OpenProtocolServerRunning>(&state);
    if (running == nullptr) return {};  // Stopped, or another stop under way
    handle = std::move(running->handle);
    state = OpenProtocolServerStopping{};
  }
  handle->shut_down();
  handle.reset();
  auto held = slot.lock();
  if (!held) return std::unexpected(poisoned_slot());
  if (std::holds_alternative<OpenProtocolServerStopping>((*held)->state)) (*held)->state = OpenProtocolServerStopped{};
  return {};
}

std::expected<OpenProtocolServerStatus, OpenProtocolServiceError> open_protocol_service_status(
    OpenProtocolServerSlotLock& slot) {
  auto held = slot.lock();
  if (!held) return std::unexpected(poisoned_slot());
  const auto* running = std::get_if<OpenProtocolServerRunning>(&(*held)->state);
  if (running == nullptr) return OpenProtocolServerStatus{};
  const OpenProtocolServerShared& shared = *running->handle->shared;
  OpenProtocolServerStatus status;
  status.running = shared.running.load();
  status.current_clients = static_cast<std::int64_t>(shared.current_clients.load());
  status.bind_address = shared.bind_address;
  auto& last_error = const_cast<OpenProtocolServerShared&>(shared).last_error;
  if (auto error = last_error.lock()) {
    status.last_error = **error;
  } else {
    status.last_error = std::move(error.error());
  }
  return status;
}

std::shared_ptr<OpenProtocolServerShared> open_protocol_server_shared(OpenProtocolServerSlotLock& slot) {
  auto held = slot.lock();
  if (!held) return nullptr;
  const auto* running = std::get_if<OpenProtocolServerRunning>(&(*held)->state);
  return running != nullptr ? running->handle->shared : nullptr;
}

std::expected<OpenProtocolServerStatus, OpenProtocolServiceError> SlotOpenProtocolService::status() {
  return open_protocol_service_status(slot_);
}

std::expected<void, OpenProtocolServiceError> SlotOpenProtocolService::stop() {
  return stop_open_protocol_service(slot_);
}

std::expected<void, OpenProtocolServiceError> SlotOpenProtocolService::start() {
  return start_open_protocol_service(slot_, parts_());
}

}  // namespace kestrane::open_protocol
