#include "shell/bridge_http_session.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/call_json.h"
#include "shell/bridge_ws_session.h"
#include "shell/embedded_assets.h"
#include "shell/launch_refusal.h"

namespace kestrane::shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A file save's 64 MiB travel as a list of byte values ("255," each: 256 MiB) inside the call's envelope.
constexpr std::size_t kInvokeBodyLimit = std::size_t{256} * 1024 * 1024 + std::size_t{64} * 1024;
// The largest body read of any request but the page's call. Such a body is never used; it is read (and dropped)
// only so that the answer reaches the client: closing a connection with unread input resets it, and the client may
// lose the answer. A larger one is not read at all.
constexpr std::size_t kSmallBodyLimit = std::size_t{64} * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A stranger (a connection that has not shown the page key) must send each request header within this time of its
// connection or of its previous answer. So the keep-alive of embedded files fetched with the cookie alone ends after
// 5 s idle: a browser that loads the page sends its next request well within it, and a cookie that leaked cannot
// hold files open by asking for one now and then.
constexpr auto kStrangerTimeout = std::chrono::seconds(5);
constexpr auto kHeaderTooLarge = http::status::request_header_fields_too_large;  // 431

}  // namespace

Response plain_response(const Request& req, http::status status) {
  Response res{status, req.version()};
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

HttpSession::HttpSession(Bridge::Impl& bridge, tcp::socket socket) : bridge_(bridge), stream_(std::move(socket)) {}

HttpSession::~HttpSession() {
  leave_strangers();
  if (body_pipe_) body_pipe_->abort();
}

void HttpSession::start() {
  bridge_.evict_strangers(kStrangerConnectionLimit - 1);
  stranger_slot_ = bridge_.strangers.insert(bridge_.strangers.end(), weak_from_this());
  read();
}

void HttpSession::evict() {
  leave_strangers();
  close();
}

void HttpSession::leave_strangers() {
  if (!stranger_slot_) return;
  bridge_.strangers.erase(*stranger_slot_);
  stranger_slot_.reset();
}

void HttpSession::read() {
  parser_.emplace();
  // The parser would refuse an announced length over its limit inside the header read, with no way left to answer:
  // the limit is set once the header has been judged. (No limit would be `boost::none`, which this Beast compares
  // as below every length.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(stranger_slot_ ? kStrangerTimeout : kRequestTimeout);
  http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    // A request line or header beyond the parser's limit gets its status instead of a silent hang-up.
    if (ec == http::error::header_limit) return self->send(plain_response(Request{}, kHeaderTooLarge));
    if (ec) return self->close();
    self->on_header();
  });
}

void HttpSession::on_header() {
  // Cookie, page key, Host and Origin are all judged here, before a byte of the body: a call that is not admitted
  // costs the bridge its header only, whatever body it announces.
  if (!parser_) return close();
  auto& parser = *parser_;
  verdict_ = bridge_.admission.judge(parser.get());
  if (verdict_ == HeaderVerdict::Page) {
    leave_strangers();
    stream_.expires_after(kRequestTimeout);
  }
  const auto length = parser.content_length();
  if (is_call()) {
    if (length && *length > kInvokeBodyLimit) return refuse_unread_body();
    parser.body_limit(kInvokeBodyLimit);
    if (streams_body()) return start_body_stream();
  } else {
    if (parser.chunked() || length.value_or(0) > kSmallBodyLimit) return refuse_unread_body();
    parser.body_limit(kSmallBodyLimit);
  }
  http::async_read(stream_, buffer_, parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    self->handle(self->parser_->release());
  });
}

bool HttpSession::is_call() const {
  if (!parser_) return false;
  const Request& req = parser_->get();
  const std::string_view target(req.target().data(), req.target().size());
  return verdict_ == HeaderVerdict::Page && req.method() == http::verb::post && !websocket::is_upgrade(req) &&
         target.substr(0, target.find('?')) == "/invoke";
}

void HttpSession::refuse_unread_body() {
  stream_.expires_never();
  if (!parser_) return close();
  const Request req = parser_->release();
  // The answer ends the connection (plain_response); the unread body makes the close a reset, which on this
  // address arrives after the answer, so a client that reads while it sends still gets it.
  send(plain_response(req,
                      verdict_ == HeaderVerdict::Refused ? http::status::forbidden : http::status::payload_too_large));
}

void HttpSession::handle(Request req) {
  stream_.expires_never();
  if (verdict_ == HeaderVerdict::Refused) return send(plain_response(req, http::status::forbidden));
  const std::string_view target(req.target().data(), req.target().size());
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (verdict_ == HeaderVerdict::Launch) {
    const auto code = query_value(query, "code");
    if (req.method() != http::verb::get || !code || !bridge_.admission.exchange_code(*code)) {
      // Still a refusal without a cookie, but the browser shows why and how to get a new link, instead of a blank
      // page. The same words for a used and a wrong code: the answer tells nobody which codes were ever valid.
      Response res = plain_response(req, http::status::forbidden);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.set("X-Content-Type-Options", "nosniff");
      const auto language = req.find(http::field::accept_language);
      const std::string_view accept_language =
          language == req.end() ? std::string_view()
                                : std::string_view(language->value().data(), language->value().size());
      res.body() = std::string(used_launch_link_text(accept_language)) + "\n";
      res.prepare_payload();
      return send(std::move(res));
    }
    Response res = plain_response(req, http::status::see_other);
    // The page key rides in the fragment: the browser keeps it for the page and never sends it anywhere itself.
    res.set(http::field::location, fmt::format("/#key={}", bridge_.admission.page_key()));
    res.set(http::field::set_cookie,
            fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, bridge_.admission.session_secret()));
    return send(std::move(res));
  }

  // Commands and the page socket need the page key besides the cookie (the verdict refused them without it): a
  // cookie that leaked (cookies ignore ports, so the browser sends it to every server on this address) does not
  // reach a command by itself.
  if (websocket::is_upgrade(req)) {
    if (path != "/ws") return send(plain_response(req, http::status::not_found));
    auto protocol = bridge_.admission.page_key_of(req);
    if (!protocol || protocol->empty()) return send(plain_response(req, http::status::forbidden));
    leave_strangers();
    auto ws = std::make_shared<WsSession>(bridge_, stream_.release_socket());
    ws->start(req, std::move(*protocol));
    return;
  }

  if (path == "/invoke") {
    if (req.method() != http::verb::post) return send(plain_response(req, http::status::method_not_allowed));
    return invoke(std::move(req));
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return send(plain_response(req, http::status::method_not_allowed));
  }
  serve_asset(req, path);
}

void HttpSession::serve_asset(const Request& req, std::string_view path) {
  const auto asset = find_embedded_asset(path);
  if (!asset) return send(plain_response(req, http::status::not_found));
  const std::string host(req[http::field::host]);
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

void HttpSession::invoke(Request req) {
  const unsigned version = req.version();
  const bool keep_alive = req.keep_alive();
  auto parsed = base::parse_call_json(req.body());
  req.body().clear();
  req.body().shrink_to_fit();
  run_call(std::move(parsed), version, keep_alive);
}

bool HttpSession::streams_body() const {
  if (!parser_) return false;
  const auto length = parser_->content_length();
  return !length || *length > BodyPipe::kPieceSize;
}

void HttpSession::start_body_stream() {
  if (!parser_) return close();
  body_parser_.emplace(std::move(*parser_));
  parser_.reset();
  body_parser_->body_limit(kInvokeBodyLimit);
  const auto& header = body_parser_->get();
  const unsigned version = header.version();
  const bool keep_alive = header.keep_alive();
  std::optional<std::size_t> total_size;
  if (const auto length = body_parser_->content_length()) total_size = static_cast<std::size_t>(*length);
  auto gate = bridge_.gate;
  std::weak_ptr<HttpSession> weak = weak_from_this();
  // The parse resumes a paused read from its own thread: the resume is posted to the I/O thread.
  body_pipe_ = std::make_shared<BodyPipe>([gate, weak] {
    gate->post([weak] {
      if (auto self = weak.lock()) self->read_body_piece();
    });
  });
  stay_waiting();  // nothing else holds the connection while its read pauses
  {
    std::lock_guard lock(bridge_.mutex);
    bridge_.streaming.insert(body_pipe_);
  }
  Bridge::Impl* bridge = &bridge_;
  asio::post(bridge_.parse_pool, [bridge, gate, weak, pipe = body_pipe_, version, keep_alive, total_size] {
    auto parsed = base::parse_call_json([&pipe] { return pipe->next(); }, total_size);
    pipe->close();
    {
      std::lock_guard lock(bridge->mutex);
      bridge->streaming.erase(pipe);
    }
    // A body cut off (the client left, or the bridge stops) gets no answer; the reading side has closed.
    if (pipe->aborted()) return;
    gate->post([weak, parsed = std::move(parsed), version, keep_alive]() mutable {
      if (auto self = weak.lock()) self->run_call(std::move(parsed), version, keep_alive);
    });
  });
  read_body_piece();
}

void HttpSession::read_body_piece() {
  if (!body_parser_ || !body_pipe_) return;
  // The request time runs while the client owes the next piece only: a long body that keeps coming, or waits
  // for the parse to take what was read (a large file save on a busy machine), is not cut off.
  stream_.expires_after(kRequestTimeout);
  piece_.resize(BodyPipe::kPieceSize);
  auto& body = body_parser_->get().body();
  body.data = piece_.data();
  body.size = piece_.size();
  body.more = true;
  http::async_read_some(stream_, buffer_, *body_parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->on_body_piece(ec == http::error::need_buffer ? beast::error_code() : ec);
                        });
}

void HttpSession::on_body_piece(beast::error_code ec) {
  if (!body_pipe_ || !body_parser_) return;
  if (ec) {
    // Cut off: the parse ends without an answer, and so does the connection.
    body_pipe_->abort();
    body_pipe_.reset();
    body_parser_.reset();
    held_answer_.reset();
    leave_waiting();
    return close();
  }
  const std::size_t got = piece_.size() - body_parser_->get().body().size;
  BodyPipe::Push pushed = BodyPipe::Push::More;
  if (got > 0) {
    piece_.resize(got);
    pushed = body_pipe_->push(std::move(piece_));
    piece_ = std::string();
  }
  // Once the parse has refused the body, the rest is read and dropped (`Closed`): its answer goes out after the
  // whole request, since closing a connection with unread input resets it and the client would lose the answer.
  if (body_parser_->is_done()) {
    stream_.expires_never();  // the whole request is read; its command may take longer than reading it could
    body_pipe_->finish();
    body_pipe_.reset();
    body_parser_.reset();
    if (held_answer_) {
      Response res = std::move(*held_answer_);
      held_answer_.reset();
      send(std::move(res));
    }
    return;
  }
  if (pushed == BodyPipe::Push::Full) {
    stream_.expires_never();  // paused for the parse, not for the client; the resume reads on
    return;
  }
  read_body_piece();
}

void HttpSession::run_call(std::expected<Json, std::string> parsed, unsigned version, bool keep_alive) {
  // Once the request has been read, a command may take longer than its reading could.
  if (!body_parser_) stream_.expires_never();
  Request req;
  req.version(version);
  req.keep_alive(keep_alive);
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
  Caller caller{"main", bridge_.admission.canonical_origin(), document};
  // The caller stays wanted while its connection is open: a client that hangs up before its call's turn has its
  // call dropped instead of run for nobody.
  auto hung_up = std::make_shared<std::atomic<bool>>(false);
  caller.connected = [hung_up] { return !hung_up->load(); };
  watch_hang_up(hung_up);
  auto reply = [gate = bridge_.gate, weak = weak_from_this(), version, keep_alive](CallResult result) {
    // A binary answer (a workbook's bytes) goes out as the raw body; every other answer, and every error, is the
    // JSON envelope.
    const bool binary = result.has_value() && result->is_binary();
    std::string body;
    if (binary) {
      const auto& bytes = result->get_binary();
      body.assign(bytes.begin(), bytes.end());
      result = Json(nullptr);  // the bytes are not needed twice
    } else {
      Json answer = Json::object();
      if (result) {
        answer["ok"] = std::move(*result);
      } else {
        answer["error"] = std::move(result.error());
      }
      body = answer.dump();
    }
    gate->post([weak, version, keep_alive, binary, body = std::move(body)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      Response res{http::status::ok, version};
      res.set(http::field::content_type, binary ? "application/octet-stream" : "application/json");
      res.set(http::field::cache_control, "no-store");
      res.body() = std::move(body);
      res.keep_alive(keep_alive);
      res.prepare_payload();
      self->send(std::move(res));
    });
  };
  // The session keeps itself alive while the command runs: the answer may come from another thread much later.
  stay_waiting();
  bridge_.core.invoke(caller, call["name"].get<std::string>(), std::move(args), std::move(reply));
}

void HttpSession::watch_hang_up(const std::shared_ptr<std::atomic<bool>>& hung_up) {
  // Nothing is read while a call runs, so the socket turns readable only when the client hangs up (or pipelines
  // its next request, which is left for the next read).
  stream_.socket().async_wait(tcp::socket::wait_read, [weak = weak_from_this(), hung_up](beast::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    if (ec) {
      if (ec != asio::error::operation_aborted) hung_up->store(true);
      return;
    }
    char byte = 0;
    const ssize_t peeked = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) hung_up->store(true);
  });
}

void HttpSession::stay_waiting() {
  std::lock_guard lock(bridge_.mutex);
  bridge_.waiting.insert(shared_from_this());
}

void HttpSession::leave_waiting() {
  std::lock_guard lock(bridge_.mutex);
  bridge_.waiting.erase(shared_from_this());
}

void HttpSession::send(Response res) {
  if (body_parser_) {
    held_answer_ = std::move(res);
    return;
  }
  auto response = std::make_shared<Response>(std::move(res));
  http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
    self->leave_waiting();
    if (ec || !response->keep_alive()) return self->close();
    self->read();
  });
}

void HttpSession::close() {
  leave_strangers();
  beast::error_code ec;  // the connection ends either way
  (void)stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  (void)stream_.socket().close(ec);
}

}  // namespace kestrane::shell::bridge
