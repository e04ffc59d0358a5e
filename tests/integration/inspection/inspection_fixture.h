#pragma once

// The tool inspection commands through the real dispatcher on a migrated database file: a signed-in
// administrator, one paired sensor of 50 N·m ('s1'), a profile saved through the save command, captures through
// the capture command, and the stored rows read back with the sqlite3 command-line tool.

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app/dispatcher_fixture.h"
#include "db_test_support.h"

namespace kestrane::inspection::testing {

using base::Json;

inline Json command_error(std::string_view code, std::string_view message, bool retryable) {
  return {{"code", code}, {"message", message}, {"retryable", retryable}};
}

class InspectionFixture : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s1', 7, 'RQLA-50', '305419896', 50.0, 2, '2026-01-01T00:00:00.000Z')");
  }

  // What the sqlite3 tool prints for `sql` on the database file, fields separated by '|', rows by '\n', the last
  // line end removed.
  std::string sqlite(const std::string& sql) {
    std::string out = db::testing::run_command("sqlite3 -cmd '.timeout 5000' -separator '|' " +
                                               db::testing::shell_quote((directory_ / "kestrane.sqlite3").string()) +
                                               " " + db::testing::shell_quote(sql));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A valid save input: sensor 's1', target 11 N·m within 9.5 .. 13, 30 samples, Cpk window 20.
  static Json profile_input() {
    return {{"workstation", " WS-9 "},
            {"tool_code", " T-7 "},
            {"inspection_mode", "torque_sensor"},
            {"sample_count", 30},
            {"cpk_sample_window", 20},
            {"target_torque", 11.0},
            {"torque_unit", "Nm"},
            {"sensor_id", "s1"},
            {"condition", "+ -"},
            {"precision_percent", 5.0},
            {"tool_type", "Pulse"},
            {"target5", 11.0},
            {"condition5", "plus_minus"},
            {"precision5", 5.0},
            {"target30", 11.0},
            {"condition30", "plus_minus"},
            {"precision30", 5.0},
            {"cpk_value5", 1.33},
            {"cpk_value30", 1.33},
            {"cmk_value5", 1.67},
            {"cmk_value30", 1.67},
            {"lower_specification5", 9.5},
            {"upper_specification5", 13.0},
            {"specification_center5", 11.25},
            {"lower_specification30", 9.5},
            {"upper_specification30", 13.0},
            {"specification_center30", 11.25}};
  }

  // The input with `changes` merged over it (a null change removes the member).
  static Json with(Json input, const Json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->is_null()) {
        input.erase(it.key());
      } else {
        input[it.key()] = *it;
      }
    }
    return input;
  }

  app::CommandResult save_profile(const Json& profile) {
    return call("save_tool_inspection_profile", {{"sessionToken", token_}, {"profile", profile}});
  }
  void save_profile_ok(const Json& changes = Json::object()) {
    auto saved = save_profile(with(profile_input(), changes));
    ASSERT_TRUE(saved) << saved.error().dump();
  }

  app::CommandResult capture(double torque, const Json& changes = Json::object(), const std::string& token = {}) {
    Json input = with({{"actual_torque", torque}, {"source_mode", "torque_sensor"}}, changes);
    return call("confirm_tool_inspection_capture",
                {{"sessionToken", token.empty() ? token_ : token}, {"input", std::move(input)}});
  }
  // The collection id of a capture that must succeed.
  std::string capture_ok(double torque, const Json& changes = Json::object(), const std::string& token = {}) {
    auto answer = capture(torque, changes, token);
    EXPECT_TRUE(answer) << answer.error().dump();
    return answer ? answer->at("collection_result_id").get<std::string>() : std::string();
  }

  std::string token_;
};

}  // namespace kestrane::inspection::testing
