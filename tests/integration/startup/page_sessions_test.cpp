// The real headless program seen by two pages over its loopback bridge: a sign-in belongs to the page that made it,
// and ends when that page's socket goes, while the other page stays signed in.

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "program_process.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

constexpr char kPassword[] = "Initial-Admin-Pw-7f3c";

struct HttpAnswer {
  int status = 0;
  std::string cookie;  // the "name=value" part of Set-Cookie, when sent
  std::string body;
};

// One request on a fresh connection, as the page's client sends it.
HttpAnswer request(std::uint16_t port, http::verb method, const std::string& target,
                   const std::map<std::string, std::string>& headers, const std::string& body = {}) {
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
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  const std::string cookie(res[http::field::set_cookie]);
  return HttpAnswer{static_cast<int>(res.result_int()), cookie.substr(0, cookie.find(';')), res.body()};
}

// A page of the headless program: its WebSocket (which is its document) and its command calls.
class Page {
 public:
  Page(std::uint16_t port, std::string cookie) : port_(port), cookie_(std::move(cookie)), ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(http::field::cookie, cookie_);
      req.set(http::field::origin, origin());
    }));
    ws_.handshake(host(), "/ws");
    beast::flat_buffer buffer;
    ws_.read(buffer);
    const Json hello = Json::parse(beast::buffers_to_string(buffer.data()));
    document_ = hello.at("document").get<std::uint64_t>();
  }

  // Calls `name` as this page; the answer's "ok" or "error" member.
  Json invoke(const std::string& name, const Json& args) const {
    const HttpAnswer answer =
        request(port_, http::verb::post, "/invoke", {{"Host", host()}, {"Origin", origin()}, {"Cookie", cookie_}},
                Json{{"name", name}, {"args", args}, {"document", document_}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body);
  }

  std::string sign_in() const {
    const Json answer = invoke("login_user", {{"input", {{"username", "admin"}, {"password", kPassword}}}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? answer["ok"].at("session_token").get<std::string>() : std::string();
  }

  // "ok", or the error code of a command that needs the session.
  std::string session_state(const std::string& token) const {
    const Json answer = invoke("list_users", {{"sessionToken", token}});
    if (answer.contains("ok")) return "ok";
    return answer["error"].is_object() ? answer["error"].value("code", "") : answer["error"].dump();
  }

  void close() { ws_.close(websocket::close_code::going_away); }

 private:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  std::uint16_t port_;
  std::string cookie_;
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  std::uint64_t document_ = 0;
};

TEST(PageSessionsTest, ClosingAPageSocketEndsItsSignInAndLeavesTheOtherPageSignedIn) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("kestrane-page-sessions-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "home");
  ProgramProcess program(kestrane_program(), {"--headless"},
                         {{"HOME", (root / "home").string()},
                          {"XDG_DATA_HOME", (root / "data").string()},
                          {"XDG_CACHE_HOME", (root / "cache").string()},
                          {"PATH", "/usr/bin:/bin"},
                          {"KESTRANE_INITIAL_ADMIN_PASSWORD", kPassword}});
  const auto line = program.read_stdout_line(30s);
  ASSERT_TRUE(line.has_value()) << program.all_stderr();
  const std::string url = *line;
  const std::size_t port_start = url.find(':', 5) + 1;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(port_start, url.find('/', port_start))));
  const std::string host = "127.0.0.1:" + std::to_string(port);

  const HttpAnswer launch = request(port, http::verb::get, url.substr(url.find("/launch")), {{"Host", host}});
  ASSERT_EQ(launch.status, 303);
  {
    Page first(port, launch.cookie);
    Page second(port, launch.cookie);
    const std::string first_token = first.sign_in();
    const std::string second_token = second.sign_in();
    EXPECT_EQ(second.session_state(first_token), "ok");

    first.close();  // the page reloads or goes away
    std::string state = "ok";
    for (int attempt = 0; attempt < 500 && state == "ok"; ++attempt) {
      state = second.session_state(first_token);
      if (state == "ok") std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(state, "session_required");
    EXPECT_EQ(second.session_state(second_token), "ok");

    // A page that signs out and then goes leaves nothing behind.
    EXPECT_EQ(second.invoke("logout_user", {{"sessionToken", second_token}}), (Json{{"ok", nullptr}}));
    second.close();
  }

  program.send_signal(SIGTERM);
  const auto status = program.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.all_stderr(), "") << "ending the pages' sessions reports nothing";
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::testing
