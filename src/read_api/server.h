#pragma once

// The read API's HTTP/1 server: one listening socket on a loopback or private IPv4 address, served by the thread
// "read-only-http-api" on an event loop of its own. At most 16 connections are served at once, each for one request
// and at most 2 seconds; every request that parses is answered by `handle_read_api_request`.
//
// The server takes no lock of its own: everything it has lives on its one thread. The worker, the handle its
// owner keeps, has no lock either; its owner guards it (the read API service under "Read API service").

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/ipv4_socket_address.h"
#include "read_api/request_handler.h"

namespace kestrane::read_api {

inline constexpr std::size_t kReadApiMaxConnections = 16;
inline constexpr std::chrono::seconds kReadApiRequestTimeout{2};
inline constexpr std::size_t kReadApiMaxHeaders = 32;
inline constexpr std::size_t kReadApiMaxBufferBytes = 16384;
inline constexpr int kReadApiListenBacklog = 128;

inline constexpr const char* kReadApiWorkerPanicked = "Read API worker panicked";

// What a connection calls for each request it has parsed; `start_read_api_listener` gives it
// `handle_read_api_request`, the server's tests a handler of their own.
using ReadApiRequestHandler = std::function<ReadApiResponse(
    const ReadApiRequest& request, const core::Ipv4SocketAddress& bound, ReadApiRecord& record)>;

namespace server_detail {
struct ServerCore;
}

// One running server, as its owner holds it. Started once; stopped or released once.
class ReadApiWorker {
 public:
  ReadApiWorker(const ReadApiWorker&) = delete;
  ReadApiWorker& operator=(const ReadApiWorker&) = delete;
  // Releasing a worker that was not stopped stops it; a failure is written to standard error as one line,
  // "Read API shutdown failed: <text>".
  ~ReadApiWorker();

  // The address the listening socket reports after binding (the kernel's port for a bind to port 0).
  const core::Ipv4SocketAddress& bound_address() const { return bound_; }
  // True while the server thread has not finished; false once it ended by itself or was stopped.
  bool running() const;

 private:
  friend std::expected<std::shared_ptr<ReadApiWorker>, std::string> start_read_api_listener(
      const core::Ipv4SocketAddress& bind, std::shared_ptr<ReadApiRecord> record, ReadApiRequestHandler handler);
  friend std::expected<void, std::string> shutdown_read_api_worker(ReadApiWorker& worker);

  struct Outcome;

  ReadApiWorker() = default;

  // The sending side of the shutdown signal: the server's core, to which the stop is posted. Taken by the first
  // shutdown.
  std::shared_ptr<server_detail::ServerCore> shutdown_sender_;
  core::Ipv4SocketAddress bound_;
  std::optional<std::thread> thread_;
  // Filled by the thread as it ends: its result, or that it ended abnormally.
  std::shared_ptr<Outcome> outcome_;
};

// Starts the server on `bind`, answering through `handle_read_api_request` from `record`, whose reference moves
// into the server thread (or is released when the start fails). The address must pass the settings' rule
// (`is_loopback_or_private`), else the error is its text, before any socket is opened; the other errors are the
// system's texts ("... (os error N)"). On failure no socket stays open and no thread runs.
std::expected<std::shared_ptr<ReadApiWorker>, std::string> start_read_api_listener(
    const core::Ipv4SocketAddress& bind, const std::shared_ptr<ReadApiRecord>& record);

// The same with the handler given: the server's own rules (limits, time-outs, the connection count, the stop)
// tested apart from the answers.
std::expected<std::shared_ptr<ReadApiWorker>, std::string> start_read_api_listener(
    const core::Ipv4SocketAddress& bind, std::shared_ptr<ReadApiRecord> record, ReadApiRequestHandler handler);

// Sends the shutdown signal (when the worker still holds it) and joins the thread (when it still holds it), without
// a time limit. The outcome is the server's result: success, or the accept error that ended it, or "Read API
// worker panicked" for a thread that ended abnormally. A second call finds nothing to do and succeeds.
std::expected<void, std::string> shutdown_read_api_worker(ReadApiWorker& worker);

// Shuts the worker down (as above) and releases it; releasing it afterwards writes nothing. No worker: success.
std::expected<void, std::string> stop_read_api_worker(std::shared_ptr<ReadApiWorker> worker);

}  // namespace kestrane::read_api
