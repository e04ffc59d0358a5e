#pragma once

// The batch commands through the real dispatcher on a real, migrated database file: a signed-in administrator,
// two sensors inserted with SQL (s1 of 100 N·m, s2 of 50 N·m), a recipe input to vary per case and helpers that read
// the stored rows back as text.

#include <string>
#include <vector>

#include "../app/dispatcher_fixture.h"

namespace kestrane::batch::testing {

using base::Json;

class BatchFixture : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s1', 3, 'RQLA', '0A1B2C3D', 100.0, 1, '2026-01-01T00:00:00.000Z'), "
        "('s2', 4, 'RQLB', '0A1B2C3E', 50.0, 2, '2026-01-01T00:00:00.000Z')");
  }

  // A command with the session token and `args`.
  app::CommandResult run(const std::string& command, Json args = Json::object()) {
    args["sessionToken"] = token_;
    return call(command, std::move(args));
  }
  app::CommandResult save_recipe(const Json& input) { return run("save_batch_operation_recipe", {{"input", input}}); }

  // One static torque step on s1 and a whole recipe creating a new combination.
  static Json static_step() {
    return {{"category", "static_torque"}, {"expected_count", 2}, {"target_torque", 50.0}, {"sensor_id", "s1"}};
  }
  static Json angle_step() {
    return {{"category", "torque_angle"}, {"expected_count", 1},    {"target_torque", 40.0},
            {"sensor_id", "s1"},          {"start_torque", 5.0},    {"target_angle", 90.0},
            {"control_mode", "Angle"},    {"angle_condition", ">"}, {"angle_precision", 2.0}};
  }
  static Json new_recipe(Json steps = Json::array({static_step()})) {
    return {{"create_new_combination", true}, {"group_name", ""},         {"work_serial", "W-1"}, {"name", "Recipe"},
            {"completion_action", "stop"},    {"steps", std::move(steps)}};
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

  // The rows `sql` selects, each row's columns joined by "|" (NULL as "NULL"), rows joined by "\n".
  std::string rows(const std::string& sql) {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    auto statement = (*database)->prepare(sql);
    if (!statement) return "<prepare> " + statement.error().message;
    std::string text;
    while (true) {
      auto has_row = statement->step();
      if (!has_row) return "<step> " + has_row.error().message;
      if (!*has_row) break;
      if (!text.empty()) text += "\n";
      for (int i = 0; i < statement->column_count(); ++i) {
        if (i > 0) text += "|";
        if (statement->column_is_null(i)) {
          text += "NULL";
        } else if (statement->column_type(i) == db::ValueType::Text) {
          text += *statement->column_text(i);
        } else if (statement->column_type(i) == db::ValueType::Integer) {
          text += std::to_string(*statement->column_int64(i));
        } else {
          Json number = *statement->column_double(i);
          text += number.dump();
        }
      }
    }
    return text;
  }
  std::int64_t revision() { return count("SELECT revision FROM plc_settings_revision WHERE id = 1"); }

  // The error object of a refusal as `work_settings_invalid` with `message`.
  static Json invalid(const std::string& message) {
    return {{"code", "work_settings_invalid"}, {"message", message}, {"retryable", false}};
  }
  static Json unavailable() {
    return {{"code", "work_settings_unavailable"}, {"message", "工作設定服務暫時無法使用。"}, {"retryable", true}};
  }

  std::string token_;
};

}  // namespace kestrane::batch::testing
