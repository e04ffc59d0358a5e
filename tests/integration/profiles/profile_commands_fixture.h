#pragma once

// The profile commands through the real dispatcher on a real database file: one sensor of 100 N·m inserted with
// SQL, a signed-in administrator, and helpers to call a save with a changed input and to read the stored rows.

#include <regex>
#include <string>
#include <vector>

#include "../app/dispatcher_fixture.h"
#include "db_test_support.h"

namespace kestrane::profiles::testing {

// The range refusal for a target torque outside 10 % to 100 % of the fixture's sensor (RQLA, 100 N·m).
inline constexpr const char* kRangeText =
    "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。";

using base::Json;

class ProfileCommandsFixture : public app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    DispatcherFixture::SetUp();
    token_ = login("admin", kAdminPassword);
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s1', 3, 'RQLA', '0A1B2C3D', 100.0, 1, '2026-01-01T00:00:00.000Z')");
  }

  // The first column of the newest row of `table`, as text: `expression` over the row's columns, e.g. a
  // concatenation of quote(column) values.
  std::string newest(const std::string& table, const std::string& expression) {
    auto database = state_->lock_database();
    auto text =
        db::query_optional_text(**database, "SELECT " + expression + " FROM " + table + " ORDER BY rowid DESC LIMIT 1");
    EXPECT_TRUE(text) << text.error().message;
    return text && *text ? **text : std::string("<none>");
  }
  std::int64_t revision() { return count("SELECT revision FROM plc_settings_revision WHERE id = 1"); }

  void set_global_on(int segment) {
    exec("UPDATE global_double_force_setting SET status = 'On', segment = " + std::to_string(segment) +
         ", torque_ratio1 = 2, torque_ratio2 = 1.5, subtraction_ratio1 = 4");
  }

  // The input with `changes` merged over it (a null change removes the member).
  static Json with(Json input, const Json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->is_null() && it.key() != "multiplier_override") {
        input.erase(it.key());
      } else {
        input[it.key()] = *it;
      }
    }
    return input;
  }

  app::CommandResult save(const std::string& command, const Json& profile) {
    return call(command, {{"sessionToken", token_}, {"profile", profile}});
  }

  // The answer's text with its new id replaced by "<id>", after checking that it is a lower-case UUID v4.
  static std::string without_id(const Json& answer) {
    std::string text = answer.dump();
    static const std::regex kId(R"re("id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")re");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, kId)) << text;
    return std::regex_replace(text, kId, R"("id":"<id>")", std::regex_constants::format_first_only);
  }

  // One save of a scenario table: the base input with `changes`, answered with `error` as `work_settings_invalid`
  // (nothing stored, the revision unchanged), or stored as one new row whose `columns` read `stored` (when given)
  // and which advanced the revision by one.
  struct SaveCase {
    const char* what;
    Json changes;
    std::string error;
    std::string stored;
  };
  void check_save_cases(const std::string& command, const std::string& table, const Json& base,
                        const std::string& columns, const std::vector<SaveCase>& cases) {
    for (const SaveCase& c : cases) {
      SCOPED_TRACE(c.what);
      const std::int64_t rows = count("SELECT COUNT(*) FROM " + table);
      const std::int64_t before = revision();
      auto saved = save(command, with(base, c.changes));
      if (c.error.empty()) {
        ASSERT_TRUE(saved) << saved.error().dump();
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + table), rows + 1);
        EXPECT_EQ(revision(), before + 1);
        if (!c.stored.empty()) {
          EXPECT_EQ(newest(table, columns), c.stored);
        }
      } else {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().dump(),
                  Json({{"code", "work_settings_invalid"}, {"message", c.error}, {"retryable", false}}).dump());
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + table), rows);
        EXPECT_EQ(revision(), before);
      }
    }
  }

  // The text of the argument refusal of `command` for its `profile`.
  static std::string profile_refusal(const std::string& command, const std::string& message) {
    return "invalid args `profile` for command `" + command + "`: " + message;
  }

  std::string token_;
};

}  // namespace kestrane::profiles::testing
