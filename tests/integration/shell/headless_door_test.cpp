// The headless door attacked from outside: the real program (`kestrane --headless`) started as a child process,
// reached over plain TCP by a client that behaves like a hostile local process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait_until.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// The program under test in a private home, with its standard error kept in a file.
class HeadlessProgram {
 public:
  // `open_files`: when set, the child runs under `prlimit --nofile=<n>:<n>`.
  explicit HeadlessProgram(std::optional<int> open_files = std::nullopt) {
    home_ = std::filesystem::temp_directory_path() /
            ("kestrane-headless-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(home_);
    stderr_path_ = home_ / "stderr.txt";
    std::vector<std::string> args;
    if (open_files) {
      args = {"/usr/bin/prlimit", "--nofile=" + std::to_string(*open_files) + ":" + std::to_string(*open_files), "--"};
    }
    args.push_back(KESTRANE_PROGRAM);
    args.push_back("--headless");

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("HOME=") ||
          entry.starts_with("XDG_")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    for (const char* dir : {"CONFIG", "DATA", "CACHE", "STATE"}) {
      env.push_back(std::string("XDG_") + dir + "_HOME=" + (home_ / dir).string());
    }
    env.push_back("KESTRANE_INITIAL_ADMIN_PASSWORD=headless-door-test-1");
    // The read API stays off: its default port 8080 is one for the whole machine, and tests run side by side.
    std::filesystem::create_directories(home_ / "DATA" / "com.qvx.halvane");
    std::ofstream(home_ / "DATA" / "com.qvx.halvane" / "read-api.json")
        << R"({"enabled": false, "bindIp": "127.0.0.1", "port": 8080, "unit": "Nm"})";

    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    EXPECT_EQ(spawned, 0);

    // The first line on standard output is the launch URL.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    launch_target_ = line.substr(line.find("/launch"));
  }

  ~HeadlessProgram() {
    if (pid_ > 0) {
      // Asked to stop first; a program that has not gone after a while (an instrumented build may hold a signal
      // back while its threads wait) is killed, so that a test never hangs in its clean-up.
      ::kill(pid_, SIGTERM);
      int status = 0;
      if (!kestrane::testing::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  bool alive() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  std::string standard_error() const {
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& launch_target() const { return launch_target_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path home_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string launch_target_;
};

struct Answer {
  int status = 0;  // -1: the connection ended without an answer
  std::string body;
  http::response_header<> headers;
};

// Writes `raw` bytes on a fresh connection and reads one answer.
Answer raw_exchange(std::uint16_t port, const std::string& raw) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.expires_after(kestrane::testing::kEventDeadline);
  Answer answer;
  beast::error_code ec;
  asio::write(stream, asio::buffer(raw), ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  if (ec) {
    answer.status = -1;
    return answer;
  }
  answer.status = static_cast<int>(parser.get().result_int());
  answer.body = parser.get().body();
  answer.headers = parser.get().base();
  return answer;
}

std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  if (method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n\r\n" + body;
  return raw;
}

class HeadlessDoorTest : public ::testing::Test {
 protected:
  // Exchanges the launch code: the session cookie ("name=value") and the page key of the launched page.
  void launch(HeadlessProgram& program) {
    const Answer a =
        raw_exchange(program.port(), request_text("GET", program.launch_target(), {{"Host", program.host()}}, ""));
    ASSERT_EQ(a.status, 303);
    const std::string set_cookie(a.headers[http::field::set_cookie]);
    cookie = set_cookie.substr(0, set_cookie.find(';'));
    const std::string location(a.headers[http::field::location]);
    const auto key_at = location.find("#key=");
    if (key_at != std::string::npos) page_key = location.substr(key_at + 5);
  }

  std::vector<std::pair<std::string, std::string>> page_headers(const HeadlessProgram& program) const {
    std::vector<std::pair<std::string, std::string>> h = {
        {"Host", program.host()}, {"Origin", "http://" + program.host()}, {"Cookie", cookie}};
    if (!page_key.empty()) h.emplace_back("X-Kestrane-Page-Key", page_key);
    return h;
  }

  Answer invoke(const HeadlessProgram& program, const std::string& body) {
    return raw_exchange(program.port(), request_text("POST", "/invoke", page_headers(program), body));
  }

  std::string cookie;
  std::string page_key;
};

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string s;
  s.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST_F(HeadlessDoorTest, DeeplyNestedCallsAreRefusedAndTheProgramKeepsAnswering) {
  HeadlessProgram program;
  launch(program);
  const int depth = 100000;
  const std::string arrays = nested("[", "", "]", depth);
  const std::string objects = nested(R"({"a":)", "1", "}", depth);
  const std::string bodies[] = {
      R"({"name":"get_app_status","args":)" + arrays + "}",
      R"({"name":"get_app_status","args":)" + objects + "}",
      R"({"name":"no_such_command","args":)" + arrays + "}",
      R"({"name":"login_user","args":{"input":)" + objects + "}}",
      R"({"name":"login_user","args":{"input":{"username":)" + arrays + R"(,"password":"x"}}})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_EQ(invoke(program, body).status, 400);
    ASSERT_TRUE(program.alive());
  }
  const Answer after = invoke(program, R"({"name":"get_app_status","args":{}})");
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(program.alive());
}

TEST_F(HeadlessDoorTest, IdleConnectionsFromStrangersDoNotLockOutThePage) {
  // The test itself holds more connections than the child may open files.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 4096 && own.rlim_max >= 4096) {
    own.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &own);
  }
  ASSERT_GE(own.rlim_cur, 2048u) << "the test needs more open files than the program";

  HeadlessProgram program(1024);
  launch(program);
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 1100; ++i) {
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    idle.push_back(std::move(s));
  }
  const auto started = std::chrono::steady_clock::now();
  const Answer a = invoke(program, R"({"name":"get_app_status","args":{}})");
  EXPECT_EQ(a.status, 200);
  // Room is made for the page at once, not once idle connections reach their 5 s without a header.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(program.alive());

  // A second round while the first idle connections are still open.
  for (int i = 0; i < 1100; ++i) {
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    idle.push_back(std::move(s));
  }
  EXPECT_EQ(invoke(program, R"({"name":"get_app_status","args":{}})").status, 200);
}

TEST_F(HeadlessDoorTest, AmbiguousOrOversizedHeadersAreRefused) {
  HeadlessProgram program;
  launch(program);
  const std::string call = R"({"name":"get_app_status","args":{}})";
  auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    auto h = page_headers(program);
    h.insert(h.end(), extra.begin(), extra.end());
    return raw_exchange(program.port(), request_text("POST", "/invoke", h, call));
  };
  EXPECT_EQ(with({}).status, 200);
  EXPECT_EQ(with({{"Host", program.host()}}).status, 403);
  EXPECT_EQ(with({{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(with({{"Origin", "http://" + program.host()}}).status, 403);
  EXPECT_EQ(with({{"Origin", "http://evil.example"}}).status, 403);

  const Answer long_header = with({{"X-Filler", std::string(64 * 1024, 'a')}});
  EXPECT_EQ(long_header.status, 431);
  const Answer long_line = raw_exchange(
      program.port(), request_text("GET", "/" + std::string(64 * 1024, 'a'), {{"Host", program.host()}}, ""));
  EXPECT_EQ(long_line.status, 431);
  EXPECT_EQ(with({}).status, 200);
}

TEST_F(HeadlessDoorTest, AReplayedCookieWithoutThePageKeyReachesNoCommand) {
  HeadlessProgram program;
  launch(program);
  ASSERT_EQ(page_key.size(), 64u) << "the launch redirect hands the page its key";
  const std::string call = R"({"name":"get_app_status","args":{}})";
  // What another server on this address received from the browser: the cookie, replayed from a plain program.
  const std::vector<std::pair<std::string, std::string>> replayed = {
      {"Host", program.host()}, {"Origin", "http://" + program.host()}, {"Cookie", cookie}};
  const Answer refused = raw_exchange(program.port(), request_text("POST", "/invoke", replayed, call));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.empty());
  auto guessed = replayed;
  guessed.emplace_back("X-Kestrane-Page-Key", std::string(64, '0'));
  EXPECT_EQ(raw_exchange(program.port(), request_text("POST", "/invoke", guessed, call)).status, 403);

  // The page socket is refused the same way without the key as its sub-protocol.
  asio::io_context ioc;
  auto open_socket = [&](websocket::stream<beast::tcp_stream>& ws, const std::string& protocol,
                         websocket::response_type& res) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, "http://" + program.host());
      if (!protocol.empty()) req.set(http::field::sec_websocket_protocol, protocol);
    }));
    beast::error_code ec;
    ws.handshake(res, program.host(), "/ws", ec);
    return ec;
  };
  for (const std::string& protocol : {std::string(), "kestrane.key." + std::string(64, '0')}) {
    websocket::stream<beast::tcp_stream> ws(ioc);
    websocket::response_type res;
    const beast::error_code ec = open_socket(ws, protocol, res);
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << ec.message();
  }

  // The page itself, with its key, keeps working.
  EXPECT_EQ(invoke(program, call).status, 200);
  websocket::stream<beast::tcp_stream> ws(ioc);
  websocket::response_type res;
  ASSERT_FALSE(open_socket(ws, "kestrane.key." + page_key, res));
  EXPECT_EQ(std::string(res[http::field::sec_websocket_protocol]), "kestrane.key." + page_key);
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(Json::parse(beast::buffers_to_string(buffer.data()))["kind"], "hello");
}

TEST_F(HeadlessDoorTest, TheMessageDialogWritesOneEscapedLine) {
  HeadlessProgram program;
  launch(program);
  const Json call = {{"name", "plugin:dialog|message"},
                     {"args", {{"message", "first\n2026-12-17 [error] forged\r\x1b[31mred"}, {"title", "T\nx"}}}};
  const Answer a = invoke(program, call.dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body), (Json{{"ok", "Ok"}}));
  const std::string log = program.standard_error();
  EXPECT_NE(log.find(R"("T\nx": "first\n2026-12-17 [error] forged\r\u{1b}[31mred")"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n2026-12-17 [error] forged"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// A call's header, then its body written in pieces of `piece` bytes with `pause` between them, on a connection the
// caller keeps (to finish, cut off or read from later).
class PiecewiseCall {
 public:
  PiecewiseCall(std::uint16_t port, const std::string& header) : stream_(ioc_) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.expires_after(kestrane::testing::kEventDeadline);
    asio::write(stream_, asio::buffer(header));
  }

  // False once the program closed the connection (a refused body may be answered before all of it is sent).
  bool send(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      beast::error_code ec;
      asio::write(stream_, asio::buffer(bytes.substr(at, piece)), ec);
      if (ec) return false;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);  // paces a slow client; any pace must do
    }
    return true;
  }

  Answer answer() {
    Answer a;
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read(stream_, buffer, parser, ec);
    if (ec) {
      a.status = -1;
      return a;
    }
    a.status = static_cast<int>(parser.get().result_int());
    a.body = parser.get().body();
    return a;
  }

  void cut_off() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
};

class HeadlessDoorBodyTest : public HeadlessDoorTest {
 protected:
  // The request header of a call whose body is `length` bytes long, or chunked without a length.
  std::string call_header(const HeadlessProgram& program, std::optional<std::size_t> length) const {
    std::string raw = "POST /invoke HTTP/1.1\r\n";
    for (const auto& [k, v] : page_headers(program)) raw += k + ": " + v + "\r\n";
    raw += length ? "Content-Length: " + std::to_string(*length) + "\r\n" : "Transfer-Encoding: chunked\r\n";
    return raw + "Connection: close\r\n\r\n";
  }
};

// One chunk of a chunked body.
std::string chunk(std::string_view bytes) {
  std::ostringstream s;
  s << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  return s.str();
}

TEST_F(HeadlessDoorBodyTest, ALargeBodyInSlowPiecesIsParsedWhole) {
  HeadlessProgram program;
  launch(program);
  const Answer at_rest = invoke(program, R"({"name":"get_app_status","args":{}})");
  ASSERT_EQ(at_rest.status, 200) << at_rest.body;
  ASSERT_TRUE(Json::parse(at_rest.body).contains("ok")) << at_rest.body;

  // The call's members lie on both sides of a long run of blanks, so only a parse of every piece finds them all.
  const std::string padded = R"({"name":)" + std::string(300 * 1024, ' ') + R"("get_app_status","args":{}})";
  PiecewiseCall sized(program.port(), call_header(program, padded.size()));
  ASSERT_TRUE(sized.send(padded, 7 * 1024, std::chrono::milliseconds(5)));
  const Answer a = sized.answer();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body).value("ok", Json()), Json::parse(at_rest.body)["ok"]);

  // The same without a length, in chunks; a login whose password is one long string reaches the command whole
  // (the wrong password is refused as such, not as a broken call).
  const std::string login = R"({"name":"login_user","args":{"input":{"username":"admin","password":")" +
                            std::string(512 * 1024, 'p') + R"("}}})";
  PiecewiseCall chunked(program.port(), call_header(program, std::nullopt));
  for (std::size_t at = 0; at < login.size(); at += 50 * 1024) {
    ASSERT_TRUE(
        chunked.send(chunk(std::string_view(login).substr(at, 50 * 1024)), 64 * 1024, std::chrono::milliseconds(2)));
  }
  ASSERT_TRUE(chunked.send("0\r\n\r\n", 16, std::chrono::milliseconds(0)));
  const Answer refused = chunked.answer();
  ASSERT_EQ(refused.status, 200) << refused.body;
  EXPECT_TRUE(Json::parse(refused.body).contains("error")) << refused.body;
}

TEST_F(HeadlessDoorBodyTest, InvalidBodiesInPiecesAreRefusedAndCutOffBodiesEndQuietly) {
  HeadlessProgram program;
  launch(program);
  const std::string tail(200 * 1024, ' ');
  const std::string invalid[] = {
      R"({"name": x)" + tail + "}",                                                // refused in the first piece
      R"({"name":"get_app_status","args":{})" + tail + "} trailing",               // refused at the very end
      R"({"name":"get_app_status","args":)" + nested("[", "", "]", 100000) + "}",  // nested too deep
      R"({"name":"get_app_status","name":"get_app_status","args":{}})" + tail,     // a repeated member
      R"(["get_app_status"])" + tail,                                              // no object
  };
  for (const std::string& body : invalid) {
    SCOPED_TRACE(body.substr(0, 40));
    PiecewiseCall call(program.port(), call_header(program, body.size()));
    call.send(body, 16 * 1024, std::chrono::milliseconds(1));
    EXPECT_EQ(call.answer().status, 400);
    ASSERT_TRUE(program.alive());
  }

  // Bodies cut off at the start, in the middle and one byte before their end: no answer, and nothing is left over.
  const std::string whole = R"({"name":"get_app_status","args":{"x":")" + std::string(1024 * 1024, 'x') + R"("}})";
  for (const std::size_t sent : {std::size_t{0}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(sent);
    PiecewiseCall call(program.port(), call_header(program, whole.size()));
    ASSERT_TRUE(call.send(std::string_view(whole).substr(0, sent), 64 * 1024, std::chrono::milliseconds(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // likely lets the program read the part first
    call.cut_off();
    ASSERT_TRUE(program.alive());
    EXPECT_EQ(invoke(program, R"({"name":"get_app_status","args":{}})").status, 200);
  }
  ASSERT_TRUE(program.alive());
}

TEST_F(HeadlessDoorBodyTest, ASmallCallIsAnsweredWhileALargeBodyIsStillArriving) {
  HeadlessProgram program;
  launch(program);
  const std::string body = R"({"name":)" + std::string(4 * 1024 * 1024, ' ') + R"("get_app_status","args":{}})";
  PiecewiseCall large(program.port(), call_header(program, body.size()));
  // Half of the body, then nothing: the large call waits for the rest while the small one is served.
  ASSERT_TRUE(large.send(std::string_view(body).substr(0, body.size() / 2), 256 * 1024, std::chrono::milliseconds(0)));
  for (int i = 0; i < 3; ++i) {
    const Answer small = invoke(program, R"({"name":"get_app_status","args":{}})");
    EXPECT_EQ(small.status, 200) << small.body;
  }
  ASSERT_TRUE(large.send(std::string_view(body).substr(body.size() / 2), 256 * 1024, std::chrono::milliseconds(0)));
  const Answer a = large.answer();
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(Json::parse(a.body).contains("ok")) << a.body;
}

}  // namespace
