#include "shell/bridge.h"

#include "base/call_json.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/call_json.h"
#include "core/uuid_v4.h"
#include "shell/embedded_assets.h"

namespace kestrane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kCookieName = "kestrane_bridge";
constexpr std::size_t kInvokeBodyLimit = 256u * 1024u * 1024u;  // file saves travel as lists of byte values
constexpr std::size_t kRefusedBodyLimit = 64u * 1024u;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (auto filled = core::fill_os_random(raw); !filled) return std::unexpected(filled.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (std::uint8_t c : raw) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Compares secrets without an early exit, so the time taken says nothing about how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Keeps late answers (from command threads) away from a bridge that has stopped: they are dropped once closed.
struct Gate {
  std::mutex mutex;
  asio::io_context* ioc = nullptr;

  template <class F>
  bool post(F&& f) {
    std::lock_guard lock(mutex);
    if (!ioc) return false;
    asio::post(*ioc, std::forward<F>(f));
    return true;
  }
  void close() {
    std::lock_guard lock(mutex);
    ioc = nullptr;
  }
};

// The documents opened through the bridge. Shared with the page sockets, which may be released on a command thread
// after the bridge stopped: once stopped, the tracker no longer touches the shell core (stop closed every
// document itself). The lock is held across the core's close, so a stop never overlaps a socket's close.
struct DocumentTracker {
  std::mutex mutex;
  ShellCore* core = nullptr;
  std::set<DocumentId> documents;
  bool stopped = false;

  void track(DocumentId id) {
    std::lock_guard lock(mutex);
    documents.insert(id);
  }
  void close(DocumentId id) {
    std::lock_guard lock(mutex);
    if (stopped || documents.erase(id) == 0) return;
    core->close_document(id);
  }
  void close_all() {
    std::lock_guard lock(mutex);
    stopped = true;
    for (DocumentId id : documents) core->close_document(id);
    documents.clear();
  }
};

}  // namespace

struct Bridge::Impl {
  ShellCore& core;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::uint16_t port = 0;
  std::size_t page_queue_limit = 0;
  std::string launch_code;
  std::string session_secret;
  std::atomic<bool> code_used = false;
  std::atomic<bool> stopped = false;

  std::shared_ptr<DocumentTracker> tracker = std::make_shared<DocumentTracker>();
  std::mutex mutex;
  // Connections waiting for a command's answer. Held here rather than by the answer itself, so that a bridge that
  // stops releases them while its io_context still exists.
  std::set<std::shared_ptr<void>> waiting;

  explicit Impl(ShellCore& c) : core(c) { tracker->core = &c; }

  std::string canonical_origin() const { return fmt::format("http://127.0.0.1:{}", port); }

  // The host part the request used, when it is one of ours.
  std::optional<std::string> admitted_host(std::string_view host) const {
    const std::string a = fmt::format("127.0.0.1:{}", port);
    const std::string b = fmt::format("localhost:{}", port);
    if (host == a || host == b) return std::string(host);
    return std::nullopt;
  }

  bool admitted_origin(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }

  bool has_session_cookie(const http::request<http::string_body>& req) const {
    const auto [first, last] = req.equal_range(http::field::cookie);
    for (auto field = first; field != last; ++field) {
      std::string_view rest(field->value().data(), field->value().size());
      while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view pair = trim(rest.substr(0, semi));
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == kCookieName &&
            same_secret(pair.substr(eq + 1), session_secret)) {
          return true;
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    }
    return false;
  }

  // One-time: the first correct code wins, every later use is refused.
  bool exchange_code(std::string_view code) {
    if (!same_secret(code, launch_code)) return false;
    bool expected = false;
    return code_used.compare_exchange_strong(expected, true);
  }
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain_response(const Request& req, http::status status) {
  Response res{status, req.version()};
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// The page's WebSocket: its document lives exactly as long as this connection.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Bridge::Impl& bridge, tcp::socket socket)
      : bridge_(bridge),
        gate_(bridge.gate),
        tracker_(bridge.tracker),
        queue_limit_(bridge.page_queue_limit),
        ws_(std::move(socket)) {}

  // The last reference may be dropped on a command thread, even after the bridge stopped: only the shared gate
  // and tracker are touched here.
  ~WsSession() {
    if (document_ != 0) tracker_->close(document_);
  }

  void start(Request req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // Called from any thread through the page sink.
  bool post(std::string text) {
    if (closed_.load()) return false;
    if (queued_bytes_.fetch_add(text.size()) + text.size() > queue_limit_) {
      // The page is treated as gone: its connection is dropped, which closes its document, rather than left open
      // with nothing ever reaching it again.
      if (!closed_.exchange(true)) {
        gate_->post([weak = weak_from_this()] {
          if (auto self = weak.lock()) self->drop();
        });
      }
      return false;
    }
    return gate_->post([weak = weak_from_this(), text = std::move(text)]() mutable {
      if (auto self = weak.lock()) self->enqueue(std::move(text));
    });
  }

 private:
  class Sink final : public PageSink {
   public:
    explicit Sink(std::weak_ptr<WsSession> session) : session_(std::move(session)) {}
    bool post(std::string text) override {
      auto session = session_.lock();
      return session && session->post(std::move(text));
    }

   private:
    std::weak_ptr<WsSession> session_;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;
    document_ =
        bridge_.core.open_document("main", bridge_.canonical_origin(), std::make_shared<Sink>(weak_from_this()));
    tracker_->track(document_);
    std::string hello = fmt::format(R"({{"kind":"hello","document":{}}})", document_);
    queued_bytes_ += hello.size();
    enqueue(std::move(hello));
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      // The page sends nothing over this socket; whatever arrives is discarded.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void enqueue(std::string text) {
    if (closed_) return;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queued_bytes_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) return self->finish();
      if (!self->queue_.empty()) self->write();
    });
  }

  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    finish();
  }

  void finish() {
    closed_ = true;
    if (document_ != 0) {
      tracker_->close(document_);
      document_ = 0;
    }
  }

  Bridge::Impl& bridge_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<DocumentTracker> tracker_;
  std::size_t queue_limit_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::atomic<std::size_t> queued_bytes_ = 0;
  std::atomic<bool> closed_ = false;
  DocumentId document_ = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Bridge::Impl& bridge, tcp::socket socket) : bridge_(bridge), stream_(std::move(socket)) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    // Until the header shows an admitted caller, only a small body is read (to answer it cleanly); nobody else can
    // make the bridge hold a large one.
    parser_->body_limit(kInvokeBodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->admitted(self->parser_->get())) {
        const auto length = self->parser_->content_length();
        if (length && *length > kRefusedBodyLimit) return self->close();
        self->parser_->body_limit(kRefusedBodyLimit);
      }
      http::async_read(self->stream_, self->buffer_, *self->parser_, [self](beast::error_code ec2, std::size_t) {
        if (ec2) return self->close();
        self->handle(self->parser_->release());
      });
    });
  }

  // Host, Origin and the session cookie (the launch route alone goes without the cookie).
  bool admitted(const Request& req) const {
    if (!bridge_.admitted_host(std::string_view(req[http::field::host]))) return false;
    if (req.find(http::field::origin) != req.end() &&
        !bridge_.admitted_origin(std::string_view(req[http::field::origin]))) {
      return false;
    }
    const std::string_view target(req.target().data(), req.target().size());
    if (target.substr(0, target.find('?')) == "/launch") return true;
    return bridge_.has_session_cookie(req);
  }

  void handle(Request req) {
    stream_.expires_never();
    if (!admitted(req)) return send(plain_response(req, http::status::forbidden));
    const std::string host(req[http::field::host]);
    const std::string_view target(req.target().data(), req.target().size());
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (path == "/launch") {
      const auto code = query_value(query, "code");
      if (req.method() != http::verb::get || !code || !bridge_.exchange_code(*code)) {
        return send(plain_response(req, http::status::forbidden));
      }
      Response res = plain_response(req, http::status::see_other);
      res.set(http::field::location, "/");
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, bridge_.session_secret));
      return send(std::move(res));
    }

    if (websocket::is_upgrade(req)) {
      if (path != "/ws") return send(plain_response(req, http::status::not_found));
      auto ws = std::make_shared<WsSession>(bridge_, stream_.release_socket());
      ws->start(std::move(req));
      return;
    }

    if (path == "/invoke") {
      if (req.method() != http::verb::post) return send(plain_response(req, http::status::method_not_allowed));
      return invoke(std::move(req));
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send(plain_response(req, http::status::method_not_allowed));
    }
    const auto asset = find_embedded_asset(path);
    if (!asset) return send(plain_response(req, http::status::not_found));
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(asset->content_type));
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    if (asset->path.ends_with(".html")) {
      const std::vector<std::string> connect = {fmt::format("http://{}", host), fmt::format("ws://{}", host)};
      res.set("Content-Security-Policy", page_content_security_policy(asset->path, connect));
    }
    if (req.method() == http::verb::get) res.body().assign(asset->bytes.begin(), asset->bytes.end());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.content_length(asset->bytes.size());
    send(std::move(res));
  }

  void invoke(Request req) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    auto parsed = base::parse_call_json(req.body());
    req.body().clear();
    req.body().shrink_to_fit();
    if (!parsed || !parsed->is_object() || base::first_repeated_key(*parsed) || !parsed->contains("name") ||
        !(*parsed)["name"].is_string()) {
      return send(plain_response(req, http::status::bad_request));
    }
    Json& call = *parsed;
    DocumentId document = 0;
    if (call.contains("document") && call["document"].is_number_unsigned()) {
      document = call["document"].get<DocumentId>();
    }
    Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
    Caller caller{"main", bridge_.canonical_origin(), document};
    auto reply = [gate = bridge_.gate, weak = weak_from_this(), version, keep_alive](CallResult result) {
      Json answer = Json::object();
      if (result) {
        answer["ok"] = std::move(*result);
      } else {
        answer["error"] = std::move(result.error());
      }
      gate->post([weak, version, keep_alive, body = answer.dump()]() mutable {
        auto self = weak.lock();
        if (!self) return;
        Response res{http::status::ok, version};
        res.set(http::field::content_type, "application/json");
        res.set(http::field::cache_control, "no-store");
        res.body() = std::move(body);
        res.keep_alive(keep_alive);
        res.prepare_payload();
        self->send(std::move(res));
      });
    };
    // The session keeps itself alive while the command runs: the answer may come from another thread much later.
    {
      std::lock_guard lock(bridge_.mutex);
      bridge_.waiting.insert(shared_from_this());
    }
    bridge_.core.invoke(caller, call["name"].get<std::string>(), std::move(args), std::move(reply));
  }

  void send(Response res) {
    auto response = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      {
        std::lock_guard lock(self->bridge_.mutex);
        self->bridge_.waiting.erase(self);
      }
      if (ec || !response->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  Bridge::Impl& bridge_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void accept_next(Bridge::Impl& bridge) {
  bridge.acceptor.async_accept([&bridge](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !bridge.acceptor.is_open()) return;
    } else {
      std::make_shared<HttpSession>(bridge, std::move(socket))->start();
    }
    accept_next(bridge);
  });
}

}  // namespace

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  stop();
}

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(ShellCore& core, BridgeOptions options) {
  auto impl = std::make_unique<Impl>(core);
  auto code = random_hex(32);
  if (!code) return std::unexpected(code.error());
  auto secret = random_hex(32);
  if (!secret) return std::unexpected(secret.error());
  impl->launch_code = std::move(*code);
  impl->session_secret = std::move(*secret);
  impl->page_queue_limit = options.page_queue_limit;

  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->gate->ioc = &impl->ioc;
  core.add_local_origin(impl->canonical_origin());

  accept_next(*impl);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const {
  return impl_->port;
}

std::string Bridge::origin() const {
  return impl_->canonical_origin();
}

std::string Bridge::launch_url() const {
  return fmt::format("{}/launch?code={}", impl_->canonical_origin(), impl_->launch_code);
}

void Bridge::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->gate->close();
  std::set<std::shared_ptr<void>> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    waiting.swap(impl_->waiting);
  }
  waiting.clear();
  impl_->tracker->close_all();
}

}  // namespace kestrane::shell
