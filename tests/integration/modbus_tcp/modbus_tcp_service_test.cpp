// The Modbus TCP service on real sockets: admission by the connection limit, the idle rule, a stop with clients
// connected, the start's refusals and their texts, a stop during the start, fresh diagnostics for every run, and
// frames that end only their own connection.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.h"

namespace kestrane::plc::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ModbusTcpServiceErrorKind;

using ModbusTcpService = ModbusTcpServerFixture;

// Connects until a client is served, as a client that was refused while the server had not yet seen the last
// one leave would: one bounded wait in all.
bool admitted_within_deadline(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
  for (std::uint16_t attempt = 1; std::chrono::steady_clock::now() < deadline; ++attempt) {
    RawClient client(port);
    if (client.connected() && served(client, attempt)) return true;
  }
  return false;
}

TEST_F(ModbusTcpService, AConnectionOverTheLimitIsClosedAtOnceWhileTheAdmittedOneIsServed) {
  // A stored limit below 1 admits one client, as a limit of 1 does.
  for (const std::int64_t limit : {1, 0, -3}) {
    SCOPED_TRACE(limit);
    settings.max_clients = limit;
    settings.port = free_port();
    start_or_fail();
    const auto port = static_cast<std::uint16_t>(settings.port);
    {
      RawClient first(port);
      ASSERT_TRUE(served(first));
      RawClient second(port);
      ASSERT_TRUE(second.connected());
      EXPECT_TRUE(second.sees_close());
      EXPECT_TRUE(served(first, 2));
      // Nothing of the refused one is recorded: the last client is the first.
      EXPECT_EQ(status().diagnostics.last_client, "127.0.0.1:" + std::to_string(first.local_port()));
      EXPECT_EQ(status().diagnostics.request_count, 2U);
    }
    EXPECT_TRUE(admitted_within_deadline(port));
    ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  }
}

TEST_F(ModbusTcpService, ASilentClientIsDroppedAfterTheIdleTimeAndEveryByteMovesTheDeadline) {
  // A stored idle time below 1 acts as 1 second.
  for (const std::int64_t idle : {1, 0}) {
    SCOPED_TRACE(idle);
    settings.idle_disconnect_secs = idle;
    settings.port = free_port();
    start_or_fail();
    const auto port = static_cast<std::uint16_t>(settings.port);

    // One byte of a frame every half second, for longer than the idle time, then the rest: still answered.
    RawClient trickling(port);
    const Bytes frame = read_frame(4, 0, 2);
    for (std::size_t i = 0; i < 5; ++i) {
      ASSERT_TRUE(trickling.send({frame[i]}));
      std::this_thread::sleep_for(500ms);  // the pace of the trickle, not a wait for the server
    }
    ASSERT_TRUE(trickling.send(Bytes(frame.begin() + 5, frame.end())));
    const auto answer = trickling.receive_frame();
    if (!answer) {
      ADD_FAILURE() << "the answer did not arrive";
      return;
    }
    EXPECT_EQ(answer->size(), 13U);

    RawClient silent(port);
    const auto connected_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.sees_close());
    const auto silent_for = std::chrono::steady_clock::now() - connected_at;
    EXPECT_GE(silent_for, 900ms);
    EXPECT_LT(silent_for, kGenerousDeadline);
    // Writing an answer does not move the deadline: the trickling client, silent since, is gone too.
    EXPECT_TRUE(trickling.sees_close());
    ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  }
}

TEST_F(ModbusTcpService, AStopClosesEveryClientAndFreesThePortBeforeItReturns) {
  start_or_fail();
  const auto port = static_cast<std::uint16_t>(settings.port);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(served(*clients.back(), i));
  }
  // One more that is admitted but has sent nothing, and one in the middle of a frame.
  clients.push_back(std::make_unique<RawClient>(port));
  clients.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(clients.back()->send({0, 1, 0}));
  ASSERT_TRUE(served(*clients.front(), 9));

  ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(bound_socket(port).has_value()) << "the port is still held";
  for (auto& client : clients) EXPECT_TRUE(client->sees_close());
  EXPECT_FALSE(status().running);
  // And the same port serves a new run.
  start_or_fail();
  RawClient again(port);
  EXPECT_TRUE(served(again));
}

TEST_F(ModbusTcpService, StartAndStopAnswerByTheStateAndEveryRefusalLeavesItStopped) {
  const std::string already = "a Modbus TCP server is already running; call stop_modbus_tcp_server first";
  EXPECT_TRUE(stop_modbus_tcp_service(service).has_value()) << "a stop while stopped succeeds";
  EXPECT_EQ(status(), ModbusTcpServerStatus{});

  start_or_fail();
  const auto twice = start();
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, Kind::AlreadyRunning);
  EXPECT_EQ(modbus_tcp_service_error_text(twice.error()), already);
  EXPECT_TRUE(status().running) << "the refused start left the run alone";
  ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  EXPECT_TRUE(stop_modbus_tcp_service(service).has_value());

  const auto held = bound_socket(0);
  if (!held) {
    ADD_FAILURE() << "no socket could be bound";
    return;
  }
  ASSERT_EQ(::listen(held->get(), 1), 0);
  const std::uint16_t held_port = port_of(held->get());

  struct Case {
    std::string name;
    std::function<void(ModbusTcpStartSettings&)> stored;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unit 256", [](auto& s) { s.unit_id = 256; }, Kind::UnitIdOutOfRange, "TCP Unit ID must be between 0 and 255"},
      {"unit 300", [](auto& s) { s.unit_id = 300; }, Kind::UnitIdOutOfRange, "TCP Unit ID must be between 0 and 255"},
      {"unit -1", [](auto& s) { s.unit_id = -1; }, Kind::UnitIdOutOfRange, "TCP Unit ID must be between 0 and 255"},
      {"port 70000", [](auto& s) { s.port = 70000; }, Kind::BindAddressInvalid,
       "invalid Modbus TCP bind address: port \"70000\" is not a decimal number 0 to 65535"},
      {"port -1", [](auto& s) { s.port = -1; }, Kind::BindAddressInvalid,
       "invalid Modbus TCP bind address: port \"-1\" is not a decimal number 0 to 65535"},
      {"a host name", [](auto& s) { s.bind_ip = "localhost"; }, Kind::BindAddressInvalid,
       "invalid Modbus TCP bind address: \"localhost\" is not an IPv4 address of four decimal numbers 0 to 255 "
       "separated by dots"},
      {"the port held by another listener", [&](auto& s) { s.port = held_port; }, Kind::BindFailed,
       "failed to bind Modbus TCP listener on 127.0.0.1:" + std::to_string(held_port) + ": Address already in use"},
      {"an address of no local interface", [](auto& s) { s.bind_ip = "192.0.2.1"; }, Kind::BindFailed,
       "failed to bind Modbus TCP listener on 192.0.2.1:" + std::to_string(settings.port) +
           ": Cannot assign requested address"},
  };
  const ModbusTcpStartSettings good = settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings = good;
    c.stored(settings);
    const auto refused = start();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(modbus_tcp_service_error_text(refused.error()), c.text);
    EXPECT_TRUE(stopped());
  }

  const auto unloaded =
      start_modbus_tcp_service(service, controller, [] { return std::unexpected(std::string("no such table")); });
  ASSERT_FALSE(unloaded.has_value());
  EXPECT_EQ(modbus_tcp_service_error_text(unloaded.error()), "no such table");
  EXPECT_TRUE(stopped());

  // After all of them, a start with the good settings runs.
  settings = good;
  start_or_fail();
  RawClient client(static_cast<std::uint16_t>(settings.port));
  EXPECT_TRUE(served(client));
}

TEST_F(ModbusTcpService, AStopDuringTheStartSucceedsAtOnceAndTheStartIsCancelled) {
  bool stop_answered = false;
  const auto started = start_modbus_tcp_service(service, controller, [&]() {
    // The state is `Starting` while the settings load: the stop only asks the start to finish it.
    stop_answered = stop_modbus_tcp_service(service).has_value();
    return std::expected<ModbusTcpStartSettings, std::string>(settings);
  });
  EXPECT_TRUE(stop_answered);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, Kind::StartCancelled);
  EXPECT_EQ(modbus_tcp_service_error_text(started.error()), "Modbus TCP server start was cancelled by a stop request");
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(bound_socket(static_cast<std::uint16_t>(settings.port)).has_value()) << "the cancelled run's port";

  // A start that meets another start, and a status, during its own start.
  const auto inner = start_modbus_tcp_service(service, controller, [&]() {
    const auto nested = start();
    EXPECT_FALSE(nested.has_value());
    if (!nested) {
      EXPECT_EQ(nested.error().kind, Kind::AlreadyRunning);
    }
    EXPECT_FALSE(status().running);
    return std::expected<ModbusTcpStartSettings, std::string>(settings);
  });
  EXPECT_TRUE(inner.has_value());
  EXPECT_TRUE(status().running);
}

TEST_F(ModbusTcpService, EveryRunBeginsWithEmptyDiagnostics) {
  start_or_fail();
  {
    RawClient client(static_cast<std::uint16_t>(settings.port));
    ASSERT_TRUE(served(client));
    const ModbusTcpServerStatus first = status();
    EXPECT_TRUE(first.running);
    EXPECT_EQ(first.diagnostics.request_count, 1U);
    EXPECT_EQ(first.diagnostics.fc04_request_count, 1U);
    EXPECT_TRUE(first.diagnostics.last_client.has_value());
    EXPECT_TRUE(first.diagnostics.last_activity_utc.has_value());
  }
  ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  EXPECT_EQ(status(), ModbusTcpServerStatus{});
  start_or_fail();
  EXPECT_EQ(status(), (ModbusTcpServerStatus{.running = true, .diagnostics = {}}));
}

// Each case's frame ends its own connection; a client connected before it is served after it, and nothing of the
// frame is recorded.
TEST_F(ModbusTcpService, AnUndecodableFrameEndsOnlyItsOwnConnection) {
  struct Case {
    std::string name;
    Bytes bytes;
    bool then_close = false;
  };
  const std::vector<Case> cases = {
      {"protocol 1", {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1}},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}},
      {"length 1", {0, 1, 0, 0, 0, 1, 1}},
      {"length 300", {0, 1, 0, 0, 0x01, 0x2c, 1, 4, 0, 0, 0, 1}},
      {"a header cut by a close", {0, 1, 0, 0}, true},
      {"a frame cut by a close", {0, 1, 0, 0, 0, 6, 1, 4, 0}, true},
      {"FC04 shorter than its fields", {0, 1, 0, 0, 0, 4, 1, 4, 0, 0}},
      {"FC16 without its byte count", {0, 1, 0, 0, 0, 6, 1, 0x10, 0, 1, 0, 1}},
  };
  start_or_fail();
  const auto port = static_cast<std::uint16_t>(settings.port);
  RawClient bystander(port);
  ASSERT_TRUE(served(bystander));
  std::uint16_t transaction = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t requests = status().diagnostics.request_count;
    RawClient client(port);
    ASSERT_TRUE(client.send(c.bytes));
    if (c.then_close) client.close_sending();
    EXPECT_TRUE(client.sees_close());
    EXPECT_TRUE(served(bystander, ++transaction));
    EXPECT_EQ(status().diagnostics.request_count, requests + 1) << "only the bystander's request";
  }
}

TEST_F(ModbusTcpService, AMultipleWriteWithAWrongByteCountIsAnsweredIllegalDataValueAndTheConnectionGoesOn) {
  start_or_fail();
  RawClient client(static_cast<std::uint16_t>(settings.port));
  // Quantity 2, byte count 3; then quantity 2, byte count 4 with only two bytes.
  const std::vector<Bytes> frames = {{0x00, 0x07, 0, 0, 0, 10, 1, 0x10, 0, 1, 0, 2, 3, 1, 2, 3},
                                     {0x00, 0x08, 0, 0, 0, 9, 1, 0x10, 0, 1, 0, 2, 4, 1, 2}};
  for (const Bytes& frame : frames) {
    ASSERT_TRUE(client.send(frame));
    const auto answer = client.receive_frame();
    if (!answer) {
      ADD_FAILURE() << "the answer did not arrive";
      return;
    }
    EXPECT_EQ(*answer, (Bytes{0x00, frame[1], 0, 0, 0, 3, 1, 0x90, 3}));
  }
  EXPECT_TRUE(served(client, 9));
}

// Several requests in one segment are answered one by one, in order.
TEST_F(ModbusTcpService, RequestsSentTogetherAreAnsweredInTurn) {
  start_or_fail();
  RawClient client(static_cast<std::uint16_t>(settings.port));
  Bytes burst;
  for (std::uint16_t t = 1; t <= 3; ++t) {
    const Bytes one = read_frame(4, 0, t, 1, t);
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(client.send(burst));
  for (std::uint16_t t = 1; t <= 3; ++t) {
    const auto answer = client.receive_frame();
    if (!answer) {
      ADD_FAILURE() << "the answer did not arrive";
      return;
    }
    EXPECT_EQ((*answer)[1], t);
    EXPECT_EQ(answer->size(), 9U + 2U * t);
  }
}

// A burst of short reads and writes of up to the largest frame (259 bytes), some 16 KB in all, so that frames lie
// across the end of every read the server makes: each is answered whole and in turn. The writes go to an address
// outside every window, so they change nothing.
TEST_F(ModbusTcpService, FramesOfEverySizeSentTogetherAreAnsweredInTurn) {
  start_or_fail();
  RawClient client(static_cast<std::uint16_t>(settings.port));
  struct Shape {
    std::uint8_t function;
    std::uint16_t quantity;
  };
  constexpr Shape kShapes[] = {{0x10, 123}, {4, 1}, {0x10, 1}, {4, 64}, {0x10, 60}, {4, 32}, {0x10, 122}};
  constexpr std::uint16_t kFrames = 168;
  Bytes burst;
  for (std::uint16_t t = 0; t < kFrames; ++t) {
    const Shape& shape = kShapes[t % std::size(kShapes)];
    if (shape.function != 0x10) {
      const Bytes one = read_frame(shape.function, 0, shape.quantity, 1, t);
      burst.insert(burst.end(), one.begin(), one.end());
      continue;
    }
    const auto values = static_cast<std::uint8_t>(2 * shape.quantity);
    const auto length = static_cast<std::uint16_t>(7 + values);
    const Bytes head = {static_cast<std::uint8_t>(t >> 8),
                        static_cast<std::uint8_t>(t),
                        0,
                        0,
                        static_cast<std::uint8_t>(length >> 8),
                        static_cast<std::uint8_t>(length),
                        1,
                        0x10,
                        0xF0,
                        0x00,
                        0,
                        static_cast<std::uint8_t>(shape.quantity),
                        values};
    burst.insert(burst.end(), head.begin(), head.end());
    burst.insert(burst.end(), values, static_cast<std::uint8_t>(t));
  }
  ASSERT_GT(burst.size(), 16000U);
  ASSERT_TRUE(client.send(burst));
  for (std::uint16_t t = 0; t < kFrames; ++t) {
    const Shape& shape = kShapes[t % std::size(kShapes)];
    const auto answer = client.receive_frame();
    if (!answer) {
      ADD_FAILURE() << "answer " << t << " did not arrive";
      return;
    }
    ASSERT_EQ(((*answer)[0] << 8) | (*answer)[1], t);
    ASSERT_EQ((*answer)[7] & 0x7F, shape.function) << "answer " << t;
    if (shape.function != 0x10) {
      ASSERT_EQ(answer->size(), 9U + 2U * shape.quantity) << "answer " << t;
    }
  }
  EXPECT_TRUE(served(client, kFrames));
}

// The descriptor of this process's socket connected to 127.0.0.1:`peer_port` (the server's end of a client's
// connection), or -1.
int server_end_of(std::uint16_t peer_port) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536)); ++fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && ntohs(peer.sin_port) == peer_port)
      return fd;
  }
  return -1;
}

// A client that sends far more requests than it reads, over a connection whose two buffers take a few answers only:
// the server's writes meet a full socket. The connection stays, and once the client reads, every answer arrives
// whole and in turn. The requests all fit the client's send buffer, so the sending ends without the server reading
// on.
TEST_F(ModbusTcpService, AnswersThatOutrunTheClientsReadingWaitForItAndArriveInTurn) {
  start_or_fail();
  RawClient client(0);
  const int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const int large = 256 * 1024;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  ASSERT_TRUE(client.connect_to(static_cast<std::uint16_t>(settings.port)));
  ASSERT_TRUE(served(client));
  const int server_end = server_end_of(client.local_port());
  ASSERT_GE(server_end, 0);
  ASSERT_EQ(::setsockopt(server_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  // 2,000 answers of 137 bytes: some 270 KB against the few kilobytes the two buffers hold.
  constexpr std::size_t kRequests = 2000;
  Bytes burst;
  for (std::size_t i = 0; i < kRequests; ++i) {
    const Bytes one = read_frame(4, 0, 64, 1, static_cast<std::uint16_t>(i));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(client.send(burst));
  for (std::size_t i = 0; i < kRequests; ++i) {
    const auto answer = client.receive_frame();
    if (!answer) {
      ADD_FAILURE() << "answer " << i << " did not arrive";
      return;
    }
    ASSERT_EQ(answer->size(), 137U);
    ASSERT_EQ(((*answer)[0] << 8) | (*answer)[1], static_cast<int>(i));
    ASSERT_EQ((*answer)[7], 4);
  }
  EXPECT_TRUE(served(client, 7));
}

// The descriptor of the socket listening on 127.0.0.1:`port` in this process, or -1.
int listener_on(std::uint16_t port) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536)); ++fd) {
    int accepting = 0;
    socklen_t size = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0) continue;
    if (port_of(fd) == port) return fd;
  }
  return -1;
}

// An accept failure that no pause cures (here the listener shut down under the run) ends the run; status and start
// then see a stopped server, and a new run takes the port.
TEST_F(ModbusTcpService, ARunWhoseAcceptLoopFailedIsReapedByStatusAndStart) {
  for (const bool by_status : {true, false}) {
    SCOPED_TRACE(by_status ? "status" : "start");
    settings.port = free_port();
    start_or_fail();
    const auto port = static_cast<std::uint16_t>(settings.port);
    RawClient connected(port);
    ASSERT_TRUE(served(connected));
    const int listener = listener_on(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
    // The accept loop's end ends the connections too.
    EXPECT_TRUE(connected.sees_close());
    if (by_status) {
      // The connection's end and the run's thread's end are not ordered: wait for the latter.
      const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
      while (status().running && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(status(), ModbusTcpServerStatus{});
      EXPECT_TRUE(stopped());
      start_or_fail();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + kGenerousDeadline;
      auto again = start();
      while (!again && again.error().kind == Kind::AlreadyRunning && std::chrono::steady_clock::now() < deadline)
        again = start();
      ASSERT_TRUE(again.has_value()) << modbus_tcp_service_error_text(again.error());
    }
    RawClient next(port);
    EXPECT_TRUE(served(next));
    ASSERT_TRUE(stop_modbus_tcp_service(service).has_value());
  }
}

// A moment without descriptors pauses the accept loop instead of ending it: the admitted client is served all along
// and the waiting one is admitted once descriptors are free again.
TEST_F(ModbusTcpService, AnAcceptWithoutFreeDescriptorsIsRetriedAndEndsNothing) {
  start_or_fail();
  const auto port = static_cast<std::uint16_t>(settings.port);
  RawClient admitted(port);
  ASSERT_TRUE(served(admitted));
  RawClient waiting(0);  // its socket made while descriptors are free; it connects below

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  const bool connected = waiting.connect_to(port);
  // The listener is ready at once; while its accepts fail, the admitted client goes on being served.
  bool served_meanwhile = true;
  for (std::uint16_t t = 2; t <= 4; ++t) served_meanwhile = served_meanwhile && served(admitted, t);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_TRUE(connected);
  EXPECT_TRUE(served_meanwhile);
  EXPECT_TRUE(served(waiting));
  EXPECT_TRUE(status().running);
}

}  // namespace
}  // namespace kestrane::plc::testing
