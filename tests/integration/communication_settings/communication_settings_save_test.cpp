// `save_communication_settings` through the real dispatcher over a real migrated database, with a server whose state
// cannot be read: that server counts as not running, so the save starts it, and the start's failure is that
// server's apply error while the other server is brought in line all the same and the row stays saved; and a
// read-back that fails after the UPDATE, which answers unavailable, keeps the row written and touches no server. The
// peers are outside the program: libmodbus on a TCP socket and on the far end of a socat pair.

#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../app/dispatcher_fixture.h"
#include "../modbus_rtu/rtu_pair.h"
#include "../modbus_tcp/server_fixture.h"

namespace kestrane::settings_save {
namespace {

using base::Json;

struct ModbusFree {
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

// Leaves `lock` poisoned, as a holder that failed half-way through a change would.
template <class Lock>
void poison(Lock& lock) {
  try {
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.poisoned());
}

bool reads_image(modbus_t* client) {
  if (client == nullptr) return false;
  std::vector<std::uint16_t> registers(64);
  return modbus_read_input_registers(client, 0, 64, registers.data()) == 64 && registers[0] == 0x5A51;
}

class CommunicationSettingsSave : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    port_ = plc::testing::free_port();
    ASSERT_NE(port_, 0);
    pair_ = std::make_unique<kestrane::testing::RtuPair>(directory_);
    ASSERT_TRUE(pair_->up().has_value());
  }

  void TearDown() override {
    (void)plc::stop_modbus_tcp_service(state_->modbus_tcp_server);
    (void)plc::stop_modbus_rtu_service(state_->modbus_rtu_retry, *state_->modbus_rtu_server);
    pair_.reset();
    DispatcherFixture::TearDown();
  }

  // Both servers wanted, the TCP one on a free loopback port and the RTU slave on the pair.
  Json both_wanted() const {
    return Json{
        {"profile_name", "Line 3"},
        {"modbus_tcp_enabled", true},
        {"modbus_tcp_bind_ip", "127.0.0.1"},
        {"modbus_tcp_port", port_},
        {"modbus_tcp_unit_id", 1},
        {"modbus_tcp_max_clients", 4},
        {"modbus_tcp_request_timeout_ms", 1000},
        {"modbus_tcp_idle_disconnect_secs", 60},
        {"modbus_rtu_enabled", true},
        {"modbus_rtu_interface", "Rs485"},
        {"modbus_rtu_port", pair_->a().string()},
        {"modbus_rtu_slave_id", 1},
        {"modbus_rtu_baud_rate", 115200},
        {"modbus_rtu_data_bits", 8},
        {"modbus_rtu_parity", "None"},
        {"modbus_rtu_stop_bits", 1},
        {"modbus_rtu_response_timeout_ms", 1000},
        {"modbus_register_layout", "plc_binary_v2"},
    };
  }

  // The save's answer without its settings object, whose stored port is checked on its own.
  Json save_errors(const Json& input) {
    auto result = call("save_communication_settings", Json{{"sessionToken", token_}, {"input", input}});
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    if (!result) return Json();
    EXPECT_EQ(result->at("settings").value("modbus_tcp_port", -1), port_);
    result->erase("settings");
    return *result;
  }

  ModbusClient tcp_client() const {
    ModbusClient client(modbus_new_tcp("127.0.0.1", port_));
    if (!client) return client;
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(plc::testing::kGenerousDeadline.count()), 0);
    if (modbus_connect(client.get()) != 0) client.reset();
    return client;
  }

  ModbusClient rtu_client() const {
    ModbusClient client(modbus_new_rtu(pair_->b().c_str(), 115200, 'N', 8, 1));
    if (!client) return client;
    modbus_set_slave(client.get(), 1);
    modbus_set_response_timeout(client.get(), static_cast<std::uint32_t>(plc::testing::kGenerousDeadline.count()), 0);
    if (modbus_connect(client.get()) != 0) client.reset();
    return client;
  }

  // Stores the wanted settings with both flags off (so nothing starts): a later save of them changes no server's
  // own values, and only the server's state decides what it does.
  void store_unchanged() {
    Json off = both_wanted();
    off["modbus_tcp_enabled"] = false;
    off["modbus_rtu_enabled"] = false;
    const Json nothing_applied{{"modbus_tcp_apply_error", nullptr},
                               {"modbus_rtu_apply_error", nullptr},
                               {"open_protocol_apply_error", nullptr}};
    EXPECT_EQ(save_errors(off).dump(), nothing_applied.dump());
  }

  std::string token_;
  int port_ = 0;
  std::unique_ptr<kestrane::testing::RtuPair> pair_;
};

TEST_F(CommunicationSettingsSave, AnUnreadableTcpServerIsStartedAndItsFailureLeavesTheRtuSlaveToItsOwnStep) {
  store_unchanged();
  poison(state_->modbus_tcp_server);
  const Json errors = save_errors(both_wanted());
  EXPECT_EQ(errors.dump(), Json({{"modbus_tcp_apply_error", "Modbus TCP server lock was poisoned"},
                                 {"modbus_rtu_apply_error", nullptr},
                                 {"open_protocol_apply_error", nullptr}})
                               .dump());
  EXPECT_TRUE(reads_image(rtu_client().get())) << modbus_strerror(errno);
  EXPECT_EQ(tcp_client(), nullptr) << "nothing listens on the saved port";
}

TEST_F(CommunicationSettingsSave, AnUnreadableRtuSlaveIsStartedAndItsFailureIsItsOwnApplyError) {
  store_unchanged();
  poison(*state_->modbus_rtu_server);
  const Json errors = save_errors(both_wanted());
  EXPECT_EQ(errors.dump(), Json({{"modbus_tcp_apply_error", nullptr},
                                 {"modbus_rtu_apply_error", "Modbus RTU server lock was poisoned"},
                                 {"open_protocol_apply_error", nullptr}})
                               .dump());
  EXPECT_TRUE(reads_image(tcp_client().get())) << modbus_strerror(errno);
}

TEST_F(CommunicationSettingsSave, AReadBackThatFailsIsUnavailableWithTheRowStoredAndNoServerTouched) {
  // The row is spoilt right after the UPDATE, so that the read-back on the same hold finds a text in an INTEGER
  // column.
  exec(
      "CREATE TRIGGER spoil_port AFTER UPDATE OF profile_name ON communication_settings BEGIN "
      "UPDATE communication_settings SET modbus_tcp_port = 'spoilt' WHERE id = NEW.id; END");
  Json input = both_wanted();
  input["profile_name"] = "Stored all the same";
  auto result = call("save_communication_settings", Json{{"sessionToken", token_}, {"input", input}});
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_EQ(result.error().dump(),
            R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})");
  auto database = state_->lock_database();
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(db::query_optional_text(**database, "SELECT profile_name FROM communication_settings").value_or(""),
            std::optional<std::string>("Stored all the same"));
  database->unlock();
  EXPECT_EQ(plc::modbus_tcp_service_status(state_->modbus_tcp_server).value_or(plc::ModbusTcpServerStatus{}).running,
            false);
  const auto rtu = plc::modbus_rtu_service_status(state_->modbus_rtu_retry, *state_->modbus_rtu_server);
  ASSERT_TRUE(rtu.has_value());
  EXPECT_EQ(*rtu, plc::ModbusRtuServerStatus{});
}

}  // namespace
}  // namespace kestrane::settings_save
