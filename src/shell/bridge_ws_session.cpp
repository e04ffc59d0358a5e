/*
 * Carries text messages from the back end to one page over its WebSocket and ties the page's
 * document to that connection. Once the upgrade is accepted, the document is opened with a sink
 * that leads back to `post`. `post` counts the bytes and passes the text through the gate to
 * `enqueue`, and `write` sends the queue one message at a time. A failed read or write, or a queue
 * over its limit, leads to `finish`, which closes the document.
 */
#include "shell/bridge_ws_session.h"

#include <fmt/core.h>

namespace kestrane::shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

class WsSession::Sink final : public PageSink {
 public:
  explicit Sink(std::weak_ptr<WsSession> session) : session_(std::move(session)) {}
  bool post(std::string text) override {
    auto session = session_.lock();
    return session && session->post(std::move(text));
  }

 private:
  // Weak, so that whoever holds the sink does not keep the connection alive.
  std::weak_ptr<WsSession> session_;
};

WsSession::WsSession(Bridge::Impl& bridge, asio::ip::tcp::socket socket)
    : bridge_(bridge),
      gate_(bridge.gate),
      tracker_(bridge.tracker),
      queue_limit_(bridge.page_queue_limit),
      ws_(std::move(socket)) {}

WsSession::~WsSession() {
  if (document_ != 0) tracker_->close(document_);
}

void WsSession::start(const Request& req, std::string protocol) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A browser that offered sub-protocols fails the connection unless one of them is chosen.
  ws_.set_option(websocket::stream_base::decorator([protocol = std::move(protocol)](websocket::response_type& res) {
    res.set(boost::beast::http::field::sec_websocket_protocol, protocol);
  }));
  ws_.read_message_max(std::size_t{64} * 1024);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

bool WsSession::post(std::string text) {
  if (closed_.load()) return false;
  // `fetch_add` returns the total before this text, so the size is added again for the comparison:
  // with a limit of 100 and 80 queued, 20 more bytes pass and 21 do not.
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

void WsSession::on_accept(beast::error_code ec) {
  if (ec) return;
  document_ = bridge_.core.open_document("main", bridge_.admission.canonical_origin(),
                                         std::make_shared<Sink>(weak_from_this()));
  tracker_->track(document_);
  std::string hello = fmt::format(R"({{"kind":"hello","document":{}}})", document_);
  // The greeting skips `post`, so it is counted here; otherwise the subtraction in `write` would
  // wrap the unsigned total.
  queued_bytes_ += hello.size();
  enqueue(std::move(hello));
  read();
}

void WsSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->finish();
    // The page sends nothing over this socket; whatever arrives is discarded.
    self->buffer_.consume(self->buffer_.size());
    self->read();
  });
}

void WsSession::enqueue(std::string text) {
  if (closed_) return;
  queue_.push_back(std::move(text));
  // A message stays at the front until its write completes, so a size of 1 means that no write is
  // running; Beast allows one at a time.
  if (queue_.size() == 1) write();
}

void WsSession::write() {
  ws_.text(true);
  // The buffer points into the front string, which `push_back` on a deque does not move.
  ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->queued_bytes_ -= self->queue_.front().size();
    self->queue_.pop_front();
    if (ec) return self->finish();
    if (!self->queue_.empty()) self->write();
  });
}

void WsSession::drop() {
  beast::error_code ec;  // the page is dropped either way
  (void)beast::get_lowest_layer(ws_).socket().close(ec);
  finish();
}

void WsSession::finish() {
  closed_ = true;
  // Can run again when another pending operation fails too; the zeroed id keeps the document from
  // being closed twice.
  if (document_ != 0) {
    tracker_->close(document_);
    document_ = 0;
  }
}

}  // namespace kestrane::shell::bridge
