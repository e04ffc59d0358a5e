/*
 * Plays a browser page against the program's loopback bridge with Boost.Beast. The launch comes
 * first: it trades the launch URL for a cookie and a page key, and a page built from these opens
 * the WebSocket, whose first message gives the page its document number. Command calls then go out
 * on HTTP connections of their own, carrying cookie, key and document, while channel messages
 * arrive on the WebSocket. A timeout or error while waiting there marks the socket as given up for
 * good.
 */
#include "bridge_page.h"

#include <gtest/gtest.h>

namespace kestrane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

HttpAnswer http_request(std::uint16_t port, http::verb method, const std::string& target,
                        const std::map<std::string, std::string>& headers, const std::string& body) {
  // Connect, write and read are the overloads without an error code, so a broken connection throws
  // rather than coming back as an answer with status 0.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  // The answer is in; a peer that already closed its side is no failure of the request.
  beast::error_code ignored;
  (void)stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  const std::string cookie(res[http::field::set_cookie]);
  // The cookie is cut at the first semicolon: "sid=abc; HttpOnly" becomes "sid=abc". Without a
  // Set-Cookie field it stays empty.
  return HttpAnswer{static_cast<int>(res.result_int()), cookie.substr(0, cookie.find(';')),
                    std::string(res[http::field::location]), res.body()};
}

Launch open_launch_url(const std::string& url) {
  // Starting at index 5 skips the colon of "http:", which sits at index 4, so the colon found is
  // the one before the port.
  const std::size_t port_start = url.find(':', 5) + 1;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(port_start, url.find('/', port_start))));
  const HttpAnswer launch = http_request(port, http::verb::get, url.substr(url.find("/launch")),
                                         {{"Host", "127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(launch.status, 303);
  if (launch.status != 303) return Launch{port, {}, {}};
  const std::string location = launch.location;
  const std::size_t key = location.find("#key=");
  EXPECT_NE(key, std::string::npos) << location;
  return Launch{port, launch.cookie, key == std::string::npos ? std::string() : location.substr(key + 5)};
}

BridgePage::BridgePage(const Launch& launch)
    : port_(launch.port), cookie_(launch.cookie), page_key_(launch.page_key), ws_(ioc_) {
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  // Applied to the upgrade request during the handshake, so it must be set before that call.
  ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
    req.set(http::field::cookie, cookie_);
    req.set(http::field::origin, origin());
    req.set(http::field::sec_websocket_protocol, "kestrane.key." + page_key_);
  }));
  ws_.handshake(host(), "/ws");
  beast::flat_buffer buffer;
  // Blocks until the program's first message, which has to be the one naming the document; at()
  // throws when it doesn't.
  ws_.read(buffer);
  const Json hello = Json::parse(beast::buffers_to_string(buffer.data()));
  document_ = hello.at("document").get<std::uint64_t>();
}

// Opens a fresh connection per call and leaves the WebSocket alone; the document number is what
// ties the call to this page.
std::string BridgePage::invoke_text(const std::string& name, const Json& args) const {
  const HttpAnswer answer =
      http_request(port_, http::verb::post, "/invoke",
                   {{"Host", host()}, {"Origin", origin()}, {"Cookie", cookie_}, {"X-Kestrane-Page-Key", page_key_}},
                   Json{{"name", name}, {"args", args}, {"document", document_}}.dump());
  EXPECT_EQ(answer.status, 200) << answer.body;
  return answer.body;
}

Json BridgePage::invoke(const std::string& name, const Json& args) const {
  return Json::parse(invoke_text(name, args));
}

std::string BridgePage::sign_in(const std::string& username, const std::string& password) const {
  const Json answer = invoke("login_user", {{"input", {{"username", username}, {"password", password}}}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"].at("session_token").get<std::string>() : std::string();
}

// The handler text ends in the channel number, "__CHANNEL__:7" for 7, and next_channel_message
// later matches on that same number.
bool BridgePage::listen(const std::string& event, std::uint64_t channel) const {
  const Json answer =
      invoke("plugin:event|listen",
             {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", "__CHANNEL__:" + std::to_string(channel)}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok");
}

std::optional<Json> BridgePage::next_channel_message(std::uint64_t channel, std::chrono::milliseconds timeout) {
  // One deadline covers the whole call, so skipped messages don't extend the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!given_up_) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> read;
    ws_.async_read(buffer, [&read](beast::error_code error, std::size_t) { read = error; });
    // A context that ran out of work stays stopped until restarted, and the new read would never
    // run.
    ioc_.restart();
    ioc_.run_until(until);
    if (!read) {
      // Nothing in time: the pending read is cancelled, which leaves the socket unusable.
      given_up_ = true;
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      // Lets the cancelled read's handler finish while the local buffer and result it refers to
      // still exist.
      ioc_.run();
      return std::nullopt;
    }
    if (*read) {
      given_up_ = true;
      ADD_FAILURE() << "the page's socket failed: " << read->message();
      return std::nullopt;
    }
    // Text that isn't JSON becomes a discarded value, fails the object test and is skipped.
    const Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "channel" && message.value("channel", 0U) == channel) {
      return message.value("payload", Json());
    }
  }
  return std::nullopt;
}

void BridgePage::close() {
  // A socket given up on has no close handshake left to make.
  if (given_up_) return;
  ws_.close(websocket::close_code::going_away);
}

}  // namespace kestrane::testing
