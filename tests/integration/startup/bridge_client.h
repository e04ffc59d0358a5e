#pragma once

// A client of the real headless program's loopback bridge, as the page's own client talks to it: the program is
// started with its own data folders and initial administrator password, the launch code is exchanged for the
// cookie, pages open their WebSocket (their document) and send command calls as POST /invoke.

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_page.h"
#include "program_process.h"
#include "support/wait_until.h"

namespace kestrane::testing {

namespace bridge_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

inline constexpr char kAdminPassword[] = "Initial-Admin-Pw-7f3c";

using testing::HttpAnswer;

// The headless program, started and signed in to: its port and the launch cookie.
class HeadlessProgram {
 public:
  explicit HeadlessProgram(const std::string& name) {
    // A folder of its own: nothing of another test or an earlier run is there.
    std::string pattern = (std::filesystem::temp_directory_path() / ("kestrane-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    root_ = pattern;
    std::filesystem::create_directories(root_ / "home");
    write_read_api_off(root_ / "data" / "com.qvx.halvane");
    program_.emplace(kestrane_program(), std::vector<std::string>{"--headless"},
                     std::map<std::string, std::string>{{"HOME", (root_ / "home").string()},
                                                        {"XDG_DATA_HOME", (root_ / "data").string()},
                                                        {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                                        {"PATH", "/usr/bin:/bin"},
                                                        {"KESTRANE_INITIAL_ADMIN_PASSWORD", kAdminPassword}});
    const auto line = program_->read_stdout_line(kEventDeadline);
    if (!line) {
      ADD_FAILURE() << "no launch URL: " << program_->all_stderr();
      return;
    }
    const std::string& url = *line;
    const std::size_t port_start = url.find(':', 5) + 1;
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(port_start, url.find('/', port_start))));
    const HttpAnswer launch = http_request(port_, http::verb::get, url.substr(url.find("/launch")), {{"Host", host()}});
    EXPECT_EQ(launch.status, 303);
    cookie_ = launch.cookie;
    // The launch hands the page its key in the redirect's fragment ("/#key=<key>").
    const std::size_t key = launch.location.find("#key=");
    EXPECT_NE(key, std::string::npos) << launch.location;
    if (key != std::string::npos) page_key_ = launch.location.substr(key + 5);
    // The program logs every refused call on standard error; a pipe nobody reads would stall it.
    drainer_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) program_->drain_stderr(std::chrono::milliseconds(20));
    });
  }
  ~HeadlessProgram() {
    if (drainer_.joinable()) {
      drainer_.request_stop();
      drainer_.join();
    }
    program_.reset();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  bool started() const { return port_ != 0 && !cookie_.empty(); }
  std::uint16_t port() const { return port_; }
  const std::string& cookie() const { return cookie_; }
  const std::string& page_key() const { return page_key_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }
  ProgramProcess& process() { return *program_; }

 private:
  std::filesystem::path root_;
  std::optional<ProgramProcess> program_;
  std::uint16_t port_ = 0;
  std::string cookie_;
  std::string page_key_;
  std::jthread drainer_;
};

// One kept-alive HTTP connection that sends command calls one after the other, as one client of the page would.
class CallConnection {
 public:
  explicit CallConnection(const HeadlessProgram& program) : program_(program), stream_(ioc_) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
  }

  // Calls `name` with `args` (naming `document` when not 0); the answer's "ok" or "error" member as sent.
  Json invoke(const std::string& name, const Json& args, std::uint64_t document = 0) {
    send_only(name, args, document);
    return read_answer();
  }

  // Reads the answer of the call sent last; a discarded value when the connection failed or was closed.
  Json read_answer() {
    http::response<http::string_body> res;
    beast::error_code error;
    http::read(stream_, buffer_, res, error);
    if (error) {
      ADD_FAILURE() << "no answer: " << error.message();
      return Json(Json::value_t::discarded);
    }
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    return Json::parse(res.body(), nullptr, false);
  }

  // Sends a call without reading its answer (the client may hang up before it comes).
  void send_only(const std::string& name, const Json& args, std::uint64_t document = 0) {
    Json call{{"name", name}, {"args", args}};
    if (document != 0) call["document"] = document;
    http::request<http::string_body> req{http::verb::post, "/invoke", 11};
    req.set(http::field::host, program_.host());
    req.set(http::field::origin, program_.origin());
    req.set(http::field::cookie, program_.cookie());
    req.set("X-Kestrane-Page-Key", program_.page_key());
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = call.dump();
    req.prepare_payload();
    http::write(stream_, req);
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  const HeadlessProgram& program_;
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A page of the headless program: its WebSocket (which is its document).
class PageSocket {
 public:
  explicit PageSocket(const HeadlessProgram& program) : ws_(ioc_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    ws_.set_option(websocket::stream_base::decorator(
        [cookie = program.cookie(), origin = program.origin(),
         protocol = "kestrane.key." + program.page_key()](websocket::request_type& req) {
          req.set(http::field::cookie, cookie);
          req.set(http::field::origin, origin);
          req.set(http::field::sec_websocket_protocol, protocol);
        }));
    ws_.handshake(program.host(), "/ws");
    beast::flat_buffer buffer;
    ws_.read(buffer);
    const Json hello = Json::parse(beast::buffers_to_string(buffer.data()));
    document_ = hello.at("document").get<std::uint64_t>();
  }

  std::uint64_t document() const { return document_; }
  void close() { ws_.close(websocket::close_code::going_away); }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  std::uint64_t document_ = 0;
};

}  // namespace bridge_client
}  // namespace kestrane::testing
