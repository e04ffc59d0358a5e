#pragma once

// One HTTP connection of the bridge: the launch exchange, the embedded files, command calls and the upgrade to the
// page's WebSocket.

#include <atomic>
#include <memory>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/bridge_internal.h"

namespace kestrane::shell::bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Bridge::Impl& bridge, boost::asio::ip::tcp::socket socket);
  // Runs on the I/O thread, or after it ended (the bridge's stop releases the waiting calls).
  ~HttpSession();

  // Counts the connection as pending (bridge_internal.h) and reads its first request.
  void start();
  // Closes a pending connection to make room for newer ones.
  void evict();

 private:
  void read();
  // Host, Origin and the session cookie (the launch route alone goes without the cookie).
  bool admitted(const Request& req) const;
  void handle(Request req);
  void serve_asset(const Request& req, std::string_view path);
  void invoke(Request req);
  // Marks `hung_up` once the client closes the connection while its call waits.
  void watch_hang_up(std::shared_ptr<std::atomic<bool>> hung_up);
  void send(Response res);
  void close();
  void leave_pending();

  Bridge::Impl& bridge_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> pending_slot_;
};

}  // namespace kestrane::shell::bridge
