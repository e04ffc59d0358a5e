#pragma once

// One HTTP connection of the bridge: the launch exchange, the embedded files, command calls and the upgrade to the
// page's WebSocket.

#include <memory>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/bridge_internal.h"

namespace kestrane::shell::bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Bridge::Impl& bridge, boost::asio::ip::tcp::socket socket);

  void start() { read(); }

 private:
  void read();
  // Host, Origin and the session cookie (the launch route alone goes without the cookie).
  bool admitted(const Request& req) const;
  void handle(Request req);
  void serve_asset(const Request& req, std::string_view path);
  void invoke(Request req);
  void send(Response res);
  void close();

  Bridge::Impl& bridge_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace kestrane::shell::bridge
