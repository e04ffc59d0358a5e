// `get_indicator_settings` through the dispatcher on a real database file: the seeded row, the session refusals and
// the failures that only the settings service's fixed message may show.

#include <string>

#include <gtest/gtest.h>

#include "../app/dispatcher_fixture.h"

namespace kestrane::app::testing {
namespace {

// Runs the indicator settings commands against the fixture's database and checks both sides of the
// answer: the JSON of a success and the error object of a refusal. The tests sign in as admin
// first, then change the table with direct SQL or add a user with other capabilities, so that a
// later call meets exactly one changed condition. The read helper passes its token on unchanged,
// which lets the same path serve valid, empty and unknown tokens.
class IndicatorSettingsTest : public DispatcherFixture {
 protected:
  CommandResult read(const std::string& token) { return call("get_indicator_settings", {{"sessionToken", token}}); }
};

TEST_F(IndicatorSettingsTest, FreshDatabaseAnswersTheSeededRowInColumnOrder) {
  const std::string token = login("admin", kAdminPassword);
  auto answer = read(token);
  ASSERT_TRUE(answer.has_value()) << answer.error().dump();
  // Comparing whole vectors makes a missing, additional or moved column fail, which lookups by
  // name would not notice.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "port_name", "baud_rate", "data_bits", "parity", "stop_bits",
                                            "device_id", "created_at_utc", "updated_at_utc"}));
  EXPECT_EQ(answer->at("id"), "default-indicator-settings");
  EXPECT_EQ(answer->at("port_name"), "");
  EXPECT_EQ(answer->at("baud_rate"), 9600);
  EXPECT_EQ(answer->at("data_bits"), 8);
  EXPECT_EQ(answer->at("parity"), "Even");
  EXPECT_EQ(answer->at("stop_bits"), 1);
  EXPECT_EQ(answer->at("device_id"), 1);
  // JSON numbers compare by value, so 9600.0 would also pass the equality above; only this check
  // pins the integer type.
  EXPECT_TRUE(answer->at("baud_rate").is_number_integer());

  // Written past the commands, so the second read passes only if it takes the row from the
  // database again instead of repeating its first answer.
  exec("UPDATE indicator_settings SET port_name = '/dev/ttyUSB3'");
  auto stored = read(token);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->at("port_name"), "/dev/ttyUSB3");
}

TEST_F(IndicatorSettingsTest, SessionRefusalsKeepTheirKinds) {
  const std::string admin = login("admin", kAdminPassword);
  auto missing = read("");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().at("code"), "session_required");
  auto unknown = read("no-such-token");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().at("code"), "session_required");

  // Both new users have level "[C]"; only the override separates them, so "forbidden" comes from
  // the capability and not from the level.
  const std::string viewer = sign_in_new_user(admin, "viewer", "[C]", {{"view_system_settings", false}});
  auto refused = read(viewer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().at("code"), "forbidden");
  // Every level holds the capability by default.
  const std::string operator_token = sign_in_new_user(admin, "operator", "[C]", base::Json::object());
  EXPECT_TRUE(read(operator_token).has_value());
}

TEST_F(IndicatorSettingsTest, AMissingRowIsTheServiceFailureNotItsText) {
  const std::string token = login("admin", kAdminPassword);
  // Deleted after the login, so the session is still valid and the read fails on the absent row,
  // not on the session check.
  exec("DELETE FROM indicator_settings");
  auto answer = read(token);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().at("code"), "system_settings_unavailable");
  EXPECT_EQ(answer.error().at("message"), "系統設定服務暫時無法使用。");
  EXPECT_EQ(answer.error().at("retryable"), true);
}

TEST_F(IndicatorSettingsTest, ASaveWithoutItsRowIsTheServiceFailureAndCreatesNothing) {
  const std::string token = login("admin", kAdminPassword);
  exec("DELETE FROM indicator_settings");
  // The UPDATE finds no row and the read-back says so; the row is not re-created.
  auto missing = call("save_indicator_settings", {{"sessionToken", token}, {"input", {{"port_name", "COM5"}}}});
  ASSERT_FALSE(missing.has_value());
  // The dump compares the complete error, so an additional key or a different key order fails too.
  EXPECT_EQ(missing.error().dump(),
            R"({"code":"system_settings_unavailable","message":"系統設定服務暫時無法使用。","retryable":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM indicator_settings"), 0);
}

}  // namespace
}  // namespace kestrane::app::testing
