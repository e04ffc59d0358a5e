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
#include "open_protocol/server_shared.h"
#include "open_protocol/services.h"
#include "open_protocol/session.h"

namespace kestrane::open_protocol {

// The most sessions a server serves at once.
inline constexpr std::int64_t kOpenProtocolMaxClientsLimit = 32;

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

// Everything a start needs besides the slot: where the settings are, what the controller works on, and a hook that
// tests use to hold a start between its thread's creation and its registration (it runs with no lock held).
struct OpenProtocolServerParts {
  base::NamedLock<db::Connection>& database;
  OpenProtocolControllerOwners owners;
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
