#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "shell/embedded_assets.h"
#include "support/wait_until.h"

namespace kestrane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A header sent twice keeps its last value here, because the map has one entry per name.
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  // An absent header and an empty one look the same through this; tests that must know a header
  // was not sent ask headers.count instead.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection, as a browser or another local process would send it.
HttpAnswer request(std::uint16_t port, http::verb method, std::string target, const Headers& headers,
                   std::string body = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  // Nothing is added on the caller's behalf, not even Host, so a test can leave out any header it
  // wants to see missed. Of two entries with the same name the later one replaces the earlier.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD may announce a length without sending a body; without skip the read would
  // wait for bytes that never come.
  if (method == http::verb::head) parser.skip(true);
  // Throws when the bridge hangs up before a whole answer has arrived; a caller that allows for
  // this has to catch it.
  http::read(stream, buffer, parser);
  HttpAnswer answer;
  const auto& res = parser.get();
  answer.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  answer.body = res.body();
  beast::error_code ec;
  // The answer is already complete, so an error here, such as the bridge having closed first, is
  // ignored.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return answer;
}

std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes a terminating NUL after the text, hence the extra byte, and returns the
  // length without it. 32 bytes need 4 * 11 = 44 characters, so 45 are reserved and then cut to
  // 44.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A stand-in for the dispatcher: answers a few names the way the app does, and records what reached it.
struct FakeDispatcher {
  // Guards names, workers and stream_channel between the handler and the test's thread. The tests
  // read stream_channel without it, but only after join() has ended the workers.
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread> workers;
  std::optional<Channel> stream_channel;
  std::atomic<bool> caller_left = false;

  // Records the name first, then picks the behaviour by name: an answer at once, or one from a
  // worker thread that join() later collects. Each branch replies exactly once, also where it
  // fails early.
  void operator()(Invocation inv) {
    {
      std::lock_guard lock(mutex);
      names.push_back(inv.name);
    }
    if (inv.name == "list_sensors") {
      inv.reply(
          std::unexpected(Json{{"code", "device_unavailable"}, {"message", "無法完成操作。"}, {"retryable", true}}));
    } else if (inv.name == "export_records_excel") {
      // A binary answer: every byte value, `size` long, or the error answer when asked for none.
      const std::size_t size = inv.args.value("size", std::size_t{0});
      if (size == 0) {
        return inv.reply(std::unexpected(
            Json{{"code", "record_invalid"}, {"message", "Excel 匯出資料不可空白。"}, {"retryable", false}}));
      }
      std::vector<std::uint8_t> bytes(size);
      // 7 and 256 have no common factor, so any 256 bytes in a row hold every value once; at i =
      // 37 the count wraps, 259 % 256 = 3. The test works out the same formula to compare.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
      inv.reply(Json::binary(std::move(bytes)));
    } else if (inv.name == "get_app_status") {
      // Answered later from another thread, as a command body on the blocking pool would.
      std::lock_guard lock(mutex);
      workers.emplace_back([inv = std::move(inv)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a body's work; its length does not matter
        inv.reply(Json{{"echo", inv.args}});
      });
    } else if (inv.name == "get_sync_status") {
      // Waits until its caller is gone (or the event deadline passed), and notes which came first.
      std::lock_guard lock(mutex);
      workers.emplace_back([this, inv = std::move(inv)] {
        // Stays false when the wait runs out with the caller still there, so the flag tells a
        // noticed hang-up from a mere timeout. The reply is sent in both cases.
        caller_left = kestrane::testing::wait_until([&] { return !inv.caller_present(); });
        inv.reply(Json(nullptr));
      });
    } else if (inv.name == "start_realtime_stream") {
      // Fails when the document named by the call is no longer open; the error text then travels
      // back as the call's answer.
      auto channel = inv.channel(inv.args["onEvent"]);
      if (!channel) return inv.reply(std::unexpected(Json("realtime_channel_closed")));
      const int count = inv.args.value("count", 0);
      const std::size_t padding = inv.args.value("padding", std::size_t{0});
      {
        std::lock_guard lock(mutex);
        stream_channel = *channel;
        // The worker gets its own copy of the channel, and the reply below does not wait for it,
        // so messages may reach the page before or after the call's answer.
        workers.emplace_back([channel = *channel, count, padding] {
          const std::string pad(padding, 'p');
          for (int i = 0; i < count; ++i) {
            Json payload{{"n", i}};
            if (padding > 0) payload["pad"] = pad;
            // Sending fails once the page is gone. That ends the worker early and lets join()
            // return even when the page never read the messages.
            if (!channel.send(payload)) return;
          }
        });
      }
      inv.reply(Json(nullptr));
    } else {
      inv.reply(Json(nullptr));
    }
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return names;
  }

  // Takes the threads out under the lock but joins them outside it, so a call arriving meanwhile
  // can still record itself. A second join, as in TearDown after a test's own, finds the list
  // empty.
  void join() {
    std::vector<std::thread> w;
    {
      std::lock_guard lock(mutex);
      w.swap(workers);
    }
    for (auto& t : w) t.join();
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_unique<ShellCore>(build_app_context(), [this](Invocation inv) { dispatcher(std::move(inv)); });
    BridgeOptions options;
    // Set to 1 MiB so that a page which stops reading goes over the limit after a few of the 64
    // KiB messages sent by the test for it.
    options.page_queue_limit = kPageQueueLimit;
    auto started = Bridge::start(*core, options);
    ASSERT_TRUE(started.has_value()) << started.error();
    bridge = std::move(*started);
    port = bridge->port();
    host = "127.0.0.1:" + std::to_string(port);
  }

  // Workers may still be answering calls or sending on channels, so they are joined before the
  // bridge stops. The pointer is empty when a test has destroyed the bridge itself, or when SetUp
  // failed to start it.
  void TearDown() override {
    dispatcher.join();
    if (bridge) bridge->stop();
  }

  // Cuts scheme and host from the launch URL, since a request line takes the path and query alone.
  std::string launch_target() const {
    const std::string url = bridge->launch_url();
    return url.substr(url.find("/launch"));
  }

  // Exchanges the launch code and returns the "name=value" part of the session cookie; keeps the page key that
  // the redirect hands to the page.
  std::string sign_in() {
    // This uses up the launch code, so it works once per bridge; a second call in the same test
    // would be refused.
    const HttpAnswer a = request(port, http::verb::get, launch_target(), {{"Host", host}});
    EXPECT_EQ(a.status, 303);
    const std::string location = a.header("location");
    // The key comes in the fragment of the redirect, which a browser keeps to itself and does not
    // send with its next request. For "/#key=ab" the part after the equals sign, "ab", is stored.
    EXPECT_TRUE(location.starts_with("/#key=")) << location;
    page_key = location.substr(location.find('=') + 1);
    const std::string cookie = a.header("set-cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  // The full set that an admitted page sends. Tests for refusals start from a smaller set or spoil
  // one entry. It needs sign_in to have run, because page_key is empty before that.
  Headers page_headers(const std::string& cookie) const {
    return {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://" + host}, {"X-Kestrane-Page-Key", page_key}};
  }

  HttpAnswer invoke(const std::string& cookie, const Json& call) {
    Headers h = page_headers(cookie);
    h.emplace_back("Content-Type", "application/json");
    return request(port, http::verb::post, "/invoke", h, call.dump());
  }

  static constexpr std::size_t kPageQueueLimit = 1024 * 1024;

  // The order of these members matters: they are destroyed from the bottom up, so the bridge goes
  // before the core it was started on, and the core before the dispatcher that its handler calls.
  FakeDispatcher dispatcher;
  std::unique_ptr<ShellCore> core;
  std::unique_ptr<Bridge> bridge;
  std::uint16_t port = 0;
  std::string host;
  std::string page_key;
};

// The page's WebSocket, as the front-end opens it.
class PageSocket {
 public:
  // Connects, shakes hands and reads the hello, so document is valid once the constructor returns.
  // A refused upgrade makes the handshake throw, which the refusal tests rely on. An empty origin
  // stands for the bridge's own, and an empty page key sends no subprotocol at all.
  PageSocket(std::uint16_t port, const std::string& cookie, const std::string& page_key, std::string origin = {})
      : ws_(ioc_) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (origin.empty()) origin = "http://" + host;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, origin);
      // A browser page cannot set headers of its own on a WebSocket, so the key travels as a
      // subprotocol name instead of in X-Kestrane-Page-Key.
      if (!page_key.empty()) req.set(http::field::sec_websocket_protocol, "kestrane.key." + page_key);
    }));
    ws_.handshake(host, "/ws");
    const Json hello = next();
    EXPECT_EQ(hello["kind"], "hello");
    document = hello["document"].get<DocumentId>();
  }

  // Blocks until a message arrives, so call it only when one is due.
  Json next() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

  void close() { ws_.close(websocket::close_code::going_away); }

  DocumentId document = 0;

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

using kestrane::testing::wait_until;

TEST_F(BridgeTest, TheLaunchCodeIsExchangedOnceForAStrictHttpOnlyCookie) {
  const std::string url = bridge->launch_url();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/launch?code=")) << url;
  EXPECT_EQ(bridge->origin(), "http://127.0.0.1:" + std::to_string(port));

  // A wrong code does not burn the right one.
  const HttpAnswer wrong = request(port, http::verb::get, "/launch?code=00", {{"Host", host}});
  // Refused launches carry one line on how to get a new link (English without an Accept-Language), never a cookie.
  const std::string refused_line = "This sign-in link has already been used. Start QVX RF again to get a new link.\n";
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, refused_line);
  EXPECT_EQ(wrong.headers.count("set-cookie"), 0u);

  // The right code still works after the wrong attempt above. "/#key=" has six characters, so
  // substr(6) below leaves the key itself.
  const HttpAnswer first = request(port, http::verb::get, launch_target(), {{"Host", host}});
  EXPECT_EQ(first.status, 303);
  const std::string location = first.header("location");
  ASSERT_TRUE(location.starts_with("/#key=")) << location;
  const std::string key = location.substr(6);
  EXPECT_EQ(key.size(), 64u);
  const std::string cookie = first.header("set-cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  // The text after the first equals sign of the launch URL is the code. Neither it nor the page
  // key may appear in the cookie, so knowing one of the three values does not give another.
  EXPECT_EQ(cookie.find(bridge->launch_url().substr(bridge->launch_url().find('=') + 1)), std::string::npos)
      << "the session secret must not be the launch code";
  EXPECT_EQ(cookie.find(key), std::string::npos) << "the page key must not be the session secret";

  // The same link a second time gets the same refusal as a wrong code and sets no cookie.
  const HttpAnswer again = request(port, http::verb::get, launch_target(), {{"Host", host}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, refused_line);
  EXPECT_EQ(again.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(again.headers.count("set-cookie"), 0u);

  const HttpAnswer page =
      request(port, http::verb::get, "/", {{"Host", host}, {"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(page.status, 200);
}

TEST_F(BridgeTest, RequestsWithoutTheCookieOrFromAnotherHostOrOriginGetNothing) {
  const std::string cookie = sign_in();
  const std::string p = std::to_string(port);
  struct Case {
    const char* what;
    Headers headers;
  };
  // Each case leaves out or changes one thing. Origin may be absent, as in the host cases, but
  // when present it has to match in scheme, host and port; "null" does not count as absent.
  const Case cases[] = {
      {"no cookie", {{"Host", host}}},
      {"wrong cookie", {{"Host", host}, {"Cookie", "kestrane_bridge=0123"}}},
      {"foreign origin", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"same host other port origin", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}},
      {"https origin", {{"Host", host}, {"Cookie", cookie}, {"Origin", "https://127.0.0.1:" + p}}},
      {"null origin", {{"Host", host}, {"Cookie", cookie}, {"Origin", "null"}}},
      {"foreign host", {{"Host", "evil.example:" + p}, {"Cookie", cookie}}},
      {"host without port", {{"Host", "127.0.0.1"}, {"Cookie", cookie}}},
      {"host other port", {{"Host", "127.0.0.1:1"}, {"Cookie", cookie}}},
      {"no host", {{"Cookie", cookie}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No case sends the page key, so the calls to /invoke would be refused for that alone; the two
    // GETs show that cookie, host and origin are checked by themselves. The answer is bare,
    // without even the policy header.
    for (const auto& [method, target] : {std::pair{http::verb::get, "/"}, std::pair{http::verb::get, "/index.html"},
                                         std::pair{http::verb::post, "/invoke"}}) {
      Headers h = c.headers;
      const HttpAnswer a = request(port, method, target, h, R"({"name":"get_app_status","args":{}})");
      EXPECT_EQ(a.status, 403) << target;
      EXPECT_TRUE(a.body.empty()) << target;
      EXPECT_EQ(a.headers.count("content-security-policy"), 0u);
    }
  }
  EXPECT_TRUE(dispatcher.seen().empty());

  // The WebSocket upgrade is refused the same way.
  EXPECT_ANY_THROW(PageSocket(port, "kestrane_bridge=nope", page_key));
  EXPECT_ANY_THROW(PageSocket(port, cookie, page_key, "http://evil.example"));
  // The cookie alone (as any server on this address may have received it) opens no page socket.
  EXPECT_ANY_THROW(PageSocket(port, cookie, ""));
  // A key of the right length but the wrong digits is refused too, so it is not just the presence
  // or shape of the subprotocol that counts.
  EXPECT_ANY_THROW(PageSocket(port, cookie, std::string(page_key.size(), '0')));
  EXPECT_EQ(core->open_document_count(), 0u);

  // localhost is the same bridge.
  const HttpAnswer via_localhost =
      request(port, http::verb::get, "/",
              {{"Host", "localhost:" + p}, {"Cookie", cookie}, {"Origin", "http://localhost:" + p}});
  EXPECT_EQ(via_localhost.status, 200);
}

TEST_F(BridgeTest, AssetsCarryTheirContentTypesAndPagesThePolicyWithModuleHashes) {
  const std::string cookie = sign_in();
  const Headers h = {{"Host", host}, {"Cookie", cookie}};
  const HttpAnswer index = request(port, http::verb::get, "/", h);
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<title>QVX RF</title>"), std::string::npos);
  const std::string csp = index.header("content-security-policy");

  // Hash every module script independently of the build tool.
  std::vector<std::pair<std::string, std::string>> hashes;  // lower-case file name, source expression
  int scripts = 0;
  // Fetches each embedded file by its own path and compares it with the embedded bytes. The hash
  // is taken from the body as served, because that is what a browser would hash.
  for (const EmbeddedAsset& asset : embedded_assets()) {
    const HttpAnswer a = request(port, http::verb::get, std::string(asset.path), h);
    SCOPED_TRACE(std::string(asset.path));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), asset.content_type);
    EXPECT_EQ(a.body, std::string(asset.bytes.begin(), asset.bytes.end()));
    if (asset.path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(a.header("content-type"), "text/javascript; charset=utf-8");
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(a.body.data()), a.body.size(), digest);
      std::string name(asset.path.substr(asset.path.rfind('/') + 1));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      hashes.emplace_back(name, "'sha256-" + base64(digest, sizeof digest) + "'");
      // Eight characters for the quote and "sha256-", 44 for the base64 text of 32 bytes and one
      // closing quote make 53.
      EXPECT_EQ(hashes.back().second.size(), 53u);
    }
    if (asset.path.ends_with(".css")) {
      EXPECT_EQ(a.header("content-type"), "text/css; charset=utf-8");
    }
  }
  ASSERT_GT(scripts, 0);
  std::string script_src = "script-src 'self'";
  // The module hashes follow the file names compared without regard to letter case.
  std::sort(hashes.begin(), hashes.end());
  for (const auto& [name, hash] : hashes) script_src += " " + hash;
  const std::string origin = "http://" + host;
  // Compares the whole header, so a directive that is added, dropped or moved fails the test, as
  // does a hash out of order.
  EXPECT_EQ(csp, "default-src 'self'; connect-src ipc: " + origin + " ws://" + host +
                     "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                     "object-src 'none'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'; " +
                     script_src);
  EXPECT_EQ(csp.find("nonce"), std::string::npos);

  // Paths have to match exactly: another letter case, a file under the wrong folder or a path that
  // climbs upwards finds nothing. Either status will do, since some of these targets are not well
  // formed.
  for (const char* missing : {"/INDEX.html", "/assets/index.html", "index.html", "/nothing.js", "/../index.html"}) {
    SCOPED_TRACE(missing);
    const HttpAnswer a = request(port, http::verb::get, missing, h);
    EXPECT_TRUE(a.status == 404 || a.status == 400) << a.status;
    EXPECT_TRUE(a.body.empty());
  }
  const HttpAnswer head = request(port, http::verb::head, "/index.html", h);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(BridgeTest, CommandCallsAreCheckedAgainstTheGrantsBeforeTheHandler) {
  const std::string cookie = sign_in();
  // A command that fails still answers with status 200; the failure is in the body, under "error"
  // instead of "ok". HTTP statuses of 400 and above are left for requests that never became a
  // call.
  const HttpAnswer granted = invoke(cookie, Json{{"name", "list_sensors"}, {"args", {{"sessionToken", "s"}}}});
  ASSERT_EQ(granted.status, 200);
  EXPECT_EQ(granted.header("content-type"), "application/json");
  EXPECT_EQ(Json::parse(granted.body),
            Json::parse(R"({"error":{"code":"device_unavailable","message":"無法完成操作。","retryable":true}})"));

  const HttpAnswer later = invoke(cookie, Json{{"name", "get_app_status"}, {"args", {{"x", 1}}}});
  EXPECT_EQ(Json::parse(later.body), Json::parse(R"({"ok":{"echo":{"x":1}}})"));

  // Names without a grant get an error in the envelope and do not reach the dispatcher, as the
  // list of seen names below shows. The granted list_sensors in another letter case is refused as
  // well.
  for (const char* refused : {"plugin:dialog|confirm", "List_Sensors", "plugin:event|emit", "plugin:window|close"}) {
    SCOPED_TRACE(refused);
    const HttpAnswer a = invoke(cookie, Json{{"name", refused}, {"args", Json::object()}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(Json::parse(a.body), (Json{{"error", std::string("Command ") + refused + " not allowed by ACL"}}));
  }
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"list_sensors", "get_app_status"}));

  // The cookie alone does not reach a command: the page key is missing, wrong or given twice.
  const std::string call = R"({"name":"list_sensors","args":{}})";
  const Headers without_key = {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://" + host}};
  Headers wrong_key = without_key;
  wrong_key.emplace_back("X-Kestrane-Page-Key", std::string(page_key.size(), 'f'));
  for (const Headers& h : {without_key, wrong_key}) {
    const HttpAnswer a = request(port, http::verb::post, "/invoke", h, call);
    EXPECT_EQ(a.status, 403);
    EXPECT_TRUE(a.body.empty());
  }
  EXPECT_EQ(dispatcher.seen().size(), 2u);

  // These come with all the right headers, so the body alone earns the 400: empty, cut off, not an
  // object, without a name, or with a name that is no string.
  for (const char* malformed : {"", "{", "[]", R"({"args":{}})", R"({"name":3})"}) {
    SCOPED_TRACE(malformed);
    Headers h = page_headers(cookie);
    EXPECT_EQ(request(port, http::verb::post, "/invoke", h, malformed).status, 400);
  }
  EXPECT_EQ(request(port, http::verb::get, "/invoke", page_headers(cookie)).status, 405);
}

TEST_F(BridgeTest, ABinaryAnswerIsTheRawBodyAndItsErrorsStayTheJsonEnvelope) {
  const std::string cookie = sign_in();
  // 1 is the smallest binary answer, 256 holds each byte value once, including zero, and 3 MiB + 5
  // is large and not a round size.
  for (const std::size_t size : {std::size_t{1}, std::size_t{256}, std::size_t{3} * 1024 * 1024 + 5}) {
    SCOPED_TRACE(size);
    const HttpAnswer a = invoke(cookie, Json{{"name", "export_records_excel"}, {"args", {{"size", size}}}});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "application/octet-stream");
    EXPECT_EQ(a.header("content-length"), std::to_string(size));
    ASSERT_EQ(a.body.size(), size);
    bool same = true;
    // A plain loop that stops at the first difference, so that a failure does not print megabytes
    // of bytes.
    for (std::size_t i = 0; i < size && same; ++i) same = static_cast<std::uint8_t>(a.body[i]) == i * 7 % 256;
    EXPECT_TRUE(same) << "the body must be the answer's bytes as they are";
  }
  const HttpAnswer refused = invoke(cookie, Json{{"name", "export_records_excel"}, {"args", {{"size", 0}}}});
  EXPECT_EQ(refused.header("content-type"), "application/json");
  EXPECT_EQ(
      Json::parse(refused.body),
      Json::parse(R"({"error":{"code":"record_invalid","message":"Excel 匯出資料不可空白。","retryable":false}})"));
}

TEST_F(BridgeTest, ACallWhoseClientHungUpIsNoLongerWanted) {
  const std::string cookie = sign_in();
  {
    // A call that is answered stays wanted while it runs.
    const HttpAnswer a = invoke(cookie, Json{{"name", "get_app_status"}, {"args", Json::object()}});
    EXPECT_EQ(a.status, 200);
  }
  asio::io_context ioc;
  // request() would wait for the answer, so the call is written by hand on a connection that can
  // be dropped while the command is still running.
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/invoke", 11};
  for (const auto& [k, v] : page_headers(cookie)) req.set(k, v);
  req.body() = R"({"name":"get_sync_status","args":{}})";
  req.prepare_payload();
  http::write(stream, req);
  // The second name is that of get_sync_status, after the get_app_status above. Waiting for it
  // makes sure the hang-up comes after the call has reached the dispatcher.
  EXPECT_TRUE(wait_until([&] { return dispatcher.seen().size() == 2; }));
  EXPECT_FALSE(dispatcher.caller_left.load()) << "still connected";
  stream.socket().close();
  // The worker sets caller_left before it ends, so the flag is final after the join.
  dispatcher.join();
  EXPECT_TRUE(dispatcher.caller_left.load());
}

TEST_F(BridgeTest, OnlyAnAdmittedCallerMayPostALargeBody) {
  const std::string cookie = sign_in();
  const std::string big(2 * 1024 * 1024, 'x');
  const Json call = {{"name", "get_app_status"}, {"args", {{"blob", big}}}};
  int refused_status = 0;
  // The body is larger than the bridge must take from a caller without the cookie, so it may
  // answer 403 or close while the client is still writing, which makes request() throw. Both count
  // as refused.
  try {
    refused_status = request(port, http::verb::post, "/invoke", {{"Host", host}}, call.dump()).status;
  } catch (const std::exception&) {
    refused_status = -1;  // the bridge hung up without reading the body: nothing served either
  }
  EXPECT_TRUE(refused_status == 403 || refused_status == -1) << refused_status;
  EXPECT_TRUE(dispatcher.seen().empty());

  const HttpAnswer admitted = invoke(cookie, call);
  ASSERT_EQ(admitted.status, 200);
  // The echoed text has its full length, so the admitted body was read to its end.
  EXPECT_EQ(Json::parse(admitted.body)["ok"]["echo"]["blob"].get<std::string>().size(), big.size());
}

// A connection kept open across requests, as a browser keeps one alive or another local process holds one.
class KeptConnection {
 public:
  explicit KeptConnection(std::uint16_t port) : stream_(ioc_) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // Writes a request's header (and `body`, which may be only the start of what the header announces); false once
  // the bridge has closed the connection.
  bool write(http::verb method, const std::string& target, const Headers& headers, std::string_view body = {}) {
    std::string raw = std::string(http::to_string(method)) + " " + target + " HTTP/1.1\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    raw += "\r\n";
    raw += body;
    beast::error_code ec;
    stream_.expires_after(kestrane::testing::kEventDeadline);
    asio::write(stream_, asio::buffer(raw), ec);
    return !ec;
  }

  // The status of the next answer, or -1 when the connection ended without one.
  int answer() {
    beast::error_code ec;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    stream_.expires_after(kestrane::testing::kEventDeadline);
    http::read(stream_, buffer_, parser, ec);
    return ec ? -1 : static_cast<int>(parser.get().result_int());
  }

  int exchange(http::verb method, const std::string& target, Headers headers, const std::string& body = {}) {
    // Only a POST gets a length here; the GETs sent through this have no body.
    if (method == http::verb::post) headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (!write(method, target, headers, body)) return -1;
    return answer();
  }

  // Waits until the bridge ends the connection; false when it still stood at the event deadline or sent anything.
  bool ended_by_bridge() {
    char byte = 0;
    beast::error_code ec;
    stream_.expires_after(kestrane::testing::kEventDeadline);
    // No byte may arrive: a clean end or a reset counts as the bridge closing, while leftover data
    // or another error does not.
    const std::size_t got = stream_.read_some(asio::buffer(&byte, 1), ec);
    return got == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  // Kept between answers, because a read may take in bytes that belong to the next one.
  beast::flat_buffer buffer_;
};

TEST_F(BridgeTest, ARequestThatIsNotAdmittedIsAnsweredOnItsHeaderAndItsBodyIsNeverRead) {
  const std::string cookie = sign_in();
  const Headers cookie_only = {{"Host", host}, {"Origin", "http://" + host}, {"Cookie", cookie}};
  Headers wrong_key = cookie_only;
  wrong_key.emplace_back("X-Kestrane-Page-Key", std::string(page_key.size(), 'f'));
  const Headers no_cookie = {{"Host", host}, {"Origin", "http://" + host}};
  const std::string mib200 = std::to_string(std::size_t{200} * 1024 * 1024);
  // More than even the page's own call may announce; the last case needs it, since for the others
  // 200 MiB is already enough.
  const std::string mib300 = std::to_string(std::size_t{300} * 1024 * 1024);
  // Each announces far more than it sends; only the start of the body follows the header, and the answer must come
  // without the rest. Only the page's call may bring a large body (up to its limit): any other request is refused,
  // or turned away as too large.
  const std::string start(4096, '[');
  struct Case {
    const char* what;
    http::verb method;
    const char* target;
    Headers headers;
    std::string length;  // empty: chunked
    int status;
  };
  // A call that lacks the cookie or the right key gets 403, whatever length it announces. With
  // those in order, 413 means that this kind of request may not bring so much: a file request,
  // another method than POST, or a call above its own limit.
  const Case cases[] = {
      {"call with the cookie alone", http::verb::post, "/invoke", cookie_only, mib200, 403},
      {"chunked call with the cookie alone", http::verb::post, "/invoke", cookie_only, "", 403},
      {"call with a wrong key", http::verb::post, "/invoke", wrong_key, mib200, 403},
      {"call without the cookie", http::verb::post, "/invoke", no_cookie, mib200, 403},
      {"chunked call without the cookie", http::verb::post, "/invoke", no_cookie, "", 403},
      {"file with the cookie and a body", http::verb::get, "/index.html", cookie_only, mib200, 413},
      {"page's request that is no call", http::verb::put, "/invoke", page_headers(cookie), mib200, 413},
      {"page's call beyond the limit of a call", http::verb::post, "/invoke", page_headers(cookie), mib300, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers h = c.headers;
    h.emplace_back(c.length.empty() ? "Transfer-Encoding" : "Content-Length", c.length.empty() ? "chunked" : c.length);
    KeptConnection connection(port);
    // 1000 in hexadecimal is 4096, the size of start, so this is one whole chunk. The final empty
    // chunk is left out, so the body is never finished.
    const std::string body = c.length.empty() ? "1000\r\n" + start + "\r\n" : start;
    ASSERT_TRUE(connection.write(c.method, c.target, h, body));
    EXPECT_EQ(connection.answer(), c.status);
    // The rest of the announced body never comes, so the connection cannot carry another request
    // and has to end after the answer.
    EXPECT_TRUE(connection.ended_by_bridge());
  }
  EXPECT_TRUE(dispatcher.seen().empty());
  EXPECT_EQ(invoke(cookie, Json{{"name", "list_sensors"}, {"args", Json::object()}}).status, 200);
}

TEST_F(BridgeTest, ConnectionsThatShowedOnlyTheCookieAreStrangersAndTheOldestMakesRoom) {
  const std::string cookie = sign_in();
  const Headers cookie_only = {{"Host", host}, {"Cookie", cookie}};
  const std::string call = R"({"name":"list_sensors","args":{}})";
  // The page's connection loads a file first, like a browser's, and becomes the page's with its first call.
  KeptConnection page(port);
  ASSERT_EQ(page.exchange(http::verb::get, "/index.html", cookie_only), 200);
  // Sending the page key here is what lifts this connection out of the strangers, though it began
  // with a plain file request like them.
  ASSERT_EQ(page.exchange(http::verb::post, "/invoke", page_headers(cookie), call), 200);

  KeptConnection oldest(port);
  ASSERT_EQ(oldest.exchange(http::verb::get, "/index.html", cookie_only), 200);
  // Held by pointer because the io_context inside can be neither copied nor moved, as a growing
  // vector would need.
  std::vector<std::unique_ptr<KeptConnection>> newer;
  // With the first one that makes 65 strangers, and by then the first must have been closed. Each
  // newcomer still gets its file.
  for (int i = 0; i < 64; ++i) {
    newer.push_back(std::make_unique<KeptConnection>(port));
    ASSERT_EQ(newer.back()->exchange(http::verb::get, "/index.html", cookie_only), 200) << i;
  }
  EXPECT_TRUE(oldest.ended_by_bridge()) << "the oldest stranger makes room for the newest";
  EXPECT_EQ(page.exchange(http::verb::post, "/invoke", page_headers(cookie), call), 200)
      << "the page's connection is no stranger";
}

TEST_F(BridgeTest, TheKeepAliveOfACookieAloneEndsSoonWhileThePagesStays) {
  const std::string cookie = sign_in();
  const std::string call = R"({"name":"list_sensors","args":{}})";
  // The page's connection is used first and the stranger's after it, so when the bridge has closed
  // the stranger, the page's has been idle even longer and still has to work.
  KeptConnection page(port);
  ASSERT_EQ(page.exchange(http::verb::post, "/invoke", page_headers(cookie), call), 200);
  // Idle from here on, longer than the stranger below.
  KeptConnection stranger(port);
  ASSERT_EQ(stranger.exchange(http::verb::get, "/index.html", {{"Host", host}, {"Cookie", cookie}}), 200);
  EXPECT_TRUE(stranger.ended_by_bridge());
  EXPECT_EQ(page.exchange(http::verb::post, "/invoke", page_headers(cookie), call), 200);
}

TEST_F(BridgeTest, ChannelMessagesArriveInOrderAndStopWhenThePageGoes) {
  const std::string cookie = sign_in();
  auto page = std::make_unique<PageSocket>(port, cookie, page_key);
  EXPECT_EQ(core->open_document_count(), 1u);
  // The call's answer comes over HTTP and the 2000 messages over the socket. Index counts up from
  // 0 within the channel, so a gap or a swap fails at the first wrong message.
  const HttpAnswer a = invoke(cookie, Json{{"name", "start_realtime_stream"},
                                           {"args", {{"onEvent", "__CHANNEL__:4"}, {"count", 2000}}},
                                           {"document", page->document}});
  EXPECT_EQ(Json::parse(a.body), (Json{{"ok", nullptr}}));
  for (int i = 0; i < 2000; ++i) {
    const Json m = page->next();
    ASSERT_EQ(m["kind"], "channel");
    ASSERT_EQ(m["channel"], 4);
    ASSERT_EQ(m["index"], i);
    ASSERT_EQ(m["payload"]["n"], i);
  }
  dispatcher.join();
  Channel channel = *dispatcher.stream_channel;
  EXPECT_TRUE(channel.send(Json("still here")).has_value());
  EXPECT_EQ(page->next()["payload"], "still here");

  // The page reloads: its socket closes, a new page opens with a new document.
  page->close();
  page.reset();
  // The bridge notices the closed socket in its own time, so the count is waited for. Only then is
  // the send below sure to fail.
  EXPECT_TRUE(wait_until([&] { return core->open_document_count() == 0; }));
  EXPECT_FALSE(channel.send(Json("gone")).has_value());
  PageSocket reloaded(port, cookie, page_key);
  // The reloaded page gets a new id, so a call still naming the old document cannot be mistaken
  // for one of the new page, even with the same channel number.
  EXPECT_NE(reloaded.document, channel.document());
  // A call naming the old document cannot reach a channel of it.
  const HttpAnswer stale = invoke(cookie, Json{{"name", "start_realtime_stream"},
                                               {"args", {{"onEvent", "__CHANNEL__:4"}, {"count", 1}}},
                                               {"document", channel.document()}});
  EXPECT_EQ(Json::parse(stale.body), (Json{{"error", "realtime_channel_closed"}}));
}

TEST_F(BridgeTest, APageThatStopsReadingIsDroppedAndItsDocumentCloses) {
  const std::string cookie = sign_in();
  std::vector<DocumentId> closed;
  std::mutex m;
  core->add_document_closed_hook([&](DocumentId d) {
    std::lock_guard lock(m);
    closed.push_back(d);
  });
  // Declared after closed and m, which the hook refers to and may use from another thread while
  // this page is being dropped.
  PageSocket page(port, cookie, page_key);
  // Far more than the bridge holds for one page (and than the system's socket buffers take), and the page reads
  // none of it.
  const HttpAnswer a =
      invoke(cookie, Json{{"name", "start_realtime_stream"},
                          {"args", {{"onEvent", "__CHANNEL__:3"}, {"count", 512}, {"padding", 64 * 1024}}},
                          {"document", page.document}});
  EXPECT_EQ(Json::parse(a.body), (Json{{"ok", nullptr}}));
  // The worker returns when it has sent everything or when a send fails; the channel has to be
  // closed by then.
  dispatcher.join();
  EXPECT_FALSE(dispatcher.stream_channel->is_open());
  EXPECT_TRUE(wait_until([&] { return core->open_document_count() == 0; }));
  // The closed-document hook runs after the document has left the count.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return !closed.empty();
  }));
  {
    std::lock_guard lock(m);
    // Exactly one entry: the hook runs once for the document, not once for each message that
    // failed.
    EXPECT_EQ(closed, std::vector<DocumentId>{page.document});
  }
  bridge->stop();  // before the hook's locals go
}

TEST_F(BridgeTest, EventsReachTheListeningPageUntilItUnlistens) {
  const std::string cookie = sign_in();
  PageSocket page(port, cookie, page_key);
  const HttpAnswer listened = invoke(
      cookie,
      Json{{"name", "plugin:event|listen"},
           {"args", {{"event", "kestrane://tool-fault"}, {"target", {{"kind", "Any"}}}, {"handler", "__CHANNEL__:1"}}},
           {"document", page.document}});
  const Json id = Json::parse(listened.body)["ok"];
  ASSERT_TRUE(id.is_number_unsigned()) << listened.body;
  // The second listener serves as a marker: after the first has gone, a message for it proves that
  // nothing came before.
  invoke(cookie, Json{{"name", "plugin:event|listen"},
                      {"args", {{"event", "kestrane://sensors-updated"}, {"handler", "__CHANNEL__:2"}}},
                      {"document", page.document}});
  core->emit("kestrane://tool-fault", Json{{"fault", "x"}});
  Json m = page.next();
  EXPECT_EQ(m["channel"], 1);
  EXPECT_EQ(m["payload"], (Json{{"event", "kestrane://tool-fault"}, {"id", id}, {"payload", {{"fault", "x"}}}}));

  const HttpAnswer unlistened = invoke(cookie, Json{{"name", "plugin:event|unlisten"},
                                                    {"args", {{"event", "kestrane://tool-fault"}, {"eventId", id}}},
                                                    {"document", page.document}});
  EXPECT_EQ(Json::parse(unlistened.body), (Json{{"ok", nullptr}}));
  // Both events go out in this order and the next message is the second one, so the first was not
  // delivered. This avoids waiting for some time to see that nothing arrives.
  core->emit("kestrane://tool-fault", Json(2));
  core->emit("kestrane://sensors-updated", Json(3));
  m = page.next();
  EXPECT_EQ(m["payload"]["event"], "kestrane://sensors-updated");
  EXPECT_EQ(m["payload"]["payload"], 3);
}

TEST_F(BridgeTest, StoppingWithAPageOpenClosesItsDocument) {
  const std::string cookie = sign_in();
  std::vector<DocumentId> closed;
  std::mutex m;
  core->add_document_closed_hook([&](DocumentId d) {
    std::lock_guard lock(m);
    closed.push_back(d);
  });
  PageSocket page(port, cookie, page_key);
  auto channel = core->channel(page.document, Json("__CHANNEL__:9"));
  ASSERT_TRUE(channel.has_value());
  // No waiting follows: when stop() returns, the document must already have left the count, its
  // channels must refuse messages and the hook must have run.
  bridge->stop();
  EXPECT_EQ(core->open_document_count(), 0u);
  EXPECT_FALSE(channel->send(Json(1)).has_value());
  std::lock_guard lock(m);
  EXPECT_EQ(closed, std::vector<DocumentId>{page.document});
}

TEST_F(BridgeTest, ABridgeDestroyedWithStrangersStillConnectedEndsCleanly) {
  // Connections that never sent a header are still waiting in the bridge's list of pending connections when it
  // goes; their ends touch that list, which must outlive them (the sanitizer stages see any use after its end).
  asio::io_context client;
  std::vector<tcp::socket> strangers;
  for (int i = 0; i < 8; ++i) {
    strangers.emplace_back(client);
    strangers.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // Likely lets the bridge accept them first (connections it never accepted end with it as well).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Destroys the bridge without calling stop() first; TearDown then finds the pointer empty and
  // leaves it alone.
  bridge.reset();
  for (auto& socket : strangers) {
    char byte = 0;
    beast::error_code ec;
    // Returns when the connection ends; the error shows that it was closed and did not deliver a
    // byte.
    socket.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "the connection should have been closed";
  }
}

TEST(BridgePortTest, AnOccupiedPortIsReportedAsAnError) {
  ShellCore core(build_app_context(), [](Invocation inv) { inv.reply(Json(nullptr)); });
  auto first = Bridge::start(core);
  ASSERT_TRUE(first.has_value());
  // The port the first bridge got is asked for again while that bridge still holds it, so the
  // start must fail, with the port number in its text.
  auto second = Bridge::start(core, BridgeOptions{(*first)->port()});
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find(std::to_string((*first)->port())), std::string::npos);
}

}  // namespace
}  // namespace kestrane::shell
