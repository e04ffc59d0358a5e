#include "open_protocol/server.h"

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/thread_name.h"
#include "core/accept_error.h"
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

}  // namespace

// Named, not anonymous: the server's handle holds the accept loop.
namespace server_internal {

// The free places of one server; a session's end gives its place back.
class ClientPermits {
 public:
  explicit ClientPermits(std::int64_t max_clients) : free_(max_clients) {}
  bool try_take() {
    if (free_ <= 0) return false;
    --free_;
    return true;
  }
  void give_back() { ++free_; }

 private:
  std::int64_t free_;  // touched only on the server's loop
};

// The accept loop of one server, on its event loop.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(tcp::acceptor acceptor, std::int64_t max_clients, std::chrono::seconds idle,
             std::shared_ptr<OpenProtocolServerShared> shared, std::shared_ptr<const OpenProtocolController> controller)
      : acceptor_(std::move(acceptor)),
        pause_(acceptor_.get_executor()),
        permits_(std::make_shared<ClientPermits>(max_clients)),
        idle_(idle),
        shared_(std::move(shared)),
        controller_(std::move(controller)),
        sessions_(std::make_shared<OpenProtocolSessions>(acceptor_.get_executor())) {}

  void start() {
    // A published result wakes every session for its push at once.
    publications_ = sessions_->follow_publications(controller_->owners().controller);
    next();
  }

  // Leaves the loop: the listener closes, every session ends, and the controller (which keeps the application
  // state alive) and the publication subscription go, so that nothing of the state stays behind the server.
  void shut_down() {
    if (down_) return;
    down_ = true;
    boost::system::error_code ignored;  // closing on the way out: nothing is left to do with a failure
    (void)acceptor_.close(ignored);
    pause_.cancel();
    publications_.reset();
    sessions_->stop_all();
    controller_.reset();
  }

 private:
  void next() {
    acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
      self->accepted(ec, std::move(socket));
    });
  }

  void accepted(boost::system::error_code ec, tcp::socket socket) {
    if (down_) return;
    if (ec) {
      set_open_protocol_session_value(*shared_, "Open Protocol accept failed: " + ec.message());
      const core::AcceptErrorKind kind = core::classify_accept_error(ec.value());
      if (kind == core::AcceptErrorKind::Resource) {
        pause_.expires_after(kAcceptPause);
        pause_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
          if (!wait_ec && !self->down_) self->next();
        });
        return;
      }
      if (kind == core::AcceptErrorKind::Connection) {
        next();
        return;
      }
      // Anything else means the listener itself is broken: the server ends, its sessions with it.
      shut_down();
      return;
    }
    if (!permits_->try_take()) {
      boost::system::error_code ignored;  // a client beyond the limit gets nothing, not even an error
      (void)socket.close(ignored);
      next();
      return;
    }
    OpenProtocolSessionInputs inputs{
        .shared = shared_,
        .controller = controller_,
        .sessions = sessions_,
        .idle_timeout = idle_,
    };
    run_open_protocol_session(
        std::move(socket), std::move(inputs),
        [permits = permits_, shared = shared_, self = weak_from_this()](std::optional<std::string> failure) {
          permits->give_back();
          if (!failure) return;
          const auto loop = self.lock();
          const bool stopping = !loop || loop->down_;
          set_open_protocol_session_value(
              *shared,
              (stopping ? "Open Protocol client shutdown failed: " : "Open Protocol client task failed: ") + *failure);
        });
    next();
  }

  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<ClientPermits> permits_;
  std::chrono::seconds idle_;
  std::shared_ptr<OpenProtocolServerShared> shared_;
  std::shared_ptr<const OpenProtocolController> controller_;
  std::shared_ptr<OpenProtocolSessions> sessions_;
  std::unique_ptr<plc::ResultPublicationSignal::Subscription> publications_;
  bool down_ = false;
};

}  // namespace server_internal

using server_internal::AcceptLoop;

class OpenProtocolServerHandle {
 public:
  OpenProtocolServerHandle() = default;
  OpenProtocolServerHandle(const OpenProtocolServerHandle&) = delete;
  OpenProtocolServerHandle& operator=(const OpenProtocolServerHandle&) = delete;
  ~OpenProtocolServerHandle() { shut_down(); }

  // Ends the accept loop and every session, waits for the thread, then for the commands still running on the
  // workers.
  void shut_down() {
    if (thread.joinable()) {
      asio::post(*loop, [accept = accept] { accept->shut_down(); });
      thread.join();
    }
    if (workers) workers->join();
    accept.reset();
  }

  std::unique_ptr<asio::io_context> loop;
  std::unique_ptr<asio::thread_pool> workers;
  std::shared_ptr<AcceptLoop> accept;
  std::shared_ptr<OpenProtocolServerShared> shared;
  std::thread thread;
};

namespace {

// The body of the thread "open-protocol-server": runs the loop until the accept loop and every session have ended.
// A handler that throws is a session that ended abnormally; the loop then goes on with the others.
void run_server_thread(asio::io_context& loop, OpenProtocolServerShared& shared) {
  base::set_current_thread_name("open-protocol-server");
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& failure) {
      set_open_protocol_session_value(shared, "Open Protocol client task failed: " + std::string(failure.what()));
    } catch (...) {
      set_open_protocol_session_value(shared, "Open Protocol client task failed: unknown failure");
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

  handle->shared = std::make_shared<OpenProtocolServerShared>(endpoint_text(local.address(), local.port()));
  try {
    handle->workers = std::make_unique<asio::thread_pool>(kCommandWorkers);
  } catch (const std::system_error& failure) {
    handle->shared->running.store(false);
    return std::unexpected(OpenProtocolServiceError(Kind::ThreadFailed, {}, failure.code().message()));
  }
  auto controller = std::make_shared<const OpenProtocolController>(parts.owners, handle->workers->get_executor());
  handle->accept = std::make_shared<AcceptLoop>(std::move(acceptor), checked->max_clients, checked->idle,
                                                handle->shared, std::move(controller));
  asio::post(*handle->loop, [accept = handle->accept] { accept->start(); });
  try {
    handle->thread = std::thread([raw = handle.get()] { run_server_thread(*raw->loop, *raw->shared); });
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
  OpenProtocolServerShared& shared = *running->handle->shared;
  OpenProtocolServerStatus status;
  status.running = shared.running.load();
  status.current_clients = static_cast<std::int64_t>(shared.current_clients.load());
  status.bind_address = shared.bind_address;
  status.last_error = open_protocol_last_error(shared);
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
