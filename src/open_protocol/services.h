#pragma once

// The Open Protocol server as the rest of the program reaches it: the three operations (status, stop, start) that the
// server commands, start-up, the shutdown and a settings save call, and the kinds of their failures. The server
// itself, with the slot the application state holds, is open_protocol/server.h.
// The server takes its own locks inside each operation, so a caller holds none of the program's locks around them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane::open_protocol {

// Why a start, stop or status of the server failed: a kind and the values its text shows. The texts are the
// settings command family's; a save shows them as its apply error.
enum class OpenProtocolServiceErrorKind : std::uint8_t {
  AlreadyRunning,
  SettingsUnavailable,  // value: the load's own text (a poisoned database lock, SQLite's message)
  BindIpInvalid,        // the stored address is neither IPv4 nor IPv6
  PortOutOfRange,       // negative or above 65535
  MaxClientsNegative,
  IdleTimeoutNegative,
  MaxClientsOutOfRange,  // value: the limit, 32
  IdleTimeoutZero,
  RuntimeFailed,          // cause: the system's text
  BindFailed,             // value: the address "ip:port"; cause: the system's text
  ListenerAddressFailed,  // cause: the system's text
  ThreadFailed,           // cause: the system's text
  StartCancelled,
  LockPoisoned,  // value: the lock's name
  Unavailable,   // value: a failure known only by its text
};

struct OpenProtocolServiceError {
  OpenProtocolServiceErrorKind kind = OpenProtocolServiceErrorKind::Unavailable;
  std::string value;
  std::string cause;

  OpenProtocolServiceError(OpenProtocolServiceErrorKind error_kind, std::string error_value = {},
                           std::string error_cause = {})
      : kind(error_kind), value(std::move(error_value)), cause(std::move(error_cause)) {}
  // A failure known only by its text: Unavailable carrying it.
  OpenProtocolServiceError(std::string text)  // NOLINT(google-explicit-constructor): a text-only failure
      : value(std::move(text)) {}

  bool operator==(const OpenProtocolServiceError&) const = default;
};

// What the server says of itself. `running` is true only while a server is registered and its accept loop runs.
struct OpenProtocolServerStatus {
  std::optional<std::string> bind_address;
  std::optional<std::string> last_error;
  std::int64_t current_clients = 0;
  bool running = false;

  bool operator==(const OpenProtocolServerStatus&) const = default;
};

// The server's operations.
class OpenProtocolService {
 public:
  virtual ~OpenProtocolService() = default;

  // The status; a failure means the status itself could not be read (a poisoned server lock, say).
  virtual std::expected<OpenProtocolServerStatus, OpenProtocolServiceError> status() = 0;
  // Stops a running server and waits for it; with no server registered it does nothing.
  virtual std::expected<void, OpenProtocolServiceError> stop() = 0;
  // Starts a server on the stored settings, which it loads itself.
  virtual std::expected<void, OpenProtocolServiceError> start() = 0;
};

}  // namespace kestrane::open_protocol
