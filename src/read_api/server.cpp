#include "read_api/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "base/os_error.h"
#include "core/accept_error.h"
#include "read_api/read_api_error.h"
#include "read_api/settings.h"

namespace kestrane::read_api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// After running out of descriptors or buffers the accept waits this long before it tries again, instead of
// spinning on a listener that stays readable while nothing can be accepted.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// What a connection reads and drops after its answer, at most, before it closes: a request body or a pipelined
// request left unread would turn the close into a reset, and a reset can take the answer with it at the client.
constexpr std::size_t kLingerLimit = 65536;

// The OS keeps 15 bytes of a thread's name: "read-only-http-".
constexpr const char* kThreadName = "read-only-http-api";

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), written without the locale.
std::string http_date(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                     kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// The response as it goes on the wire: the status line, the fields as given (names as the handler wrote them),
// the body length and the date, then the body. Nothing is title-cased and no field is added but those two.
std::string serialize_response(const ReadApiResponse& response, unsigned version) {
  const beast::string_view phrase = http::obsolete_reason(http::int_to_status(response.status));
  const std::string_view reason(phrase.data(), phrase.size());
  std::string text = fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, response.status, reason);
  for (const auto& [name, value] : response.fields) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += fmt::format("content-length: {}\r\ndate: {}\r\n\r\n", response.body.size(),
                      http_date(std::chrono::system_clock::now()));
  text += response.body;
  return text;
}

}  // namespace

namespace server_detail {

// A request head, parsed into the handler's request: the method and target as sent, the version, the fields in
// order with their names as sent. More than `kReadApiMaxHeaders` fields fail the parse as a head over its limit.
// The body is never parsed: the read stops at the end of the head.
class HeadParser final : public http::basic_parser<true> {
 public:
  HeadParser() {
    header_limit(static_cast<std::uint32_t>(kReadApiMaxBufferBytes));
    eager(false);
  }

  ReadApiRequest request;
  int version = 0;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int http_version,
                       error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    version = http_version;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (request.fields.size() >= kReadApiMaxHeaders) {
      ec = http::error::header_limit;
      return;
    }
    request.fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}
};

}  // namespace server_detail

namespace server_detail {

class Connection;

// What the server thread owns: its event loop with the listening socket, the record, the handler and the running
// connection tasks. Touched by the server thread only; the shutdown signal reaches it as a handler posted to its
// loop. The tasks are declared first so that they outlive the event loop, whose destruction may release the last
// handler of a task.
struct ServerCore {
  ServerCore(core::Ipv4SocketAddress bound, std::shared_ptr<ReadApiRecord> record, ReadApiRequestHandler handler)
      : bound(bound), record(std::move(record)), handler(std::move(handler)) {}

  // Ends the accept loop, for the shutdown (`error` none) or for an accept error: the listener closes and every
  // running task is cancelled. The event loop then runs out once the cancelled tasks have finished.
  void end(std::optional<std::string> error);

  std::map<std::uint64_t, std::weak_ptr<Connection>> tasks;
  std::uint64_t next_task = 0;
  const core::Ipv4SocketAddress bound;
  std::shared_ptr<ReadApiRecord> record;
  const ReadApiRequestHandler handler;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_pause{ioc};
  bool ended = false;
  std::optional<std::string> result;
};

// One connection task: its socket, the overall deadline, the head read, the handler's answer and the lingering
// close. It keeps itself alive through its pending handlers and leaves the task set when it finishes.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, std::uint64_t id, tcp::socket socket)
      : core_(core),
        id_(id),
        bound_(core.bound),
        record_(core.record),
        socket_(std::move(socket)),
        deadline_(core.ioc),
        buffer_(kReadApiMaxBufferBytes) {}

  ~Connection() { core_.tasks.erase(id_); }

  void start() {
    deadline_.expires_after(kReadApiRequestTimeout);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->finish();
    });
    http::async_read_header(socket_, buffer_, parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  // Abandons the connection where it stands (the deadline, the server's end): the socket closes, the pending
  // operations end aborted and release the task.
  void finish() {
    if (finished_) return;
    finished_ = true;
    core_.tasks.erase(id_);
    deadline_.cancel();
    error_code ignored;  // the connection ends either way
    (void)socket_.close(ignored);
  }

 private:
  void on_head(error_code ec) {
    if (finished_) return;
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return answer_error(431);
      // An end of input while the head is incomplete ends the connection, as do socket errors and the abandon.
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) return finish();
      if (ec.category() == make_error_code(http::error::bad_target).category()) {
        // The HTTP/2 preface fails the parse at its version: the client is not an HTTP/1 client, and gets nothing.
        if (opens_with_http2_preface()) return finish();
        return answer_error(400);
      }
      return finish();
    }
    ReadApiRequest& request = parser_.request;
    if (parser_.version != 10 && parser_.version != 11) return answer_error(400);
    request.version = static_cast<unsigned>(parser_.version);
    std::string answer;
    try {
      answer = serialize_response(core_.handler(request, bound_, *record_), request.version);
    } catch (...) {
      // A task that fails ends alone: its connection closes unanswered, the server goes on.
      return finish();
    }
    write(std::move(answer));
  }

  // Whether the bytes the parse refused begin the HTTP/2 connection preface ("PRI * HTTP/2.0" and its line end).
  bool opens_with_http2_preface() const {
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n";
    const auto data = buffer_.cdata();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    return received.substr(0, kPreface.size()) == kPreface;
  }

  // The library's own answer to a head it cannot take: the status, an empty body, the connection closed.
  void answer_error(unsigned status) {
    ReadApiResponse response;
    response.status = status;
    response.fields = {{"connection", "close"}};
    write(serialize_response(response, 11));
  }

  void write(std::string text) {
    out_ = std::move(text);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->finished_) return;
      if (ec) return self->finish();
      // Keep-alive is off: the answer ends the connection. What the client sends after its head is read and
      // dropped until it closes too (or the deadline passes), so that the close is not a reset.
      error_code ignored;
      (void)self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->linger();
    });
  }

  void linger() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->finished_) return;
      self->drained_ += n;
      if (ec || self->drained_ >= kLingerLimit) return self->finish();
      self->linger();
    });
  }

  ServerCore& core_;
  const std::uint64_t id_;
  const core::Ipv4SocketAddress bound_;
  const std::shared_ptr<ReadApiRecord> record_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  beast::flat_buffer buffer_;
  HeadParser parser_;
  std::string out_;
  std::array<char, 4096> drain_{};
  std::size_t drained_ = 0;
  bool finished_ = false;
};

void ServerCore::end(std::optional<std::string> error) {
  if (ended) return;
  ended = true;
  result = std::move(error);
  error_code ignored;  // closing at the end: a failure leaves nothing to do
  (void)acceptor.close(ignored);
  accept_pause.cancel();
  // `finish` leaves the set: walk a copy.
  const auto running = tasks;
  for (const auto& [id, weak] : running) {
    if (auto task = weak.lock()) task->finish();
  }
}

namespace {

void accept_next(ServerCore& core);

// One readiness of the listener: the shutdown has already won if it came (its handler ran first and closed the
// listener); finished tasks have left the set as they finished; then one connection is taken.
void on_listener_ready(ServerCore& core, error_code ec) {
  if (core.ended) return;
  if (ec) return core.end(base::os_error_text(ec.value()));
  const int fd = ::accept4(core.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    const core::AcceptErrorKind kind = core::classify_accept_error(code);
    if (kind == core::AcceptErrorKind::Connection) return accept_next(core);
    if (kind == core::AcceptErrorKind::Resource) {
      core.accept_pause.expires_after(kAcceptPause);
      core.accept_pause.async_wait([&core](error_code wait_ec) {
        if (!wait_ec && !core.ended) accept_next(core);
      });
      return;
    }
    return core.end(base::os_error_text(code));
  }
  if (core.tasks.size() >= kReadApiMaxConnections) {
    ::close(fd);  // at the limit: closed unread and unanswered
    return accept_next(core);
  }
  error_code assign_ec;
  tcp::socket socket(core.ioc);
  (void)socket.assign(tcp::v4(), fd, assign_ec);
  if (assign_ec) {
    ::close(fd);
    return accept_next(core);
  }
  const std::uint64_t id = core.next_task++;
  auto task = std::make_shared<Connection>(core, id, std::move(socket));
  core.tasks.emplace(id, task);
  task->start();
  accept_next(core);
}

void accept_next(ServerCore& core) {
  core.acceptor.async_wait(tcp::acceptor::wait_read, [&core](error_code ec) { on_listener_ready(core, ec); });
}

// The accept loop, to its end: the shutdown or an accept error. Returns the server's result.
std::expected<void, std::string> serve_read_api(ServerCore& core) {
  accept_next(core);
  core.ioc.run();
  // Every task has finished: the server's own reference to the record goes now, not when its owner stops it.
  core.record.reset();
  if (core.result) return std::unexpected(*core.result);
  return {};
}

// The listening socket of `bind`, bound, listening, not inherited by children and non-blocking, with the address
// it reports; or the system's text of the step that failed (the socket closed again).
std::expected<std::pair<int, core::Ipv4SocketAddress>, std::string> open_listener(const core::Ipv4SocketAddress& bind) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::os_error_text(errno));
  auto fail = [fd](int code) {
    ::close(fd);
    return std::unexpected(base::os_error_text(code));
  };
  // As the bridge's listener: a restart on the same port would otherwise fail for about a minute after served
  // connections (TIME_WAIT). Linux still refuses to bind over a live listener; SO_REUSEPORT is never set.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bind.port);
  std::memcpy(&address.sin_addr.s_addr, bind.octets.data(), 4);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  if (::listen(fd, kReadApiListenBacklog) != 0) return fail(errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(errno);
  core::Ipv4SocketAddress bound_address;
  std::memcpy(bound_address.octets.data(), &bound.sin_addr.s_addr, 4);
  bound_address.port = ntohs(bound.sin_port);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  return std::pair{fd, bound_address};
}

// The shutdown signal: handed to the server's loop, where it ends the accept loop. A loop that has already ended
// never runs it (the handler is dropped with the loop).
void send_shutdown(const std::shared_ptr<ServerCore>& core) {
  asio::post(core->ioc, [weak = std::weak_ptr<ServerCore>(core)] {
    if (auto alive = weak.lock()) alive->end(std::nullopt);
  });
}

}  // namespace

}  // namespace server_detail

struct ReadApiWorker::Outcome {
  std::atomic<bool> finished{false};
  bool panicked = false;
  std::expected<void, std::string> result;
};

ReadApiWorker::~ReadApiWorker() {
  auto outcome = shutdown_read_api_worker(*this);
  if (!outcome) std::fprintf(stderr, "Read API shutdown failed: %s\n", outcome.error().c_str());
}

bool ReadApiWorker::running() const {
  return thread_.has_value() && !outcome_->finished.load(std::memory_order_acquire);
}

std::expected<std::shared_ptr<ReadApiWorker>, std::string> start_read_api_listener(
    const core::Ipv4SocketAddress& bind, std::shared_ptr<ReadApiRecord> record, ReadApiRequestHandler handler) {
  if (!is_loopback_or_private(bind.octets)) return std::unexpected(ReadApiError{ReadApiErrorKind::BindAddress}.text());
  auto listener = server_detail::open_listener(bind);
  if (!listener) return std::unexpected(listener.error());
  const auto [fd, bound] = *listener;

  auto core = std::make_shared<server_detail::ServerCore>(bound, std::move(record), std::move(handler));
  error_code ec;
  (void)core->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(base::os_error_text(ec.value()));
  }

  std::shared_ptr<ReadApiWorker> worker(new ReadApiWorker());
  worker->bound_ = bound;
  worker->outcome_ = std::make_shared<ReadApiWorker::Outcome>();
  std::thread* started = nullptr;
  try {
    started = &worker->thread_.emplace([core, outcome = worker->outcome_] {
      try {
        outcome->result = server_detail::serve_read_api(*core);
      } catch (...) {
        outcome->panicked = true;
      }
      outcome->finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error& failure) {
    // No thread: the core (and with it the listener and the record's reference) goes with this frame.
    return std::unexpected(base::os_error_text(failure.code().value()));
  }
  // Named before the start returns, so that the thread is found under its name from then on.
  pthread_setname_np(started->native_handle(), std::string(kThreadName).substr(0, 15).c_str());
  worker->shutdown_sender_ = std::move(core);
  return worker;
}

std::expected<std::shared_ptr<ReadApiWorker>, std::string> start_read_api_listener(
    const core::Ipv4SocketAddress& bind, const std::shared_ptr<ReadApiRecord>& record) {
  return start_read_api_listener(
      bind, record, [](const ReadApiRequest& request, const core::Ipv4SocketAddress& bound, ReadApiRecord& state) {
        return handle_read_api_request(request, bound, state);
      });
}

std::expected<void, std::string> shutdown_read_api_worker(ReadApiWorker& worker) {
  if (auto sender = std::move(worker.shutdown_sender_)) {
    worker.shutdown_sender_.reset();
    server_detail::send_shutdown(sender);
  }
  if (!worker.thread_) return {};
  std::thread thread = std::move(*worker.thread_);
  worker.thread_.reset();
  if (thread.joinable()) thread.join();
  if (worker.outcome_->panicked) return std::unexpected(std::string(kReadApiWorkerPanicked));
  return worker.outcome_->result;
}

std::expected<void, std::string> stop_read_api_worker(std::shared_ptr<ReadApiWorker> worker) {
  const std::shared_ptr<ReadApiWorker> consumed = std::move(worker);  // released when the stop returns
  if (!consumed) return {};
  return shutdown_read_api_worker(*consumed);
}

}  // namespace kestrane::read_api
