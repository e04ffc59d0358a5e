#pragma once

// The Open Protocol server: its place in the application state (a slot of four states behind the lock "Open
// Protocol server"), its start, stop and status, and the thread "open-protocol-server" that runs the listener, the
// accept loop and every session on one single-threaded event loop.
//
// Locks: the slot's lock is held only to look at or change the state; never while the settings are loaded (which
// takes "SQLite connection"), the listener is bound, the thread is created or joined. The status takes "Open
// Protocol status" (the running server's last error) inside it.
//
// A started server owns its controller (the forwarded commands and the snapshot) and a small worker pool on which
// the forwarded commands run, so that the event loop never waits for the database or the radio. Both go when the
// server stops: the controller keeps the application state alive, and the slot lives inside that state.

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
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/named_lock.h"
#include "db/connection.h"
#include "open_protocol/controller.h"
#include "open_protocol/services.h"

namespace kestrane::open_protocol {

// The most sessions a server serves at once.
inline constexpr std::int64_t kOpenProtocolMaxClientsLimit = 32;

// What one started server's accept loop and sessions share with the slot and the status.
struct OpenProtocolServerShared {
  // The listener's local address: "0.0.0.0:4545", "[::]:4545".
  std::string bind_address;
  // Sessions running now; each session adds one when it begins and takes it away when it ends.
  std::atomic<std::uint64_t> current_clients{0};
  // True from the start until the accept loop has ended.
  std::atomic<bool> running{true};
  // The latest error that the accept loop or a session recorded. Taken under the server's slot lock by the status,
  // and alone by the server thread.
  base::NamedLock<std::optional<std::string>> last_error{"Open Protocol status", base::LockClass::Unordered};

  // Replaces the last error; a poisoned status lock keeps its poison and the text is lost.
  void record_error(std::string text);
};

// A cancellation on the server's event loop: cancelling runs every registered action once, children first
// registered as actions of their parent. Used only on the server thread.
class OpenProtocolCancellation : public std::enable_shared_from_this<OpenProtocolCancellation> {
 public:
  bool cancelled() const { return cancelled_; }
  // Runs `action` when this is cancelled (at once when it already is).
  void on_cancel(std::function<void()> action);
  // A token cancelled with this one (and on its own).
  std::shared_ptr<OpenProtocolCancellation> child();
  void cancel();

 private:
  bool cancelled_ = false;
  std::vector<std::function<void()>> actions_;
};

// Held by a session for as long as it runs; its end gives the server's permit back.
class OpenProtocolClientPermit;

// What a session receives from the accept loop.
struct OpenProtocolSessionStart {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
  std::chrono::seconds idle_timeout;
  std::shared_ptr<OpenProtocolCancellation> cancellation;
  std::shared_ptr<OpenProtocolClientPermit> permit;
  std::shared_ptr<OpenProtocolServerShared> shared;
  std::shared_ptr<const OpenProtocolController> controller;
};

// Starts one session on the server's event loop and returns at once; the session keeps what it needs of `start`
// (the permit above all) until it has ended. An exception out of the entry or out of a session's handler is the
// session's abnormal end, recorded as "Open Protocol client task failed: " and its text.
using OpenProtocolSessionEntry = std::function<void(OpenProtocolSessionStart start)>;

// A running server: its event loop, its thread, its worker pool, its cancellation and the shared record.
class OpenProtocolServerHandle;

// The slot's four states.
struct OpenProtocolServerStopped {};
struct OpenProtocolServerStarting {
  bool stop_requested = false;
};
struct OpenProtocolServerRunning {
  std::shared_ptr<OpenProtocolServerHandle> handle;
};
struct OpenProtocolServerStopping {};

struct OpenProtocolServerSlot {
  std::variant<OpenProtocolServerStopped, OpenProtocolServerStarting, OpenProtocolServerRunning,
               OpenProtocolServerStopping>
      state;
};

using OpenProtocolServerSlotLock = base::NamedLock<OpenProtocolServerSlot>;

// The slot as the application state declares it: "Open Protocol server".
inline constexpr std::string_view kOpenProtocolServerLockName = "Open Protocol server";

// Everything a start needs besides the slot: where the settings are, what the controller works on, how a session
// begins, and a hook that tests use to hold a start between its checks and its end.
struct OpenProtocolServerParts {
  base::NamedLock<db::Connection>& database;
  OpenProtocolControllerOwners owners;
  OpenProtocolSessionEntry session;
  std::function<void()> before_register;
};

// Starts a server on the stored settings (which it loads itself). Returns after the listener is bound and the
// server thread is created.
std::expected<void, OpenProtocolServiceError> start_open_protocol_service(OpenProtocolServerSlotLock& slot,
                                                                          const OpenProtocolServerParts& parts);

// Stops a running server and returns after its thread has ended (all sessions closed). A start under way is told
// to give its server up; a stop under way is left to finish.
std::expected<void, OpenProtocolServiceError> stop_open_protocol_service(OpenProtocolServerSlotLock& slot);

// The status: not running with nothing else unless the slot holds a server.
std::expected<OpenProtocolServerStatus, OpenProtocolServiceError> open_protocol_service_status(
    OpenProtocolServerSlotLock& slot);

// The shared record of the server the slot holds, none when it holds none. For tests.
std::shared_ptr<OpenProtocolServerShared> open_protocol_server_shared(OpenProtocolServerSlotLock& slot);

// The service over a slot and the parts of a start: what the settings save and the commands call.
class SlotOpenProtocolService final : public OpenProtocolService {
 public:
  SlotOpenProtocolService(OpenProtocolServerSlotLock& slot, std::function<OpenProtocolServerParts()> parts)
      : slot_(slot), parts_(std::move(parts)) {}

  std::expected<OpenProtocolServerStatus, OpenProtocolServiceError> status() override;
  std::expected<void, OpenProtocolServiceError> stop() override;
  std::expected<void, OpenProtocolServiceError> start() override;

 private:
  OpenProtocolServerSlotLock& slot_;
  std::function<OpenProtocolServerParts()> parts_;
};

}  // namespace kestrane::open_protocol
