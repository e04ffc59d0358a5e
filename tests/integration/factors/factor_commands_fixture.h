#pragma once

// The torque factor and torque multiplier commands through the real dispatcher on a real migrated database file,
// with a signed-in administrator, the PLC settings revision and helpers that read stored rows as text.

#include <fmt/format.h>
#include <regex>
#include <string>

#include "../app/dispatcher_fixture.h"
#include "db_test_support.h"

namespace kestrane::factors::testing {

using base::Json;

class FactorCommandsFixture : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
  }

  std::int64_t revision() { return count("SELECT revision FROM plc_settings_revision WHERE id = 1"); }

  // The rows `sql` selects, each as its columns joined by "|" and the rows joined by "\n".
  std::string rows(const std::string& sql) {
    auto database = state_->lock_database();
    if (!database) return "<lock>";
    auto statement = (*database)->prepare(sql);
    if (!statement) return statement.error().message;
    std::string text;
    while (true) {
      auto step = statement->step();
      if (!step) return step.error().message;
      if (!*step) break;
      if (!text.empty()) text += "\n";
      for (int i = 0; i < statement->column_count(); ++i) {
        if (i > 0) text += "|";
        switch (statement->column_type(i)) {
          case db::ValueType::Integer:
            text += std::to_string(statement->column_int64(i).value_or(0));
            break;
          case db::ValueType::Real:
            text += fmt::format("{}", statement->column_double(i).value_or(0));
            break;
          case db::ValueType::Null:
            text += "NULL";
            break;
          default:
            text += statement->column_text(i).value_or("<?>");
        }
      }
    }
    return text;
  }

  app::CommandResult save(const std::string& command, const Json& input, const std::string& token = {}) {
    return call(command, {{"sessionToken", token.empty() ? token_ : token}, {"input", input}});
  }
  app::CommandResult read(const std::string& command, const std::string& token = {}) {
    return call(command, {{"sessionToken", token.empty() ? token_ : token}});
  }

  static std::string invalid(const std::string& text) {
    return Json({{"code", "system_settings_invalid"}, {"message", text}, {"retryable", false}}).dump();
  }
  static std::string refusal(const std::string& command, const std::string& message) {
    return "invalid args `input` for command `" + command + "`: " + message;
  }

  // The answer's text with its `updated_at_utc` value replaced by "<t>", after checking its form.
  static std::string without_time(const Json& answer) {
    std::string text = answer.dump();
    static const std::regex kTime(R"re("updated_at_utc":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")re");
    EXPECT_TRUE(std::regex_search(text, kTime)) << text;
    return std::regex_replace(text, kTime, R"("updated_at_utc":"<t>")");
  }

  std::string token_;
};

}  // namespace kestrane::factors::testing
