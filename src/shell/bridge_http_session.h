#pragma once

// One HTTP connection of the bridge: the launch exchange, the embedded files, command calls and the upgrade to the
// page's WebSocket.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/bridge_internal.h"

namespace kestrane::shell::bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Bridge::Impl& bridge, boost::asio::ip::tcp::socket socket);
  // Runs on the I/O thread, or after it ended (the bridge's stop releases the waiting calls).
  ~HttpSession();

  // Counts the connection as a stranger (bridge_internal.h) and reads its first request.
  void start();
  // Closes a stranger to make room for newer connections.
  void evict();

 private:
  void read();
  // Judges the header just read (Admission::judge) and reads the body that the verdict allows, or none.
  void on_header();
  // Whether the header just read is the page's call: the one request whose body may be large.
  bool is_call() const;
  // Answers a request whose body is too large to read (a call's over its limit, any other request's over 64 KiB or
  // chunked) from its header, 403 for a refused one and 413 for the rest, then closes the connection without reading
  // the body.
  void refuse_unread_body();
  void handle(Request req);
  void serve_asset(const Request& req, std::string_view path);
  void invoke(Request req);
  // Whether the page's call just read has a large body (or one of unknown size): such a body is read in pieces and
  // parsed on the parse pool while it arrives.
  bool streams_body() const;
  void start_body_stream();
  // Reads the next piece of a streaming body; pauses while the pipe is full (the parse resumes it).
  void read_body_piece();
  void on_body_piece(boost::beast::error_code ec);
  // Runs on the I/O thread with the parse of a call's body: refuses it with 400 or runs the call.
  void run_call(std::expected<Json, std::string> parsed, unsigned version, bool keep_alive);
  void stay_waiting();
  void leave_waiting();
  // Marks `hung_up` once the client closes the connection while its call waits.
  void watch_hang_up(const std::shared_ptr<std::atomic<bool>>& hung_up);
  void send(Response res);
  void close();
  // The connection has shown the page key: it is no longer a stranger, for good.
  void leave_strangers();

  Bridge::Impl& bridge_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // The verdict on the current request's header.
  HeaderVerdict verdict_ = HeaderVerdict::Refused;
  // The connection's place among the strangers, until it shows the page key.
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> stranger_slot_;
  // A body that streams to its parse: the parser that reads it, the piece being read and the pipe to the parse.
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> body_parser_;
  std::string piece_;
  std::shared_ptr<BodyPipe> body_pipe_;
  // The answer to a body refused before it was all read; sent once the rest has arrived.
  std::optional<Response> held_answer_;
};

}  // namespace kestrane::shell::bridge
