#pragma once

// One Open Protocol session: the controller side of one accepted TCP connection, from the accept until the
// connection closes. It cuts the received bytes into frames, answers each request, keeps the client's
// subscriptions, forwards the controller commands to the server's controller and pushes the parameter-set
// selection, the last tightening result and the alarms that the subscriptions ask for, read from the controller
// snapshot. Every outgoing frame passes through the session's queue of 32 frames to its writer, so a peer that does
// not read loses its connection instead of holding anything up.
//
// All sessions of a server, and their writers, run on the server's one single-threaded event loop; the session
// state has no lock. The forwarded commands run on the controller's blocking pool while their session waits without
// blocking the loop. The session takes "PLC state" only inside a snapshot's copy and "Open Protocol status" only to
// replace the last error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "open_protocol/controller.h"
#include "open_protocol/server_shared.h"
#include "plc/controller_state.h"
#include "plc/result_signal.h"

namespace kestrane::open_protocol {

// The session's own refusals; a session shows a wrapped codec or message error with that error's own text.
enum class OpenProtocolClientErrorKind : std::uint8_t {
  NotConnected,
  UnexpectedAcknowledgement,
  NewResultBeforeAcknowledgement,
  RetryLimitExceeded,
  InvalidControllerSnapshotField,  // carries the field's name
};

// The text of a session refusal ("invalid controller snapshot field: " and `field` for the last kind).
std::string open_protocol_client_error_text(OpenProtocolClientErrorKind kind, std::string_view field = {});

// The running sessions of one started server, on the server's event loop. The server stops them all at once when
// it stops, and a result publication wakes them all for an immediate push. Every member is called on the loop's
// thread only, except `follow_publications`' listener, which only posts to the loop.
class OpenProtocolSessions {
 public:
  struct Registry;  // the live sessions; session.cpp

  explicit OpenProtocolSessions(boost::asio::any_io_executor loop);
  OpenProtocolSessions(const OpenProtocolSessions&) = delete;
  OpenProtocolSessions& operator=(const OpenProtocolSessions&) = delete;
  ~OpenProtocolSessions();

  // Ends every running session as the server's stop does; a session started afterwards ends at once.
  void stop_all();
  bool stopped() const;

  // Runs the push step of every session whose communication started and which waits for no command, now.
  void push_all();

  // Sessions now running (started and not yet ended).
  std::size_t size() const;

  // Follows the result publications of `controller`: each one posts `push_all` to the loop, so a pushed result
  // leaves at once rather than at the next 20 ms tick (none when the controller state's places for listeners are
  // all taken: the sessions then push at their ticks only). Drop the subscription before the loop is destroyed; it
  // may outlive this object.
  [[nodiscard]] std::unique_ptr<plc::ResultPublicationSignal::Subscription> follow_publications(
      plc::ControllerState& controller);

  const std::shared_ptr<Registry>& registry() const { return registry_; }

 private:
  boost::asio::any_io_executor loop_;
  std::shared_ptr<Registry> registry_;
};

// What every session of a server receives besides its connection.
struct OpenProtocolSessionInputs {
  std::shared_ptr<OpenProtocolServerShared> shared;
  std::shared_ptr<const OpenProtocolController> controller;
  std::shared_ptr<OpenProtocolSessions> sessions;
  // No complete frame for this long ends the session (the settings' idle timeout in seconds).
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
};

// Called once on the loop when a session has ended in full: its writer stopped, its client counted off and its
// connection let go. `failure` is none for every normal end (the protocol's own ends are all normal) and the text
// of a failure that escaped the session's handlers otherwise. The server releases the client permit here. A
// session started after `OpenProtocolSessions::stop_all` ends, and calls it, before run_open_protocol_session
// returns.
using OpenProtocolSessionEnd = std::function<void(std::optional<std::string> failure)>;

// Starts the session of the accepted `socket` on the socket's executor, which must be the server's loop, and
// returns at once; call it on the loop's thread. The session counts itself in `shared.current_clients` before this
// returns and runs until one of its ends (server stop through `inputs.sessions`, idle timeout, peer close, read or
// write error, frame decoding error, MID 0003, a request before MID 0001, a result left unacknowledged or overtaken,
// a frame that cannot be queued). It records its failures in `shared.last_error` and never reports them otherwise.
void run_open_protocol_session(boost::asio::ip::tcp::socket socket, OpenProtocolSessionInputs inputs,
                               OpenProtocolSessionEnd on_end);

}  // namespace kestrane::open_protocol
