// The Modbus TCP server's start, stop and status commands through the real dispatcher over a real migrated
// database, on real sockets: the answers by the service's state, the refusals as the page receives them (the stored
// settings edited in the row the start reads), the counters of a new run, and the session gate.

#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../app/dispatcher_fixture.h"
#include "../modbus_tcp/server_fixture.h"

namespace kestrane {
namespace {

using base::Json;

constexpr char kTcpAlreadyRunning[] =
    R"({"code":"modbus_tcp_already_running","message":"Modbus TCP 服務已在執行。","retryable":false})";
constexpr char kTcpStartFailed[] =
    R"({"code":"modbus_tcp_start_failed","message":"Modbus TCP 服務無法啟動，請檢查 IP、連接埠與防火牆設定。","retryable":true})";
constexpr char kModbusUnavailable[] =
    R"({"code":"modbus_unavailable","message":"Modbus 服務暫時無法使用。","retryable":true})";
constexpr char kTcpForbidden[] = R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})";

struct ModbusFree {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};

class ModbusTcpCommands : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    port_ = plc::testing::free_port();
    ASSERT_NE(port_, 0);
    update(fmt::format("modbus_tcp_bind_ip = '127.0.0.1', modbus_tcp_port = {}", port_));
  }

  void TearDown() override {
    // A run left by a failed case must not hold its port into the next test.
    (void)plc::stop_modbus_tcp_service(state_->modbus_tcp_server);
    DispatcherFixture::TearDown();
  }

  void update(const std::string& assignments) {
    exec("UPDATE communication_settings SET " + assignments + " WHERE id = 'default-communication-settings'");
  }

  // The answer or the error object, as text.
  std::string answer(const std::string& command, const std::string& token) {
    auto result = call(command, Json{{"sessionToken", token}});
    return result.has_value() ? result->dump() : result.error().dump();
  }
  std::string answer(const std::string& command) { return answer(command, token_); }

  Json status() {
    auto result = call("modbus_tcp_server_status", Json{{"sessionToken", token_}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }

  // Reads the 64 input registers from 0 with libmodbus, `times` times on one connection.
  void read_inputs(int times) {
    std::unique_ptr<modbus_t, ModbusFree> client(modbus_new_tcp("127.0.0.1", port_));
    ASSERT_NE(client, nullptr);
    // The stored unit id; libmodbus would send 255 otherwise, which the server leaves unanswered.
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(plc::testing::kGenerousDeadline.count()), 0);
    ASSERT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    std::vector<std::uint16_t> registers(64);
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(modbus_read_input_registers(client.get(), 0, 64, registers.data()), 64) << modbus_strerror(errno);
    }
  }

  std::string token_;
  int port_ = 0;
};

// The status of a service that serves no run, as the page receives it: every key, in order, nothing more.
const Json kStoppedStatus{
    {"running", false},         {"last_client", nullptr},       {"last_request", nullptr},
    {"last_response", nullptr}, {"last_activity_utc", nullptr}, {"request_count", 0},
    {"success_count", 0},       {"failure_count", 0},           {"fc03_request_count", 0},
    {"fc03_failure_count", 0},  {"fc04_request_count", 0},      {"fc04_failure_count", 0},
};

TEST_F(ModbusTcpCommands, StartAndStopAnswerByTheServicesState) {
  EXPECT_EQ(status().dump(), kStoppedStatus.dump());
  EXPECT_EQ(answer("stop_modbus_tcp_server"), "null") << "a stop while stopped";

  EXPECT_EQ(answer("start_modbus_tcp_server"), "null");
  EXPECT_TRUE(plc::testing::RawClient(static_cast<std::uint16_t>(port_)).connected()) << "the port accepts at once";
  EXPECT_EQ(answer("start_modbus_tcp_server"), kTcpAlreadyRunning);
  EXPECT_EQ(status().value("running", false), true) << "the refused start left the run alone";

  EXPECT_EQ(answer("stop_modbus_tcp_server"), "null");
  EXPECT_EQ(status().dump(), kStoppedStatus.dump());
  EXPECT_TRUE(plc::testing::bound_socket(static_cast<std::uint16_t>(port_)).has_value()) << "the port is free";
  EXPECT_EQ(answer("stop_modbus_tcp_server"), "null");
}

TEST_F(ModbusTcpCommands, ARefusedStartAnswersItsKindAndLeavesTheServiceStopped) {
  const auto held = plc::testing::bound_socket(0);
  const int held_fd = held ? held->get() : -1;
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::listen(held_fd, 1), 0);
  const std::uint16_t held_port = plc::testing::port_of(held_fd);
  struct Case {
    std::string stored;
    const char* answer;
  };
  const Case cases[] = {
      // Never the bind's own text: only the fixed message reaches the page.
      {fmt::format("modbus_tcp_port = {}", held_port), kTcpStartFailed},
      {"modbus_tcp_bind_ip = '192.0.2.1'", kTcpStartFailed},
      {"modbus_tcp_unit_id = 300", kModbusUnavailable},
      {"modbus_tcp_unit_id = -1", kModbusUnavailable},
      {"modbus_tcp_port = 70000", kModbusUnavailable},
      {"modbus_tcp_bind_ip = 'localhost'", kModbusUnavailable},
      // The settings cannot be read.
      {"modbus_tcp_port = 'port'", kModbusUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    exec("BEGIN");
    update(c.stored);
    EXPECT_EQ(answer("start_modbus_tcp_server"), c.answer);
    EXPECT_EQ(status().dump(), kStoppedStatus.dump());
    exec("ROLLBACK");
  }
  // The row as it was, the start succeeds.
  EXPECT_EQ(answer("start_modbus_tcp_server"), "null");
  EXPECT_EQ(status().value("running", false), true);
}

TEST_F(ModbusTcpCommands, AStartReadsTheStoredSettingsAndANewRunCountsFromZero) {
  ASSERT_EQ(answer("start_modbus_tcp_server"), "null");
  read_inputs(2);
  Json served = status();
  EXPECT_EQ(served.value("running", false), true);
  EXPECT_EQ(served.value("request_count", 0), 2);
  EXPECT_EQ(served.value("success_count", 0), 2);
  EXPECT_EQ(served.value("fc04_request_count", 0), 2);
  EXPECT_EQ(served.value("fc03_request_count", -1), 0);
  ASSERT_TRUE(served.at("last_client").is_string());
  EXPECT_TRUE(served.at("last_client").get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_TRUE(served.at("last_request").is_string());
  EXPECT_TRUE(served.at("last_response").is_string());
  EXPECT_TRUE(served.at("last_activity_utc").is_string());
  // The answer holds the twelve keys in the same order while running.
  std::vector<std::string> keys;
  for (const auto& [key, value] : served.items()) keys.push_back(key);
  std::vector<std::string> stopped_keys;
  for (const auto& [key, value] : kStoppedStatus.items()) stopped_keys.push_back(key);
  EXPECT_EQ(keys, stopped_keys);

  ASSERT_EQ(answer("stop_modbus_tcp_server"), "null");
  // A port stored meanwhile is the one the next start listens on.
  port_ = plc::testing::free_port();
  update(fmt::format("modbus_tcp_port = {}", port_));
  ASSERT_EQ(answer("start_modbus_tcp_server"), "null");
  Json fresh = kStoppedStatus;
  fresh["running"] = true;
  EXPECT_EQ(status().dump(), fresh.dump());
  read_inputs(1);
  EXPECT_EQ(status().value("request_count", 0), 1);
}

TEST_F(ModbusTcpCommands, StartAndStopNeedTheLayoutCapabilityAndTheStatusTheViewOne) {
  const std::string line_operator = sign_in_new_user(token_, "line-operator", "[C]", Json::object());
  const std::string granted = sign_in_new_user(token_, "granted", "[C]", Json{{"manage_communication_layout", true}});
  const std::string unseeing = sign_in_new_user(token_, "unseeing", "[B]", Json{{"view_system_settings", false}});
  ASSERT_EQ(answer("start_modbus_tcp_server"), "null");
  Json running = kStoppedStatus;
  running["running"] = true;
  struct Case {
    const char* who;
    std::string command;
    std::string token;
    std::string answer;
  };
  const Case cases[] = {
      {"[C] start", "start_modbus_tcp_server", line_operator, kTcpForbidden},
      {"[C] stop", "stop_modbus_tcp_server", line_operator, kTcpForbidden},
      {"[C] status", "modbus_tcp_server_status", line_operator, running.dump()},
      {"[B] without view: status", "modbus_tcp_server_status", unseeing, kTcpForbidden},
      {"unknown token: start", "start_modbus_tcp_server", "no-such-session",
       R"({"code":"session_required","message":"請先登入。","retryable":false})"},
      {"unknown token: status", "modbus_tcp_server_status", "no-such-session",
       R"({"code":"session_required","message":"請先登入。","retryable":false})"},
      // Granted the capability, a [C] user reaches the service: a start meets the running run.
      {"[C] granted: start", "start_modbus_tcp_server", granted, kTcpAlreadyRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(answer(c.command, c.token), c.answer);
  }
  EXPECT_EQ(status().dump(), running.dump()) << "no refused stop stopped the run";
  EXPECT_EQ(answer("stop_modbus_tcp_server", granted), "null");
  EXPECT_EQ(status().dump(), kStoppedStatus.dump());
}

}  // namespace
}  // namespace kestrane
