// The Open Protocol server's start, stop and status commands through the real dispatcher over a real migrated
// database, on real sockets: the answers by the slot's state, the refusals of stored values written by SQL, the
// listener's address (IPv4 and IPv6), the client limit, a stop with clients connected, a stop during a start, the
// capabilities, a poisoned status lock and an accept loop that runs out of descriptors.
//
// A client is served when its MID 0001 is answered with a 0002; the frames are written here from the frame layout.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "../../support/poison_lock.h"
#include "../../support/wait_until.h"
#include "../app/dispatcher_fixture.h"
#include "../modbus_tcp/server_fixture.h"
#include "commands/settings_errors.h"

namespace kestrane {
namespace {

using base::Json;
using plc::testing::RawClient;

constexpr char kUnavailable[] =
    R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})";
constexpr char kForbidden[] = R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})";
constexpr char kStopped[] = R"({"running":false,"current_clients":0,"bind_address":null,"last_error":null})";

// MID 0001 revision 1, as the frame layout writes it: length "0020", MID, revision, no-ack flag, station, spindle
// and spare as blanks, then the NUL that ends every frame.
const std::string kCommunicationStart = std::string("00200001001         ") + '\0';

// Whether the server served the client: its 0001 is answered with a 0002 (false when the connection was closed
// instead).
bool started_session(RawClient& client) {
  if (!client.send(plc::testing::Bytes(kCommunicationStart.begin(), kCommunicationStart.end()))) return false;
  auto header = client.receive(20);
  if (!header) return false;
  const std::string text(header->begin(), header->end());
  const std::size_t length = std::stoul(text.substr(0, 4));
  if (!client.receive(length - 20 + 1)) return false;  // the rest and its NUL
  return text.substr(4, 4) == "0002";
}

class OpenProtocolServerCommands : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    update(
        "open_protocol_bind_ip = '127.0.0.1', open_protocol_port = 0, open_protocol_max_clients = 8, "
        "open_protocol_idle_timeout_secs = 15");
  }

  void TearDown() override {
    // A server left by a failed case holds the state alive and its port open.
    (void)state_->open_protocol_service->stop();
    DispatcherFixture::TearDown();
  }

  void update(const std::string& assignments) {
    exec("UPDATE communication_settings SET " + assignments + " WHERE id = 'default-communication-settings'");
  }

  std::string answer(const std::string& command, const std::string& token) {
    auto result = call(command, Json{{"sessionToken", token}});
    return result.has_value() ? result->dump() : result.error().dump();
  }
  std::string answer(const std::string& command) { return answer(command, token_); }

  Json status() {
    auto result = call("open_protocol_server_status", Json{{"sessionToken", token_}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }

  // The port the running server listens on, from its address.
  std::uint16_t port() {
    const std::string address = status().value("bind_address", std::string());
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }

  // The text of the service's start failure, as a save shows it, or "" when it started.
  std::string start_text() {
    auto started = state_->open_protocol_service->start();
    if (started) return "";
    return commands::settings_failure_text(commands::settings_failure_of(started.error()));
  }

  std::string token_;
};

TEST_F(OpenProtocolServerCommands, StartStopAndStatusFollowTheSlotsState) {
  EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
  EXPECT_EQ(answer("stop_open_protocol_server"), "null") << "a stop with nothing running";
  EXPECT_EQ(answer("start_open_protocol_server"), "null");
  const Json running = status();
  EXPECT_EQ(running.dump().substr(0, 51), R"({"running":true,"current_clients":0,"bind_address":)");
  EXPECT_EQ(running.at("bind_address").get<std::string>().rfind("127.0.0.1:", 0), 0u);
  EXPECT_TRUE(running.at("last_error").is_null());
  const std::uint16_t listening = port();
  ASSERT_NE(listening, 0);

  // Starting twice: refused, and the first server goes on serving.
  EXPECT_EQ(answer("start_open_protocol_server"), kUnavailable);
  EXPECT_EQ(start_text(), "an Open Protocol server is already running; call stop_open_protocol_server first");
  RawClient client(listening);
  EXPECT_TRUE(started_session(client));
  EXPECT_TRUE(kestrane::testing::wait_until([&] { return status().at("current_clients") == 1; }));

  EXPECT_EQ(answer("stop_open_protocol_server"), "null");
  EXPECT_TRUE(client.sees_close());
  EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
  RawClient late(0);
  EXPECT_FALSE(late.connect_to(listening)) << "nothing listens after the stop";
  // A new start makes a new record.
  EXPECT_EQ(answer("start_open_protocol_server"), "null");
  EXPECT_TRUE(status().at("last_error").is_null());
}

TEST_F(OpenProtocolServerCommands, StoredValuesAreCheckedInOrderAndMappedByTheSettingsFamily) {
  struct Case {
    const char* assignments;
    const char* text;      // the start's text
    const char* answered;  // the command's answer
  };
  const std::string invalid_port =
      R"({"code":"system_settings_invalid","message":"Open Protocol 連接埠必須介於 1 到 65535。","retryable":false})";
  const std::string invalid_clients =
      R"({"code":"system_settings_invalid","message":"Open Protocol 最大連線數必須介於 1 到 32。","retryable":false})";
  const std::string invalid_idle =
      R"({"code":"system_settings_invalid","message":"Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。","retryable":false})";
  const Case cases[] = {
      // The address comes first, then the signs, then the ranges.
      {"open_protocol_bind_ip = 'localhost', open_protocol_port = -1", "Open Protocol 綁定 IP 必須是有效的 IP 位址。",
       kUnavailable},
      {"open_protocol_port = 65536, open_protocol_max_clients = -1", "Open Protocol 連接埠必須介於 1 到 65535。",
       invalid_port.c_str()},
      {"open_protocol_max_clients = -1, open_protocol_idle_timeout_secs = -1",
       "Open Protocol 最大連線數必須介於 1 到 32。", invalid_clients.c_str()},
      {"open_protocol_idle_timeout_secs = -1, open_protocol_max_clients = 33",
       "Open Protocol 閒置中斷時間必須介於 5 到 3600 秒。", invalid_idle.c_str()},
      {"open_protocol_max_clients = 33, open_protocol_idle_timeout_secs = 0",
       "Open Protocol max_clients must be between 1 and 32", kUnavailable},
      {"open_protocol_max_clients = 0", "Open Protocol max_clients must be between 1 and 32", kUnavailable},
      {"open_protocol_idle_timeout_secs = 0", "Open Protocol idle_timeout must be greater than zero", kUnavailable},
      // What the settings save refuses but a start lets pass.
      {"open_protocol_idle_timeout_secs = 1", "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments);
    update(
        "open_protocol_bind_ip = '127.0.0.1', open_protocol_port = 0, open_protocol_max_clients = 8, "
        "open_protocol_idle_timeout_secs = 15");
    update(c.assignments);
    EXPECT_EQ(start_text(), c.text);
    (void)state_->open_protocol_service->stop();
    EXPECT_EQ(answer("start_open_protocol_server"), c.answered);
    if (std::string(c.answered) != "null") {
      EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
    }
    (void)state_->open_protocol_service->stop();
  }
}

TEST_F(OpenProtocolServerCommands, APortInUseIsTheBindTextAndLeavesNothingRunning) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto held = taken.local_endpoint().port();
  update(fmt::format("open_protocol_port = {}", held));
  EXPECT_EQ(start_text(),
            fmt::format("failed to bind Open Protocol listener on 127.0.0.1:{}: Address already in use", held));
  EXPECT_EQ(answer("start_open_protocol_server"), kUnavailable);
  EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
  // The slot went back to Stopped: with the port free the next start succeeds.
  taken.close();
  EXPECT_EQ(answer("start_open_protocol_server"), "null");
  EXPECT_EQ(status().at("bind_address"), fmt::format("127.0.0.1:{}", held));
}

TEST_F(OpenProtocolServerCommands, TheIpv6UnspecifiedAddressListensOnAllIpv6Addresses) {
  update("open_protocol_bind_ip = '::'");
  EXPECT_EQ(answer("start_open_protocol_server"), "null");
  const std::string address = status().at("bind_address").get<std::string>();
  EXPECT_EQ(address.rfind("[::]:", 0), 0u) << address;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  boost::system::error_code ec;
  (void)client.connect({boost::asio::ip::make_address("::1"), port()}, ec);
  ASSERT_FALSE(ec) << ec.message();
  (void)boost::asio::write(client, boost::asio::buffer(kCommunicationStart), ec);
  ASSERT_FALSE(ec) << ec.message();
  char header[20] = {};
  (void)boost::asio::read(client, boost::asio::buffer(header), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(std::string(header + 4, 4), "0002");
}

TEST_F(OpenProtocolServerCommands, AClientBeyondTheLimitIsClosedAtOnceAndAFreedPlaceIsTakenAgain) {
  update("open_protocol_max_clients = 1");
  ASSERT_EQ(answer("start_open_protocol_server"), "null");
  auto first = std::make_unique<RawClient>(port());
  ASSERT_TRUE(started_session(*first));
  RawClient second(port());
  EXPECT_TRUE(second.sees_close()) << "closed with nothing sent";
  EXPECT_EQ(status().at("current_clients"), 1);
  EXPECT_TRUE(status().at("last_error").is_null()) << "a refused client records nothing";
  first.reset();
  ASSERT_TRUE(kestrane::testing::wait_until([&] { return status().at("current_clients") == 0; }));
  RawClient third(port());
  EXPECT_TRUE(started_session(third));
}

TEST_F(OpenProtocolServerCommands, AStopWithThreeClientsReturnsWithAllThreeClosed) {
  ASSERT_EQ(answer("start_open_protocol_server"), "null");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(started_session(*clients.back()));
  }
  ASSERT_TRUE(kestrane::testing::wait_until([&] { return status().at("current_clients") == 3; }));
  auto shared = open_protocol::open_protocol_server_shared(state_->open_protocol_server);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(answer("stop_open_protocol_server"), "null");
  // Returned only once every session ended.
  EXPECT_EQ(shared->current_clients.load(), 0u);
  EXPECT_FALSE(shared->running.load());
  for (auto& client : clients) EXPECT_TRUE(client->sees_close());
}

TEST_F(OpenProtocolServerCommands, AStopDuringAStartCancelsItAndLeavesNothingRunning) {
  std::uint16_t bound = 0;
  const open_protocol::OpenProtocolServerParts parts{
      .database = state_->database,
      .owners = {state_->database, *state_->controller, state_->receivers, state_},
      .before_register =
          [&] {
            // Bound and running, not yet registered: the stop only asks the start to give up.
            auto shared = open_protocol::open_protocol_server_shared(state_->open_protocol_server);
            EXPECT_EQ(shared, nullptr);
            EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
            EXPECT_EQ(answer("stop_open_protocol_server"), "null");
          },
  };
  auto started = open_protocol::start_open_protocol_service(state_->open_protocol_server, parts);
  ASSERT_FALSE(started);
  EXPECT_EQ(commands::settings_failure_text(commands::settings_failure_of(started.error())),
            "Open Protocol server start was cancelled by a stop request");
  EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
  (void)bound;
  EXPECT_EQ(answer("start_open_protocol_server"), "null") << "the slot is Stopped again";
}

TEST_F(OpenProtocolServerCommands, AUserWithoutTheLayoutRightIsRefusedStartAndStopButAnsweredStatus) {
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", {});
  EXPECT_EQ(answer("start_open_protocol_server", viewer), kForbidden);
  EXPECT_EQ(answer("open_protocol_server_status", viewer), kStopped);
  EXPECT_EQ(answer("start_open_protocol_server"), "null");
  EXPECT_EQ(answer("stop_open_protocol_server", viewer), kForbidden);
  EXPECT_EQ(Json::parse(answer("open_protocol_server_status", viewer)).at("running"), true);
  EXPECT_EQ(answer("open_protocol_server_status", "no-such-token").substr(0, 27), R"({"code":"session_required",)");
}

TEST_F(OpenProtocolServerCommands, APoisonedStatusLockIsReportedAsTheLastError) {
  ASSERT_EQ(answer("start_open_protocol_server"), "null");
  auto shared = open_protocol::open_protocol_server_shared(state_->open_protocol_server);
  ASSERT_NE(shared, nullptr);
  kestrane::testing::poison(shared->last_error);
  const Json seen = status();
  EXPECT_EQ(seen.at("last_error"), "Open Protocol status lock was poisoned");
  EXPECT_EQ(seen.at("running"), true);
  EXPECT_EQ(seen.at("current_clients"), 0);
}

TEST_F(OpenProtocolServerCommands, RunningOutOfDescriptorsIsRecordedAndTheServerAcceptsOnceTheyAreFree) {
#if defined(__SANITIZE_ADDRESS__)
  // With every descriptor taken, the sanitizers' runtime cannot test whether memory is readable (it writes it into a
  // pipe) and reports a sound virtual call as one on an invalid object.
  GTEST_SKIP() << "the address and undefined-behaviour sanitizers need free descriptors of their own";
#endif
  ASSERT_EQ(answer("start_open_protocol_server"), "null");
  const std::uint16_t listening = port();
  RawClient client(0);  // its descriptor made while there are some
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Fill the table up to a lowered limit, so that the server's accept finds none.
  std::vector<int> fillers;
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (;;) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  EXPECT_TRUE(client.connect_to(listening));
  const bool recorded = kestrane::testing::wait_until([&] {
    auto held = open_protocol::open_protocol_server_shared(state_->open_protocol_server);
    auto text = held->last_error.lock();
    return text && (*text)->has_value() && ***text == "Open Protocol accept failed: Too many open files";
  });
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(started_session(client)) << "the pending connection is accepted once descriptors are free";
  const Json seen = status();
  EXPECT_EQ(seen.at("running"), true) << "the accept loop went on";
  EXPECT_EQ(seen.at("last_error"), "Open Protocol accept failed: Too many open files");
}

TEST_F(OpenProtocolServerCommands, ClientsComingAndGoingWhileTheServiceRestartsLeaveItConsistent) {
  // 32 clients connect, start communication, subscribe to results and drop, over and over, while the service is
  // stopped and started again under them (each start on a new port, published here). Run under the sanitizers too.
  ASSERT_EQ(answer("start_open_protocol_server"), "null");
  std::atomic<std::uint16_t> current_port{port()};
  std::atomic<bool> done{false};
  std::atomic<int> served_count{0};
  const std::string subscribe = std::string("00200060002         ") + '\0';
  std::vector<std::jthread> clients;
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        RawClient client(0);
        if (!client.connect_to(current_port.load())) continue;
        if (started_session(client)) {
          served_count.fetch_add(1);
          (void)client.send(plc::testing::Bytes(subscribe.begin(), subscribe.end()));
          (void)client.receive(25);  // the 0005, unless the server stops first
        }
      }
    });
  }
  for (int restart = 0; restart < 5; ++restart) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(answer("stop_open_protocol_server"), "null");
    EXPECT_EQ(answer("open_protocol_server_status"), kStopped);
    ASSERT_EQ(answer("start_open_protocol_server"), "null");
    current_port.store(port());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  done.store(true);
  clients.clear();
  EXPECT_GT(served_count.load(), 0);
  EXPECT_TRUE(kestrane::testing::wait_until([&] { return status().at("current_clients") == 0; }));
  const Json seen = status();
  EXPECT_EQ(seen.at("running"), true);
  // A session may record how its peer left; the server itself records nothing.
  if (!seen.at("last_error").is_null()) {
    const std::string text = seen.at("last_error").get<std::string>();
    EXPECT_EQ(text.find("Open Protocol client task failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Open Protocol accept failed"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrane
