// The tool inspection profile load and save through the dispatcher: the seeded row completed on every read, the
// save's checks in their order, the argument reader's refusals, the reminder rule and the stored rows.

#include "inspection_fixture.h"

namespace kestrane::inspection::testing {
namespace {

// Drives the profile commands with JSON and checks both the answer and what the database holds
// afterwards. A test typically shapes rows with exec(), calls a command through load() or
// save_profile(), then reads the tables with sqlite() or count(). The table-driven cases within a
// test share one database, so each load or save case starts from the rows its predecessors left,
// and reordering or removing one can change what later ones expect. revision() supplies the
// counter that must move with each stored save and stay put on a refusal. The calls depend on the
// administrator token and sensor 's1' that SetUp() prepares.
class InspectionProfileTest : public InspectionFixture {
 protected:
  app::CommandResult load() { return call("load_tool_inspection_profile", {{"sessionToken", token_}}); }
  std::int64_t revision() { return count("SELECT revision FROM plc_settings_revision WHERE id = 1"); }
};

// The seeded row is answered completed; its stored values stay as they are.
TEST_F(InspectionProfileTest, SeededRowIsCompletedOnEveryRead) {
  // Nothing resets the row between cases, so each sql adds to the earlier updates. The sensor_id
  // 's1' set by the second case, for example, still applies in every later one.
  struct Case {
    const char* what;
    std::string sql;  // run before the load
    Json expected;    // members checked
  };
  // While setup_completed is 0, a target is derived when the sensor is found, its capacity is
  // positive and the unit is known: 50 N·m * 0.4 = 20, with limits of 10% either side, 18 and 22.
  // For lbf-ft the 20 is divided by 1.3558179483314, giving about 14.75. Otherwise the stored
  // target is answered, which is why 7.5 is still expected in the capacity 0 case although only
  // the unknown unit case wrote it. The stored Cmk threshold 9 is answered as 1.67 under the
  // seeded id, but 2.5 survives once the id is 'other'.
  const std::vector<Case> cases{
      {"sensor missing",
       "UPDATE tool_inspection_profiles SET sensor_id = 'nobody', workstation = 'W', tool_code = 'X', "
       "precision_percent = 3, precision30 = 4, cmk_value30 = 9, target_torque = 10.0, target30 = 10.0, "
       "lower_specification30 = 9.5, upper_specification30 = 10.5, specification_center30 = 10.0, torque_unit = 'Nm'",
       {{"workstation", ""},
        {"tool_code", ""},
        {"precision_percent", 10.0},
        {"precision30", 10.0},
        {"cmk_value30", 1.67},
        {"target_torque", 10.0},
        {"lower_specification30", 9.5},
        {"upper_specification30", 10.5},
        {"specification_center30", 10.0},
        {"setup_completed", false}}},
      {"paired sensor of 50 N·m",
       "UPDATE tool_inspection_profiles SET sensor_id = 's1'",
       {{"target_torque", 20.0},
        {"target30", 20.0},
        {"specification_center30", 20.0},
        {"lower_specification30", 18.0},
        {"upper_specification30", 22.0}}},
      {"lbf-ft",
       "UPDATE tool_inspection_profiles SET torque_unit = 'lbf-ft'",
       {{"target_torque", 50.0 * 0.4 / 1.3558179483314}}},
      {"unknown unit keeps the stored target",
       "UPDATE tool_inspection_profiles SET torque_unit = 'N·m', target_torque = 7.5",
       {{"target_torque", 7.5}, {"workstation", ""}, {"precision_percent", 10.0}}},
      {"capacity 0 keeps the stored target",
       "UPDATE tool_inspection_profiles SET torque_unit = 'Nm'; UPDATE sensors SET ability = 0",
       {{"target_torque", 7.5}}},
      {"another id keeps its Cmk threshold",
       "UPDATE sensors SET ability = 50; UPDATE tool_inspection_profiles SET id = 'other', cmk_value30 = 2.5",
       {{"cmk_value30", 2.5}, {"target_torque", 20.0}}},
      {"a set-up row is answered as stored",
       "UPDATE tool_inspection_profiles SET setup_completed = 1, workstation = '', target_torque = 3.0, "
       "precision_percent = 4.0",
       {{"workstation", ""}, {"target_torque", 3.0}, {"precision_percent", 4.0}, {"setup_completed", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(c.sql);
    auto answer = load();
    ASSERT_TRUE(answer) << answer.error().dump();
    // The full member count is checked for every case because the loop below looks only at the
    // members a case names.
    ASSERT_EQ(answer->size(), 31U);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(answer->at(it.key()), *it) << it.key();
    }
  }
  // Nothing was written back.
  EXPECT_EQ(sqlite("SELECT workstation, precision_percent FROM tool_inspection_profiles"), "|4.0");

  // Keys in record order; an infinity is written as null.
  exec("UPDATE tool_inspection_profiles SET target5 = 9e999");
  // SQLite reads the literal 9e999 as infinity, since it overflows a double, and JSON has no way
  // to write that value.
  auto answer = load();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->at("target5").is_null());
  std::vector<std::string> keys;
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "id");
  // Index 28 of 31 puts setup_completed third from the end, so two members follow it and
  // work_time_seconds is the last.
  EXPECT_EQ(keys.at(28), "setup_completed");
  EXPECT_EQ(keys.back(), "work_time_seconds");

  // A column of the wrong storage class and an empty table are service failures.
  exec("UPDATE tool_inspection_profiles SET sample_count = 'thirty'");
  // Both failures are answered with the same retryable error, unlike the input refusals of a save,
  // which are not retryable.
  const Json unavailable = command_error("work_settings_unavailable", "工作設定服務暫時無法使用。", true);
  auto wrong = load();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), unavailable);
  exec("DELETE FROM tool_inspection_profiles");
  auto empty = load();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), unavailable);
}

TEST_F(InspectionProfileTest, SaveChecksInOrderAndStoresOneRowPerSave) {
  // The error text also selects the branch in the loop: an empty one means the save must succeed
  // and the newest row must match stored.
  struct Case {
    const char* what;
    Json changes;
    std::string error;   // empty: stored
    std::string stored;  // workstation|tool_code|condition|torque_unit|reminder|seconds when stored
  };
  const std::string limits = "能力檢測規格上下限必須為有限數值，且下限必須小於上限。";
  // Many refused inputs break two rules at once, so the message proves which check runs first:
  // sample count 40 with window 50 must report the sample count. The range case lowers the lower
  // limit to 1.0 so that target 4.0 passes the limits check and fails only against 10% of 50,
  // which is 5. The reminder cases depend on order: 0.51 is stored, the next save omits both
  // reminder members and must keep 1 and 0.51, and the last one switches it off.
  const std::vector<Case> cases{
      {"blank tool code", {{"tool_code", " \u3000"}, {"sample_count", 40}}, "請輸入工具編號。", ""},
      {"mode case",
       {{"inspection_mode", "Torque_sensor"}, {"sample_count", 40}},
       "檢測模式必須為 residual_torque、torque_sensor 或 residual_and_torque_sensor。",
       ""},
      {"sample count before window",
       {{"sample_count", 40}, {"cpk_sample_window", 50}},
       "樣本數必須為 30、50 或 100。",
       ""},
      {"window", {{"cpk_sample_window", 50}, {"target_torque", 0}}, "Cpk 取樣視窗必須為 20 或 100。", ""},
      {"target", {{"target_torque", 0}, {"torque_unit", "x"}}, "目標扭矩必須大於 0。", ""},
      {"unit as sent", {{"torque_unit", "N·m"}, {"condition", "<"}}, "不支援的扭矩單位：N·m。", ""},
      {"condition <", {{"condition", "<"}, {"tool_type", "pulse"}}, "扭矩條件必須為 ± 或 +。", ""},
      {"condition >", {{"condition", ">"}}, "扭矩條件必須為 ± 或 +。", ""},
      {"tool type case",
       {{"tool_type", "pulse"}, {"precision_percent", 0}},
       "工具型式必須為 Hydraulic、Impact、Clutch、Pulse 或 Wrench。",
       ""},
      {"precision", {{"precision_percent", -1}, {"lower_specification30", 100}}, "精度百分比必須大於 0。", ""},
      {"equal limits",
       {{"lower_specification30", 100}, {"upper_specification30", 100}, {"target_torque", 100}},
       limits,
       ""},
      {"target above the limit",
       {{"upper_specification30", 11.0}, {"target_torque", 11.0001}},
       "目標扭矩必須介於規格下限與上限之間。",
       ""},
      {"cpk threshold", {{"cpk_value30", 0}}, "能力指數允收門檻必須大於 0。", ""},
      {"cmk threshold", {{"cmk_value30", -1}}, "能力指數允收門檻必須大於 0。", ""},
      {"outside the sensor's range",
       {{"target_torque", 4.0}, {"lower_specification30", 1.0}},
       "目標扭矩必須在傳感器 RQLA-50 (305419896) 規格的 10% 到 100% 範圍內（5.00 到 50.00 Nm）。",
       ""},
      {"reminder 0.5 refused",
       {{"work_time_reminder_enabled", true}, {"work_time_seconds", 0.5}},
       "啟用工作時間提醒時，工作時間必須大於 0.5 秒。",
       ""},
      {"reminder on with the stored 0",
       {{"work_time_reminder_enabled", true}},
       "啟用工作時間提醒時，工作時間必須大於 0.5 秒。",
       ""},
      {"negative work time", {{"work_time_seconds", -1.0}}, "工作時間秒數必須為有限的非負數。", ""},
      {"target equal to a limit, + stored canonical, empty table reminder",
       {{"upper_specification30", 11.0}, {"condition", "+"}, {"torque_unit", "nm"}, {"cpk_value5", 0}},
       "",
       "WS-9|T-7|greater_than|nm|0|0.0"},
      {"reminder 0.51 stored",
       {{"work_time_reminder_enabled", true}, {"work_time_seconds", 0.51}},
       "",
       "WS-9|T-7|plus_minus|Nm|1|0.51"},
      {"omitted reminder keeps the stored", {{"condition", " plus_minus "}}, "", "WS-9|T-7|plus_minus|Nm|1|0.51"},
      {"reminder off with 0",
       {{"work_time_reminder_enabled", false}, {"work_time_seconds", 0}},
       "",
       "WS-9|T-7|plus_minus|Nm|0|0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, because every successful save adds a row and raises the revision.
    const std::int64_t rows = count("SELECT COUNT(*) FROM tool_inspection_profiles");
    const std::int64_t before = revision();
    auto saved = save_profile(with(profile_input(), c.changes));
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().dump();
      EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_profiles"), rows + 1);
      EXPECT_EQ(revision(), before + 1);
      // A save inserts a new row and leaves the older ones, so the highest rowid is the one just
      // written. The selected columns must stay in the order of the stored text.
      EXPECT_EQ(sqlite("SELECT workstation, tool_code, condition, torque_unit, work_time_reminder_enabled, "
                       "work_time_seconds FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1"),
                c.stored);
      // The answer is the row just stored, read back, and the load answers it as well.
      EXPECT_EQ(saved->at("id").get<std::string>(),
                sqlite("SELECT id FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1"));
      EXPECT_EQ(saved->at("setup_completed"), true);
      auto loaded = load();
      ASSERT_TRUE(loaded);
      // Comparing the serialized text also covers member order and the way numbers are written.
      EXPECT_EQ(loaded->dump(), saved->dump());
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), command_error("work_settings_invalid", c.error, false));
      // A refusal must leave no trace: neither the row count nor the revision may change.
      EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_profiles"), rows);
      EXPECT_EQ(revision(), before);
    }
  }
  // The newest row comes from the last case, whose input sends none of the first five columns, so
  // these are the values a save fills in by itself. quote() makes NULL visible, as the tool would
  // otherwise print an empty field. The 1.33 is that input's own cpk_value5, not the 0 an earlier
  // case stored.
  EXPECT_EQ(sqlite("SELECT torque_slope_source, revise_enabled, quote(revise_rql), quote(revise_measured), "
                   "revise_slope, cpk_value5 FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1"),
            "none|0|NULL|NULL|1.0|1.33");
}

// The argument reader refuses before the session is looked at: unknown keys, null, counts that are no integers.
TEST_F(InspectionProfileTest, ReaderRefusesUnknownKeysNullAndNonIntegerCounts) {
  const std::string prefix = "invalid args `profile` for command `save_tool_inspection_profile`: ";
  struct Case {
    Json changes;
    std::string message;
  };
  // A count is judged by its JSON number type, not its value: 30.0 and 1e2 are whole numbers but
  // parse as floating point, so both are refused.
  const std::vector<Case> cases{
      {{{"extra", 1}}, "unknown field `extra`"},
      {{{"work_time_seconds", nullptr}}, "invalid type: null, expected f64"},
      {{{"sample_count", 30.0}}, "invalid type: floating point `30.0`, expected i64"},
      {{{"cpk_sample_window", Json::parse("1e2")}}, "invalid type: floating point `100.0`, expected i64"},
      {{{"tool_code", 7}}, "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Json input = with(profile_input(), c.changes);
    // with() treats a null change as a removal, so the null has to be put back here to reach the
    // reader.
    if (c.changes.contains("work_time_seconds")) input["work_time_seconds"] = nullptr;
    // The token belongs to no session, so getting the reader's message instead of a session error
    // proves that the arguments are read first.
    auto refused = call("save_tool_inspection_profile", {{"sessionToken", "no-session"}, {"profile", input}});
    ASSERT_FALSE(refused);
    // Reader refusals are a plain string, not the object with code, message and retryable that the
    // command's own checks answer.
    ASSERT_TRUE(refused.error().is_string()) << refused.error().dump();
    // Only the start is compared, which leaves room for further text after the expected part.
    EXPECT_TRUE(refused.error().get<std::string>().starts_with(prefix + c.message)) << refused.error().dump();
  }
  Json missing = profile_input();
  missing.erase("specification_center30");
  auto refused = save_profile(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Json(prefix + "missing field `specification_center30`"));
  // The single row is the one present before the test, so no refused call stored anything.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_profiles"), 1);
}

// A level "[C]" user may load but not save; the work read answers the recipe only once it is set up.
TEST_F(InspectionProfileTest, CapabilitiesAndTheWorkRead) {
  const std::string viewer = sign_in_new_user(token_, "viewer", "[C]", Json::object());
  // The profile itself is valid, so the refusal can only come from the user's level.
  auto forbidden = call("save_tool_inspection_profile", {{"sessionToken", viewer}, {"profile", profile_input()}});
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), command_error("forbidden", "目前使用者權限不足。", false));

  const auto read = [&](const char* kind) {
    return call("read_work_runtime",
                {{"sessionToken", token_}, {"mode", "tool_inspection"}, {"read", kind}, {"combinationId", nullptr}});
  };
  auto before = read("recipe");
  ASSERT_TRUE(before) << before.error().dump();
  // A recipe that is not set up yet is a successful answer holding null, not an error.
  EXPECT_TRUE(before->is_null());
  save_profile_ok();
  auto recipe = read("recipe");
  ASSERT_TRUE(recipe) << recipe.error().dump();
  EXPECT_EQ(recipe->size(), 31U);
  // The input sends " T-7 " with blanks around it, so this also shows that the stored code is
  // trimmed.
  EXPECT_EQ(recipe->at("tool_code"), "T-7");
  auto sensors = read("sensors");
  ASSERT_TRUE(sensors);
  ASSERT_EQ(sensors->size(), 1U);
  EXPECT_EQ(sensors->at(0).at("id"), "s1");
}

}  // namespace
}  // namespace kestrane::inspection::testing
