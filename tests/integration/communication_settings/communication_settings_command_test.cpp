// The stored communication settings through the real dispatcher over a real migrated database: the seeded row as
// the settings page receives it, every column read into its own field (a fixture of distinct values, so that two
// columns read into each other's place show), the enabled flags of any stored integer, the failures that hide their
// cause behind the family's fixed message and write nothing, and the session gate.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "../app/dispatcher_fixture.h"
#include "settings/communication_settings.h"
#include "support/poison_lock.h"

namespace kestrane {
namespace {

using base::Json;
using settings::CommunicationSettingsRow;

constexpr char kUnavailable[] =
    R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})";

class CommunicationSettingsCommand : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
  }

  app::CommandResult get(const std::string& token) {
    return call("get_communication_settings", Json{{"sessionToken", token}});
  }

  // The answer, or null with a failure when the call was refused.
  Json settings() {
    auto result = get(token_);
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }

  std::string stored_text(const std::string& column) {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    auto value = db::query_optional_text(
        **database, "SELECT " + column + " FROM communication_settings WHERE id = 'default-communication-settings'");
    EXPECT_TRUE(value) << value.error().message;
    return value.value_or(std::nullopt).value_or("<none>");
  }

  void update(const std::string& assignments) {
    exec("UPDATE communication_settings SET " + assignments + " WHERE id = 'default-communication-settings'");
  }

  std::string token_;
};

TEST_F(CommunicationSettingsCommand, ANewDatabaseAnswersTheSeededSettingsInTheRecordsOrder) {
  const Json answer = settings();
  // Compared as text, so that the keys' order counts and no further key (none of the Open Protocol columns) hides.
  const Json expected{
      {"id", "default-communication-settings"},
      {"profile_name", "預設通訊設定"},
      {"modbus_tcp_enabled", false},
      {"modbus_tcp_bind_ip", "0.0.0.0"},
      {"modbus_tcp_port", 1502},
      {"modbus_tcp_unit_id", 1},
      {"modbus_tcp_max_clients", 4},
      {"modbus_tcp_request_timeout_ms", 1000},
      {"modbus_tcp_idle_disconnect_secs", 60},
      {"modbus_rtu_enabled", false},
      {"modbus_rtu_interface", "Rs485"},
      {"modbus_rtu_port", "COM3"},
      {"modbus_rtu_slave_id", 1},
      {"modbus_rtu_baud_rate", 115200},
      {"modbus_rtu_data_bits", 8},
      {"modbus_rtu_parity", "None"},
      {"modbus_rtu_stop_bits", 1},
      {"modbus_rtu_response_timeout_ms", 60000},
      // The seed writes "ascii_split"; the migration moved the row to the binary v2 layout once.
      {"modbus_register_layout", "plc_binary_v2"},
      {"created_at_utc", stored_text("created_at_utc")},
      {"updated_at_utc", stored_text("updated_at_utc")},
  };
  EXPECT_EQ(answer.dump(), expected.dump());
  EXPECT_EQ(answer.size(), 21U);
  EXPECT_FALSE(answer.at("created_at_utc").get<std::string>().empty());
}

TEST_F(CommunicationSettingsCommand, EveryColumnIsReadIntoItsOwnField) {
  // Distinct values everywhere, the Open Protocol columns included, and a layout text the banks do not know, which
  // is answered unchanged.
  update(
      "profile_name = 'Line 4', modbus_tcp_enabled = 1, modbus_tcp_bind_ip = '10.1.2.3', modbus_tcp_port = 5020, "
      "modbus_tcp_unit_id = 17, modbus_tcp_max_clients = 9, modbus_tcp_request_timeout_ms = 2500, "
      "modbus_tcp_idle_disconnect_secs = 45, modbus_rtu_enabled = 0, modbus_rtu_interface = 'Rs232', "
      "modbus_rtu_port = '/dev/ttyUSB7', modbus_rtu_slave_id = 33, modbus_rtu_baud_rate = 19200, "
      "modbus_rtu_data_bits = 7, modbus_rtu_parity = 'Even', modbus_rtu_stop_bits = 2, "
      "modbus_rtu_response_timeout_ms = 750, modbus_register_layout = 'ascii_split', open_protocol_enabled = 3, "
      "open_protocol_bind_ip = '10.9.8.7', open_protocol_port = 4600, open_protocol_max_clients = 12, "
      "open_protocol_idle_timeout_secs = 90, created_at_utc = '2026-01-02T03:04:05.678Z', "
      "updated_at_utc = '2026-02-03T04:05:06.789Z'");
  const CommunicationSettingsRow expected{
      "default-communication-settings",
      "Line 4",
      true,
      "10.1.2.3",
      5020,
      17,
      9,
      2500,
      45,
      false,
      "Rs232",
      "/dev/ttyUSB7",
      33,
      19200,
      7,
      "Even",
      2,
      750,
      "ascii_split",
      true,
      "10.9.8.7",
      4600,
      12,
      90,
      "2026-01-02T03:04:05.678Z",
      "2026-02-03T04:05:06.789Z",
  };
  {
    auto database = state_->lock_database();
    ASSERT_TRUE(database);
    auto row = settings::query_communication_settings(**database);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(*row, expected);
  }
  const Json answer{
      {"id", "default-communication-settings"},
      {"profile_name", "Line 4"},
      {"modbus_tcp_enabled", true},
      {"modbus_tcp_bind_ip", "10.1.2.3"},
      {"modbus_tcp_port", 5020},
      {"modbus_tcp_unit_id", 17},
      {"modbus_tcp_max_clients", 9},
      {"modbus_tcp_request_timeout_ms", 2500},
      {"modbus_tcp_idle_disconnect_secs", 45},
      {"modbus_rtu_enabled", false},
      {"modbus_rtu_interface", "Rs232"},
      {"modbus_rtu_port", "/dev/ttyUSB7"},
      {"modbus_rtu_slave_id", 33},
      {"modbus_rtu_baud_rate", 19200},
      {"modbus_rtu_data_bits", 7},
      {"modbus_rtu_parity", "Even"},
      {"modbus_rtu_stop_bits", 2},
      {"modbus_rtu_response_timeout_ms", 750},
      {"modbus_register_layout", "ascii_split"},
      {"created_at_utc", "2026-01-02T03:04:05.678Z"},
      {"updated_at_utc", "2026-02-03T04:05:06.789Z"},
  };
  EXPECT_EQ(settings().dump(), answer.dump());
  // Reading wrote nothing.
  EXPECT_EQ(stored_text("updated_at_utc"), "2026-02-03T04:05:06.789Z");
}

TEST_F(CommunicationSettingsCommand, AnEnabledFlagIsTrueForEveryStoredIntegerButZero) {
  struct Case {
    std::int64_t stored;
    bool enabled;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {INT64_MAX, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    update(fmt::format("modbus_tcp_enabled = {0}, modbus_rtu_enabled = {0}, open_protocol_enabled = {0}", c.stored));
    const Json answer = settings();
    EXPECT_EQ(answer.value("modbus_tcp_enabled", !c.enabled), c.enabled);
    EXPECT_EQ(answer.value("modbus_rtu_enabled", !c.enabled), c.enabled);
    auto database = state_->lock_database();
    ASSERT_TRUE(database);
    auto row = settings::query_communication_settings(**database);
    ASSERT_TRUE(row) << row.error().message;
    EXPECT_EQ(row->open_protocol_enabled, c.enabled);
  }
}

TEST_F(CommunicationSettingsCommand, AnUnreadableRowIsUnavailableAndStaysAsItWas) {
  struct Case {
    const char* what;
    const char* sql;
    const char* count_after;  // the rows left with this id afterwards
  };
  const Case cases[] = {
      {"the row deleted", "DELETE FROM communication_settings", "0"},
      {"a text in an INTEGER column", "UPDATE communication_settings SET modbus_tcp_port = 'port'", "1"},
      // TEXT affinity stores a number as its text, so the value that cannot be read there is a blob.
      {"a blob in a TEXT column", "UPDATE communication_settings SET profile_name = x'4c696e65'", "1"},
      {"a real in an INTEGER column", "UPDATE communication_settings SET modbus_rtu_baud_rate = 9600.5", "1"},
      // Not one of the answer's fields, but part of the row the query reads.
      {"an unreadable Open Protocol column", "UPDATE communication_settings SET open_protocol_port = 'x'", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("BEGIN");
    exec(c.sql);
    auto result = get(token_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().dump(), kUnavailable);
    EXPECT_EQ(std::to_string(count("SELECT COUNT(*) FROM communication_settings")), c.count_after)
        << "a failed read never re-creates the row";
    exec("ROLLBACK");
  }
  // The row back as it was, the command answers again.
  EXPECT_EQ(settings().value("modbus_tcp_port", 0), 1502);
}

TEST_F(CommunicationSettingsCommand, TheLoadSaysWhyItFailed) {
  exec("DELETE FROM communication_settings");
  auto missing = settings::load_communication_settings(state_->database);
  ASSERT_FALSE(missing);
  const auto* database_error = std::get_if<db::Error>(&missing.error());
  ASSERT_NE(database_error, nullptr);
  EXPECT_EQ(database_error->code, SQLITE_DONE);
  EXPECT_EQ(settings::load_failure_text(missing.error()), "Query returned no rows");
  // The lock is released on the way out, the failed way too.
  EXPECT_TRUE(state_->lock_database());

  testing::poison(state_->database);
  auto poisoned = settings::load_communication_settings(state_->database);
  ASSERT_FALSE(poisoned);
  EXPECT_TRUE(std::holds_alternative<base::PoisonedLock>(poisoned.error()));
  EXPECT_EQ(settings::load_failure_text(poisoned.error()), "SQLite connection lock was poisoned");
}

TEST_F(CommunicationSettingsCommand, OnlyASessionThatMayViewTheSystemSettingsIsAnswered) {
  const std::string line_operator = sign_in_new_user(token_, "line-operator", "[C]", Json::object());
  const std::string planner = sign_in_new_user(token_, "planner", "[B]", Json{{"view_system_settings", false}});
  const std::string withheld = sign_in_new_user(token_, "withheld", "[C]", Json{{"view_system_settings", false}});
  const std::string answered = settings().dump();
  struct Case {
    const char* who;
    Json args;
    std::string answer;  // the answer, or the error object, as text
  };
  const Case cases[] = {
      {"an operator ([C]) holds view_system_settings by default", Json{{"sessionToken", line_operator}}, answered},
      {"a [B] user whose overrides withhold it", Json{{"sessionToken", planner}},
       R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})"},
      {"a [C] user whose overrides withhold it", Json{{"sessionToken", withheld}},
       R"({"code":"forbidden","message":"目前使用者權限不足。","retryable":false})"},
      {"an unknown token", Json{{"sessionToken", "no-such-session"}},
       R"({"code":"session_required","message":"請先登入。","retryable":false})"},
      {"no token at all", Json::object(),
       R"("invalid args `sessionToken` for command `get_communication_settings`: command )"
       R"(get_communication_settings missing required key sessionToken")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    auto result = call("get_communication_settings", c.args);
    EXPECT_EQ(result.has_value() ? result->dump() : result.error().dump(), c.answer);
  }
}

}  // namespace
}  // namespace kestrane
