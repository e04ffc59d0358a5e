#pragma once

// The Open Protocol server as the rest of the program reaches it: the slot type the application state holds, and the
// three operations (status, stop, start) that a settings save calls to bring the server in line with what it stored.
// The server takes its own locks inside each operation, so a caller holds none of the program's locks around them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::open_protocol {

// The running Open Protocol server, defined by the Open Protocol server code; the application state keeps its slot.
class OpenProtocolServer;

// What the server says of itself. `running` is true only while a server is registered and still running.
struct OpenProtocolServerStatus {
  std::optional<std::string> bind_address;
  std::optional<std::string> last_error;
  std::int64_t current_clients = 0;
  bool running = false;

  bool operator==(const OpenProtocolServerStatus&) const = default;
};

// The server's operations. Each failure is the server's own text, which callers hand on unchanged.
class OpenProtocolService {
 public:
  virtual ~OpenProtocolService() = default;

  // The status; a failure means the status itself could not be read (a poisoned server lock, say).
  virtual std::expected<OpenProtocolServerStatus, std::string> status() = 0;
  // Stops a running server and waits for it; with no server registered it does nothing.
  virtual std::expected<void, std::string> stop() = 0;
  // Starts a server on the stored settings, which it loads itself.
  virtual std::expected<void, std::string> start() = 0;
};

// The start's answer in a build without the server.
inline constexpr std::string_view kOpenProtocolUnavailableText = "Open Protocol server is not available in this build";

// The program's service while this build has no Open Protocol server: never running, a stop finds nothing to stop,
// and a start answers kOpenProtocolUnavailableText.
class UnavailableOpenProtocolService final : public OpenProtocolService {
 public:
  std::expected<OpenProtocolServerStatus, std::string> status() override { return OpenProtocolServerStatus{}; }
  std::expected<void, std::string> stop() override { return {}; }
  std::expected<void, std::string> start() override {
    return std::unexpected(std::string(kOpenProtocolUnavailableText));
  }
};

}  // namespace kestrane::open_protocol
