#pragma once

// A page of the real headless program, as a browser's client talks to it: the one-time launch that gives the page
// cookie, the page's WebSocket (which is its document) and its command calls over plain loopback HTTP.

#include <utility>  // before Boost.Asio, whose headers use std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::testing {

struct HttpAnswer {
  int status = 0;
  std::string cookie;  // the "name=value" part of Set-Cookie, when sent
  std::string location;
  std::string body;
};

// One request on a fresh connection, as the page's client sends it.
HttpAnswer http_request(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                        const std::map<std::string, std::string>& headers, const std::string& body = {});

// What the launch URL (the program's first line on standard output) opens: the bridge's port, the page cookie and
// the page key that the redirect hands to the page ("/#key=<key>"). The cookie is empty when the launch was refused.
struct Launch {
  std::uint16_t port = 0;
  std::string cookie;
  std::string page_key;
};
Launch open_launch_url(const std::string& url);

class BridgePage {
 public:
  explicit BridgePage(const Launch& launch);

  // Calls `name` as this page; the answer's "ok" or "error" member.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& args) const;
  // As `invoke`, the answer's body as sent (its keys in the order the program wrote them).
  std::string invoke_text(const std::string& name, const nlohmann::json& args) const;
  // Signs in as `username`; the session token, empty when refused.
  std::string sign_in(const std::string& username, const std::string& password) const;
  // Listens to the back-end event `event` with the page's channel `channel`, as the page's `listen` does; false
  // (with a failure) when refused.
  bool listen(const std::string& event, std::uint64_t channel) const;
  // What the next message of the page's channel `channel` carries (an event's message: its "event", "id" and
  // "payload"), skipping the socket's other messages; none when nothing came within `timeout`, after which the
  // socket is given up.
  std::optional<nlohmann::json> next_channel_message(std::uint64_t channel, std::chrono::milliseconds timeout);
  void close();

 private:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  std::uint16_t port_;
  std::string cookie_;
  std::string page_key_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::uint64_t document_ = 0;
  bool given_up_ = false;
};

}  // namespace kestrane::testing
