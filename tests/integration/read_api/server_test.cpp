// The read API server's own rules on real loopback sockets, with a small handler in place of the read API's: what
// reaches the handler and how its answer is written, the head limits and the library's 400 and 431, the HTTP/2
// preface, pipelining, the 2-second limits, the 16 connections, the stop, the start's failures and the accept loop's
// end and its retries.

#include "read_api/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read_api/settings.h"
#include "support/wait_until.h"

namespace kestrane::read_api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrane::testing::wait_until;

// With the default port 0 the kernel picks a free port at bind, so tests do not compete for a
// fixed one. The port in use must then be read back from the worker's bound_address().
core::Ipv4SocketAddress address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                std::uint16_t port = 0) {
  return core::Ipv4SocketAddress{{a, b, c, d}, port};
}

// The threads of this process named `name` (the kernel keeps 15 bytes of it).
int threads_named(const std::string& name) {
  // `name` must already be cut to 15 bytes, since it is compared whole with what the kernel kept.
  // "read-only-http-" is exactly 15 long; a longer name would count 0 for ever.
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    // getline drops the newline that ends the comm file. If a thread ends between the listing and
    // the read, the text stays empty and is not counted.
    std::getline(comm, text);
    if (text == name) ++count;
  }
  return count;
}

// One raw TCP client: exactly the bytes a case sends, everything the server sends back until it closes.
class Client {
 public:
  // A successful connect means only that the kernel finished the handshake; the server may not
  // have accepted the connection yet. Tests that depend on acceptance have to establish it
  // separately. A refused connection throws, which the stop test uses to show that nothing
  // listens.
  explicit Client(const core::Ipv4SocketAddress& to) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(to.port);
    // The octets are already in network order and are copied as they are, while the port is a host
    // number and needs htons.
    std::memcpy(&peer.sin_addr.s_addr, to.octets.data(), 4);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) throw std::runtime_error("connect");
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole test process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close while a large head is still being sent
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until the server closes (end of input or reset) or `limit` passes; `closed` says which.
  struct Received {
    std::string bytes;
    bool closed = false;
    // Counted from the call to receive, not from the connect or the send.
    Clock::duration waited{};
  };
  Received receive(Clock::duration limit = 10s) {
    Received got;
    const auto start = Clock::now();
    for (;;) {
      // Recomputed on each round from the fixed start, so a server that sends a few bytes at a
      // time cannot stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
      if (left <= 0ms) break;
      pollfd watched{fd_, POLLIN, 0};
      // A timeout leaves `closed` false, which is how a caller tells a connection still open from
      // one that ended.
      if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[8192];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // 0 is an orderly end and a negative result covers a reset. A reset is normal when the
      // server closes with unread input, so both count as closed.
      if (n <= 0) {
        got.closed = true;
        break;
      }
      got.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    got.waited = Clock::now() - start;
    return got;
  }

  // Ends the client's output; it still reads.
  void half_close() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_ = -1;
};

// Without a line end, find gives npos and the whole response comes back; an empty response
// therefore gives an empty line instead of failing.
std::string status_line(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A server on 127.0.0.1 (or `bind`) whose handler answers 200 with a description of the request it got.
class ServerFixture : public ::testing::Test {
 protected:
  void start(core::Ipv4SocketAddress bind = address(127, 0, 0, 1)) {
    auto started = start_read_api_listener(
        bind, record_,
        [this](const ReadApiRequest& request, const core::Ipv4SocketAddress& bound, ReadApiRecord& record) {
          // Runs on the server's side while the test reads the count from its own thread, which is
          // why the counter and the flag below are atomic.
          ++calls_;
          // exchange clears the flag as it reads it, so exactly one request fails and the next is
          // served normally.
          if (throw_next_.exchange(false)) throw std::runtime_error("handler failed");
          // Compares addresses: the handler must be given the very record the server was started
          // with, not a copy.
          EXPECT_EQ(&record, record_.get());
          std::string body = request.method + " " + request.target + " " + std::to_string(request.version) + " " +
                             core::format_ipv4_socket_address(bound);
          // Echoes the fields in the order and letter case received, so a test can see any
          // reordering or lowering of names in the body.
          for (const auto& [name, value] : request.fields) body += "|" + name + "=" + value;
          return ReadApiResponse{200, {{"content-type", "text/plain"}, {"x-test", "Yes"}}, body};
        });
    ASSERT_TRUE(started.has_value()) << started.error();
    worker_ = std::move(*started);
    bound_ = worker_->bound_address();
  }

  // Tests that stop or release the worker themselves leave worker_ empty and are skipped here. For
  // the others a clean stop is part of the test.
  void TearDown() override {
    if (worker_) {
      EXPECT_TRUE(stop_read_api_worker(std::move(worker_)).has_value());
    }
  }

  // Reads to the close instead of counting bytes, which works because the server ends the
  // connection after one answer. A connection left open fails the expectation after the 10 s
  // limit.
  std::string exchange(const std::string& request) {
    Client client(bound_);
    client.send(request);
    auto got = client.receive();
    EXPECT_TRUE(got.closed);
    return got.bytes;
  }

  std::string get_line(const std::string& target = "/x") { return "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

  // Shared with the running server, so its use_count shows whether the server still holds on to
  // it.
  std::shared_ptr<ReadApiRecord> record_ =
      std::make_shared<ReadApiRecord>("Controller work record", base::LockClass::ControllerWorkRecord);
  std::shared_ptr<ReadApiWorker> worker_;
  core::Ipv4SocketAddress bound_;
  std::atomic<int> calls_{0};
  std::atomic<bool> throw_next_{false};
};

TEST_F(ServerFixture, TheHandlerGetsTheHeadAsSentAndItsAnswerIsWrittenAsGivenThenTheConnectionCloses) {
  start();
  EXPECT_NE(bound_.port, 0);
  const std::string response =
      exchange("POST /a%2Fb?q=1 HTTP/1.0\r\nHOST: Example:1\r\nx-One: a b\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_EQ(status_line(response), "HTTP/1.0 200 OK");
  const std::string head = response.substr(0, response.find("\r\n\r\n") + 4);
  const std::string body = body_of(response);
  // The target arrives undecoded, with %2F and the query intact, and the version as major times
  // ten plus minor: HTTP/1.0 gives 10. Connection: keep-alive reaches the handler as a plain field
  // and does not keep the connection open.
  EXPECT_EQ(body, "POST /a%2Fb?q=1 10 " + core::format_ipv4_socket_address(bound_) +
                      "|HOST=Example:1|x-One=a b|Connection=keep-alive");
  // The handler's fields as it gave them, then the length and the date, all in lower case; nothing else.
  const std::string expected_start =
      "HTTP/1.0 200 OK\r\ncontent-type: text/plain\r\nx-test: Yes\r\ncontent-length: " + std::to_string(body.size()) +
      "\r\ndate: ";
  EXPECT_EQ(head.substr(0, expected_start.size()), expected_start);
  // The pattern ends in the blank line and $, so the date must be the last field as well as well
  // formed.
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\ndate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                 "\\d\\d:\\d\\d:\\d\\d GMT\r\n\r\n$")))
      << head;
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ServerFixture, HeadsTheServerRefusesNeverReachTheHandler) {
  start();
  std::string fields32 = "GET /x HTTP/1.1\r\n";
  for (int i = 0; i < 32; ++i) fields32 += "f" + std::to_string(i) + ": v\r\n";
  // Copied before the blank line is added, so the 33rd field, f32, still belongs to the head. Both
  // strings get their closing blank line further down.
  std::string fields33 = fields32 + "f32: v\r\n";
  // Only two fields, far below the limit of 32, so it is the size of the head that draws the 431
  // and not the number of fields.
  std::string long_head = "GET /x HTTP/1.1\r\nHost: h\r\nx-long: " + std::string(20000 - 40, 'a') + "\r\n\r\n";
  fields32 += "\r\n";
  fields33 += "\r\n";

  struct Case {
    const char* name;
    std::string request;
    std::string status;  // empty: closed without a byte
    int calls;           // handler calls it makes
  };
  const Case cases[] = {
      {"32 fields reach the handler", fields32, "HTTP/1.1 200 OK", 1},
      {"33 fields", fields33, "HTTP/1.1 431 Request Header Fields Too Large", 0},
      {"a head of 20,000 bytes", long_head, "HTTP/1.1 431 Request Header Fields Too Large", 0},
      {"a malformed request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
      {"a blank inside the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
      {"a field without a colon", "GET /x HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
      {"HTTP/1.2", "GET /x HTTP/1.2\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
      {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = calls_.load();
    const std::string response = exchange(c.request);
    EXPECT_EQ(calls_.load() - before, c.calls);
    // The HTTP/2 preface is the one case closed in silence; an unsupported HTTP/1.2 still gets a
    // 400.
    if (c.status.empty()) {
      EXPECT_EQ(response, "");
      continue;
    }
    EXPECT_EQ(status_line(response), c.status);
    if (c.calls == 0) {
      EXPECT_EQ(body_of(response), "");
      // The leading line end makes the match a whole field, and the explicit zero length tells a
      // client that the refusal has no body.
      EXPECT_NE(response.find("\r\ncontent-length: 0\r\n"), std::string::npos) << response;
    }
  }
}

TEST_F(ServerFixture, OnePipelinedRequestIsAnsweredAndTheSecondIsNot) {
  start();
  // Both requests go out in one send, so the second is already on its way when the first is
  // answered.
  const std::string response = exchange(get_line("/first") + get_line("/second"));
  EXPECT_EQ(response.find("HTTP/1.1"), 0u);
  // Searching from position 1 skips the first status line. The handler writes the version as 11,
  // so its body cannot contain "HTTP/1.1" and any further hit would be a second response.
  EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos) << response;
  EXPECT_NE(body_of(response).find("/first"), std::string::npos);
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ServerFixture, AClientSilentAfterItsRequestLineIsClosedAfterTwoSecondsUnanswered) {
  start();
  Client client(bound_);
  client.send("GET /x HTTP/1.1\r\n");
  const auto got = client.receive(10s);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");
  // The clock starts after the send, when a little of the server's 2 s may already be gone; hence
  // 100 ms of slack below. The upper bound is wide to allow for a slow machine.
  EXPECT_GE(got.waited, 1900ms);
  EXPECT_LT(got.waited, 6s);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerFixture, AClientThatEndsItsInputInsideTheHeadIsClosedAtOnceUnanswered) {
  start();
  Client client(bound_);
  client.send("GET /x HTTP/1.1\r\nHost: h\r\n");
  client.half_close();
  const auto got = client.receive(10s);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");
  // Below the 2 s limit, so the close must have come from the end of input and not from the
  // timeout.
  EXPECT_LT(got.waited, 1500ms);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerFixture, SixteenSilentClientsFillTheServerAndTheSeventeenthIsClosedAtOnce) {
  start(address(127, 0, 0, 2));
  std::vector<std::unique_ptr<Client>> silent;
  // Held by pointer because a Client can be neither copied nor moved. None of them sends anything,
  // so each keeps its place until its time limit.
  for (std::size_t i = 0; i < kReadApiMaxConnections; ++i) silent.push_back(std::make_unique<Client>(bound_));
  // Each of the 16 is a task once the server has accepted it: wait until a 17th is turned away.
  const auto filled_at = Clock::now();
  Client extra(bound_);
  // Waits less than 2 s, so a close seen here cannot be the ordinary limit for a silent client; it
  // means the connection was turned away.
  const auto refused = extra.receive(1500ms);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_LT(refused.waited, 1s);
  // About 2 s after they came, the 16 are closed unanswered, and the server serves again.
  for (auto& client : silent) {
    const auto got = client->receive(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
  }
  EXPECT_GE(Clock::now() - filled_at, 1800ms);
  // Shows that the places were given back. It is also the only request with a complete head, so
  // the handler count below must be 1.
  EXPECT_EQ(status_line(exchange(get_line())), "HTTP/1.1 200 OK");
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ServerFixture, AHandlerThatFailsEndsOnlyItsConnection) {
  start();
  throw_next_ = true;
  // An exception in the handler produces no error answer: the connection ends without a byte.
  EXPECT_EQ(exchange(get_line()), "");
  EXPECT_EQ(status_line(exchange(get_line())), "HTTP/1.1 200 OK");
  EXPECT_TRUE(worker_->running());
}

TEST_F(ServerFixture, StopClosesOpenConnectionsAndEndsTheThread) {
  start();
  EXPECT_EQ(threads_named("read-only-http-"), 1);
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<Client>(bound_));
  // One of the three is stopped in the middle of its head and two have sent nothing, so the stop
  // meets connections in both states.
  open[1]->send("GET /x HTTP/1.1\r\n");
  // The three are tasks once a fourth request is answered after them.
  EXPECT_EQ(status_line(exchange(get_line())), "HTTP/1.1 200 OK");
  const auto before_stop = Clock::now();
  ::testing::internal::CaptureStderr();
  // A weak pointer watches the worker without keeping it alive; it expires only if the stop leaves
  // no other reference behind.
  std::weak_ptr<ReadApiWorker> weak = worker_;
  EXPECT_TRUE(stop_read_api_worker(std::move(worker_)).has_value());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(Clock::now() - before_stop, 1500ms);  // the stop does not wait out the connections' 2 s
  for (auto& client : open) {
    const auto got = client->receive(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
    EXPECT_LT(got.waited, 1s);  // closed by the stop, not by their own deadline
  }
  // Polls because the kernel may still list a finished thread for a moment.
  EXPECT_TRUE(wait_until([] { return threads_named("read-only-http-") == 0; }));
  // Nothing listens any more.
  EXPECT_THROW(Client{bound_}, std::runtime_error);
}

TEST_F(ServerFixture, ARepeatedShutdownSucceedsAndReleasingAStoppedWorkerWritesNothing) {
  start();
  // Shutdown takes the worker by reference and leaves the object in place, unlike the stop, so it
  // can be asked for its state and shut down again.
  EXPECT_TRUE(shutdown_read_api_worker(*worker_).has_value());
  EXPECT_FALSE(worker_->running());
  EXPECT_TRUE(shutdown_read_api_worker(*worker_).has_value());
  ::testing::internal::CaptureStderr();
  // Releasing the last reference runs the worker's destructor, which has nothing to report after a
  // successful shutdown.
  worker_.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The listening socket of this process bound to `bound`.
int listener_of(const core::Ipv4SocketAddress& bound) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    // Most descriptors are files or pipes, for which getsockname fails; they are passed over, as
    // are sockets of other families.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    // Accepted connections share the listener's local port, so the port alone would not tell them
    // apart. SO_ACCEPTCONN is set only on a listening socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening) continue;
    if (ntohs(local.sin_port) == bound.port) return fd;
  }
  return -1;
}

TEST_F(ServerFixture, AnAcceptErrorEndsTheServerAndTheNextStopReturnsIt) {
  start();
  const int listener = listener_of(bound_);
  ASSERT_GE(listener, 0);
  // A listener shut down under the loop fails its next accept with EINVAL, which no retry mends.
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
  ASSERT_TRUE(wait_until([&] { return !worker_->running(); }));
  EXPECT_TRUE(wait_until([] { return threads_named("read-only-http-") == 0; }));
  // Checked while worker_ still exists: the record is released when the server ends, not when the
  // worker is stopped.
  EXPECT_EQ(record_.use_count(), 1);  // the ended server holds no reference to the record
  auto stopped = stop_read_api_worker(std::move(worker_));
  ASSERT_FALSE(stopped.has_value());
  // The failure happened earlier on the server's thread and is kept until the stop hands it over,
  // as the system's text with errno 22, EINVAL.
  EXPECT_EQ(stopped.error(), "Invalid argument (os error 22)");
}

TEST_F(ServerFixture, AWorkerReleasedWithoutStopWritesItsFailure) {
  start();
  ASSERT_EQ(::shutdown(listener_of(bound_), SHUT_RDWR), 0);
  ASSERT_TRUE(wait_until([&] { return !worker_->running(); }));
  ::testing::internal::CaptureStderr();
  worker_.reset();
  // Nobody is left to receive the error when the last reference goes, so the destructor writes it
  // to stderr, with a prefix and a line end.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Read API shutdown failed: Invalid argument (os error 22)\n");
}

TEST(ReadApiStart, TheAddressRuleComesBeforeAnySocket) {
  struct Case {
    core::Ipv4SocketAddress bind;
    bool passes;
  };
  const Case cases[] = {
      {address(127, 255, 255, 254), true}, {address(10, 0, 0, 1), true},     {address(172, 16, 0, 1), true},
      {address(172, 31, 255, 254), true},  {address(192, 168, 1, 20), true}, {address(172, 15, 255, 254), false},
      {address(172, 32, 0, 1), false},     {address(192, 169, 0, 1), false}, {address(169, 254, 1, 1), false},
      {address(8, 8, 8, 8), false},        {address(0, 0, 0, 0), false},     {address(11, 0, 0, 1), false},
  };
  auto record = std::make_shared<ReadApiRecord>("Controller work record", base::LockClass::ControllerWorkRecord);
  for (const Case& c : cases) {
    SCOPED_TRACE(core::format_ipv4_socket_address(c.bind));
    EXPECT_EQ(is_loopback_or_private(c.bind.octets), c.passes);
    // The empty handler is never called, since no client connects. Whether a private address that
    // passes the rule can be bound depends on the machine, so both outcomes are accepted below.
    auto started = start_read_api_listener(c.bind, record, {});
    if (!c.passes) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), "Read API requires an explicit loopback or private IPv4 address");
    } else if (!started) {
      // Passed the rule; the address is not on this machine.
      EXPECT_EQ(started.error(), "Cannot assign requested address (os error 99)");
    } else {
      EXPECT_TRUE(stop_read_api_worker(std::move(*started)).has_value());
    }
  }
  // Every failed start released its reference to the record.
  EXPECT_EQ(record.use_count(), 1);
}

TEST(ReadApiStart, APortInUseGivesTheSystemTextAndLeavesNoThread) {
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t length = sizeof local;
  // The socket was bound to port 0, so its real port has to be read back before the server can be
  // pointed at it.
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&local), &length), 0);
  auto record = std::make_shared<ReadApiRecord>("Controller work record", base::LockClass::ControllerWorkRecord);
  auto started = start_read_api_listener(address(127, 0, 0, 1, ntohs(local.sin_port)), record, {});
  ::close(other);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Address already in use (os error 98)");
  // Checked without waiting: by the time a failed start returns, no server thread may remain.
  EXPECT_EQ(threads_named("read-only-http-"), 0);
  EXPECT_EQ(record.use_count(), 1);
}

TEST(ReadApiStart, ARestartOnTheSamePortAfterServedConnectionsSucceeds) {
  auto record = std::make_shared<ReadApiRecord>("Controller work record", base::LockClass::ControllerWorkRecord);
  auto handler = [](const ReadApiRequest&, const core::Ipv4SocketAddress&, ReadApiRecord&) {
    return ReadApiResponse{200, {}, "ok"};
  };
  auto first = start_read_api_listener(address(127, 0, 0, 1), record, handler);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Read before the stop, which takes the worker away; the second start needs this exact port.
  const core::Ipv4SocketAddress bound = (*first)->bound_address();
  {
    // The server closes first after its answer, so its side of the connection waits in TIME_WAIT.
    Client client(bound);
    client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // Reading up to the close makes sure the server has ended its side before it is stopped.
    EXPECT_TRUE(client.receive().closed);
  }
  ASSERT_TRUE(stop_read_api_worker(std::move(*first)).has_value());
  // On Linux a bind to a port with connections in TIME_WAIT fails with "Address already in use"
  // unless the socket sets SO_REUSEADDR, so this start succeeds only if the listener allows the
  // reuse.
  auto second = start_read_api_listener(bound, record, handler);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)->bound_address(), bound);
  EXPECT_TRUE(stop_read_api_worker(std::move(*second)).has_value());
}

}  // namespace
}  // namespace kestrane::read_api
