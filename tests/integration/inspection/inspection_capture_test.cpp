// Tool inspection captures through the dispatcher on a real database file: the judgement, the statistics of the
// two windows (against python3's statistics module over the values sqlite3 reads back), when a collection is
// continued, the outbox rows, a failure inside the transaction, and sessions capturing side by side.

#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "inspection_fixture.h"

namespace kestrane::inspection::testing {
namespace {

class InspectionCaptureTest : public InspectionFixture {
 protected:
  void SetUp() override {
    InspectionFixture::SetUp();
    save_profile_ok();
  }

  // A torque factor setting saved at `at`.
  static std::string torque_factor_sql(const std::string& id, double factor, const std::string& at) {
    return fmt::format(
        "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
        "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
        "updated_at_utc) VALUES ('{0}', 'f', 'Pulse', 'ISO', 'M8', '8.8', 'hard', 0, 0, 11, 10, {1}, '{2}', '{2}')",
        id, factor, at);
  }

  std::string collection_columns(const std::string& id, const std::string& columns) {
    return sqlite("SELECT " + columns + " FROM tool_inspection_results WHERE id = '" + id + "'");
  }

  // python3's sample standard deviation (and mean) of the `limit` newest live values of the collection, as
  // "mean|stdev" with 17 significant digits.
  std::string python_window(const std::string& id, int limit) {
    const std::string values = sqlite(
        "SELECT group_concat(v, ',') FROM (SELECT quote(actual_torque) AS v FROM tool_inspection_details "
        "WHERE result_id = '" +
        id + "' AND deleted_at_utc IS NULL ORDER BY captured_at DESC, rowid DESC LIMIT " + std::to_string(limit) + ")");
    std::string out = db::testing::run_command(
        "python3 -c " + db::testing::shell_quote("import statistics as s; v=[" + values +
                                                 "]; print('%.17g|%.17g' % (s.fmean(v), s.stdev(v)))"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Ten captures of 10 and ten of 12 N·m against 9.5 .. 13: the Cpk window completes at the 20th capture.
TEST_F(InspectionCaptureTest, TheCpkWindowCompletesAtTwentyCaptures) {
  std::string id;
  for (int i = 0; i < 19; ++i) {
    auto answer = capture(i < 10 ? 10.0 : 12.0, i == 0 ? Json{{"start_new_collection", true}} : Json::object());
    ASSERT_TRUE(answer) << answer.error().dump();
    if (i == 0) id = answer->at("collection_result_id");
    EXPECT_EQ(answer->at("collection_result_id"), id);
    EXPECT_EQ(answer->at("recent_sample_count"), i + 1);
    EXPECT_TRUE(answer->at("detail").at("cpk").is_null());
  }
  EXPECT_EQ(collection_columns(id, "quote(average5)||quote(sigma5)||quote(cpk5)||quote(cmk5)||quote(average30)"),
            "NULLNULLNULLNULLNULL");

  auto twentieth = capture(12.0);
  ASSERT_TRUE(twentieth) << twentieth.error().dump();
  const Json& detail = twentieth->at("detail");
  EXPECT_EQ(twentieth->at("recent_sample_count"), 20);
  EXPECT_NEAR(detail.at("cpk").get<double>(), 0.487340, 5e-7);
  EXPECT_NEAR(detail.at("cp").get<double>(), 0.568563, 5e-7);
  EXPECT_TRUE(detail.at("cm").is_null());
  EXPECT_TRUE(detail.at("cmk").is_null());
  EXPECT_EQ(collection_columns(id, "average5, cpk5 = cmk5, round(sigma5, 6), quote(sigma30), quote(cmk30)"),
            "11.0|1|1.025978|NULL|NULL");
  // The capture row holds the indices it answered; the earlier captures keep theirs.
  EXPECT_EQ(sqlite("SELECT count(*) FROM tool_inspection_details WHERE cpk IS NOT NULL"), "1");
  EXPECT_EQ(sqlite("SELECT round(cpk, 6), round(cp, 6), quote(cm), quote(cmk) FROM tool_inspection_details "
                   "ORDER BY rowid DESC LIMIT 1"),
            "0.48734|0.568563|NULL|NULL");

  // The answer: four keys in order, the detail as listed (36 keys, limits in N·m, trimmed source mode).
  std::vector<std::string> keys;
  for (auto it = twentieth->begin(); it != twentieth->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"detail", "collection_result_id", "recent_sample_count",
                                            "pending_outbox_count"}));
  EXPECT_EQ(detail.size(), 36U);
  auto listed = call("list_tool_inspection_details", {{"sessionToken", token_}});
  ASSERT_TRUE(listed) << listed.error().dump();
  ASSERT_EQ(listed->size(), 20U);
  EXPECT_EQ(listed->at(0).dump(), detail.dump());

  // Deleting one of the twenty clears the Cpk window again.
  auto deleted = call("delete_measurement_record",
                      {{"sessionToken", token_}, {"recordKind", "tool_inspection"}, {"recordId", detail.at("id")}});
  ASSERT_TRUE(deleted) << deleted.error().dump();
  EXPECT_EQ(collection_columns(id, "quote(average5)||quote(sigma5)||quote(cpk5)||quote(cmk5)"), "NULLNULLNULLNULL");
  EXPECT_EQ(sqlite("SELECT entity_type, operation FROM sync_outbox WHERE entity_id = '" + id + "'"),
            "tool_inspection_result|upsert");
}

// 35 random captures: L is 30, the Cpk window the 20 newest, the sample-count window the 30 newest.
TEST_F(InspectionCaptureTest, WindowsMatchPythonStatisticsOverTheStoredValues) {
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> torque(9.8, 12.6);
  std::string id;
  Json last;
  for (int i = 0; i < 35; ++i) {
    auto answer = capture(torque(random));
    ASSERT_TRUE(answer) << answer.error().dump();
    id = answer->at("collection_result_id");
    last = *answer;
  }
  EXPECT_EQ(last.at("recent_sample_count"), 30);
  for (const auto& [suffix, limit] : {std::pair{"5", 20}, std::pair{"30", 30}}) {
    SCOPED_TRACE(suffix);
    const std::string python = python_window(id, limit);
    const double mean = std::stod(python.substr(0, python.find('|')));
    const double stdev = std::stod(python.substr(python.find('|') + 1));
    const std::string stored = collection_columns(
        id, std::string("printf('%.17g|%.17g|%.17g', average") + suffix + ", sigma" + suffix + ", cpk" + suffix + ")");
    const double s_mean = std::stod(stored.substr(0, stored.find('|')));
    const double s_sigma = std::stod(stored.substr(stored.find('|') + 1));
    const double s_cpk = std::stod(stored.substr(stored.rfind('|') + 1));
    EXPECT_NEAR(s_mean, mean, 1e-12);
    EXPECT_NEAR(s_sigma, stdev, 1e-12);
    EXPECT_NEAR(s_cpk, std::min((13.0 - mean) / (3 * stdev), (mean - 9.5) / (3 * stdev)), 1e-9);
    const double spread = 3.5 / (6 * stdev);
    EXPECT_NEAR(last.at("detail").at(limit == 20 ? "cp" : "cm").get<double>(), spread, 1e-9);
  }
  EXPECT_EQ(collection_columns(id, "cpk30 = cmk30"), "1");
}

TEST_F(InspectionCaptureTest, JudgementCorrectionAndRefusals) {
  save_profile_ok({{"lower_specification30", 10.0},
                   {"upper_specification30", 12.0},
                   {"lower_specification5", 10.0},
                   {"upper_specification5", 12.0}});
  struct Case {
    const char* what;
    double torque;
    Json changes;
    std::string sql;  // run before the capture
    std::string stored;
  };
  const std::vector<Case> cases{
      {"within the margin", 12.0 + 1e-9, Json::object(), "", "OK|12.000000001"},
      {"above", 12.1, Json::object(), "", "NOK|12.1"},
      {"torque factor 1.1",
       11.0,
       {{"swing_torque", 10},
        {"reference_torque", 8},
        {"combination_no", " \u3000"},
        {"source_mode", " torque_sensor "}},
       torque_factor_sql("f1", 1.1, "2026-01-01T00:00:00.000Z"),
       "NOK|12.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.sql.empty()) exec(c.sql);
    auto answer = capture(c.torque, c.changes);
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(sqlite("SELECT qc_status, round(actual_torque, 12) FROM tool_inspection_details ORDER BY rowid DESC "
                     "LIMIT 1"),
              c.stored);
  }
  EXPECT_EQ(sqlite("SELECT torque_factor, quote(angle_factor), quote(combination_no), source_mode, "
                   "quote(combination_name) FROM tool_inspection_details ORDER BY rowid DESC LIMIT 1"),
            "1.25|NULL|''|torque_sensor|NULL");

  const std::int64_t details = count("SELECT COUNT(*) FROM tool_inspection_details");
  const Json torque_text = command_error("measurement_invalid", "能力檢測擷取需要大於 0 的扭矩。", false);
  for (const Json& refused : {Json(0), Json::parse("-0.0"), Json(-1)}) {
    auto answer = call("confirm_tool_inspection_capture",
                       {{"sessionToken", token_}, {"input", {{"actual_torque", refused}, {"source_mode", "x"}}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), torque_text);
  }
  auto blank = capture(11.0, {{"source_mode", " \u3000"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), command_error("measurement_invalid", "請指定能力檢測來源模式。", false));
  auto tiny = capture(5e-324);
  ASSERT_TRUE(tiny) << tiny.error().dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), details + 1);

  // The limits and the sensor check are the service's failures.
  exec("UPDATE tool_inspection_profiles SET lower_specification30 = upper_specification30");
  auto limits = capture(11.0);
  ASSERT_FALSE(limits);
  EXPECT_EQ(limits.error(), command_error("measurement_unavailable", "量測服務暫時無法使用。", true));

  // The reader: pulse only as an integer, start_new_collection never null, unknown keys skipped, arrays of 12.
  const std::string prefix = "invalid args `input` for command `confirm_tool_inspection_capture`: ";
  auto pulse = capture(11.0, {{"pulse", 1.5}});
  ASSERT_FALSE(pulse);
  EXPECT_EQ(pulse.error(), Json(prefix + "invalid type: floating point `1.5`, expected i64"));
  auto null_new = capture(11.0, {{"start_new_collection", nullptr}});
  ASSERT_FALSE(null_new);
  auto short_array = call("confirm_tool_inspection_capture",
                          {{"sessionToken", token_}, {"input", Json::array({11.0, nullptr, nullptr})}});
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), Json(prefix + "invalid length 3, expected struct ToolInspectionCaptureInput with 13 "
                                               "elements"));
  exec("UPDATE tool_inspection_profiles SET lower_specification30 = 10.0");
  auto twelve = call("confirm_tool_inspection_capture",
                     {{"sessionToken", token_},
                      {"input", Json::array({11.0, 3, 0.05, "torque_sensor", nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr})}});
  ASSERT_TRUE(twelve) << twelve.error().dump();
  EXPECT_EQ(twelve->at("detail").at("pulse"), 3);
  auto extra = capture(11.0, {{"unknown_key", 1}});
  EXPECT_TRUE(extra) << extra.error().dump();
}

// The capture reads the newest profile row as it is stored: a row no operator saved is not completed with the
// load's defaults, a column the capture does not read cannot fail it, and a column it reads can.
TEST_F(InspectionCaptureTest, TheCaptureReadsTheNewestRowWithoutTheLoadsCompletion) {
  // Not set up, the load answers blanks, a tolerance of 10 and a target of 0.4 × 50 N·m; the capture does not.
  exec(
      "UPDATE tool_inspection_profiles SET setup_completed = 0 WHERE rowid = (SELECT max(rowid) FROM "
      "tool_inspection_profiles)");
  auto loaded = call("load_tool_inspection_profile", {{"sessionToken", token_}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->at("tool_code"), "");
  EXPECT_EQ(loaded->at("target_torque"), 20.0);
  auto answer = capture(11.0);
  ASSERT_TRUE(answer) << answer.error().dump();
  const Json& detail = answer->at("detail");
  EXPECT_EQ(detail.at("workstation"), "WS-9");
  EXPECT_EQ(detail.at("tool_code"), "T-7");
  EXPECT_EQ(detail.at("target_torque"), 11.0);
  EXPECT_EQ(detail.at("precision_percent"), 5.0);
  EXPECT_EQ(detail.at("qc_status"), "OK");

  // A threshold stored as text fails the load's strict read but is no column of the capture's.
  exec("UPDATE tool_inspection_profiles SET cmk_value5 = 'high'");
  EXPECT_FALSE(call("load_tool_inspection_profile", {{"sessionToken", token_}}));
  EXPECT_TRUE(capture(11.0));

  const std::int64_t details = count("SELECT COUNT(*) FROM tool_inspection_details");
  exec("UPDATE tool_inspection_profiles SET sample_count = 'many'");
  auto refused = capture(11.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), command_error("measurement_unavailable", "量測服務暫時無法使用。", true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), details);
}

// A torque factor stored before the saves bounded it can make the corrected torque infinite: the capture is refused
// as invalid and stores nothing (no capture, no collection, no outbox row).
TEST_F(InspectionCaptureTest, ACorrectedTorqueOfInfinityIsRefusedAndNothingIsStored) {
  const std::string stored =
      "SELECT (SELECT COUNT(*) FROM tool_inspection_details) + (SELECT COUNT(*) FROM "
      "tool_inspection_results) + (SELECT COUNT(*) FROM sync_outbox)";
  const std::int64_t before = count(stored);
  exec(torque_factor_sql("huge", 1e308, "2030-01-01T00:00:00.000Z"));
  for (const double torque : {1e10, 1.7976931348623157e308}) {
    SCOPED_TRACE(torque);
    auto answer = capture(torque);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), command_error("measurement_invalid", "能力檢測擷取需要大於 0 的扭矩。", false));
  }
  EXPECT_EQ(count(stored), before);
  // Within range the same factor is used as it is.
  auto small = capture(1e-307);
  ASSERT_TRUE(small) << small.error().dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), 1);
}

// Anything that changes the profile, the sensor, the correction or the operator opens a new collection.
TEST_F(InspectionCaptureTest, ACollectionContinuesOnlyWhileNothingChanged) {
  const std::string first = capture_ok(11.0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(capture_ok(11.1), first);
  EXPECT_EQ(collection_columns(first,
                               "schema_version, torque_unit, display_torque_unit, global_torque_factor, "
                               "global_multiplier_ratio, sensor_serial"),
            "3|Nm|Nm|1.0|1.0|305419896");

  struct Change {
    const char* what;
    std::string sql;
    Json input;
  };
  const std::vector<Change> changes{
      {"a new round", "", {{"start_new_collection", true}}},
      {"a profile save", "", Json::object()},
      {"the torque factor", torque_factor_sql("f2", 1.01, "2027-01-01T00:00:00.000Z"), Json::object()},
      {"the global multiplier",
       "UPDATE global_double_force_setting SET status = 'On', segment = 1, torque_ratio1 = 1.02", Json::object()},
      {"the sensor's serial", "UPDATE sensors SET serial = '305419897'", Json::object()},
      {"the collection's unit", "UPDATE tool_inspection_results SET torque_unit = 'nm'", Json::object()},
      {"the collection's mode", "UPDATE tool_inspection_results SET inspection_mode = NULL", Json::object()},
      {"the collection's Cpk window", "UPDATE tool_inspection_results SET cpk_sample_window = 100", Json::object()},
      {"no Cpk window on the collection", "UPDATE tool_inspection_results SET cpk_sample_window = NULL",
       Json::object()},
      {"the collection's 30-point limit",
       "UPDATE tool_inspection_results SET upper_specification30 = upper_specification30 + 0.001", Json::object()},
  };
  std::string previous = first;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a profile save") save_profile_ok();
    if (!c.sql.empty()) exec(c.sql);
    const std::string opened = capture_ok(11.0, c.input);
    EXPECT_NE(opened, previous);
    EXPECT_EQ(capture_ok(11.0), opened);  // and it is continued afterwards while nothing else changes
    previous = opened;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_results"), 11);

  // A refused capture leaves the session's collection as it was.
  ASSERT_FALSE(capture(0.0));
  EXPECT_EQ(capture_ok(11.0), previous);

  // The reset and a new login give new collections; the reset of a session without one answers null.
  auto reset = call("reset_tool_inspection_collection_session", {{"sessionToken", token_}});
  ASSERT_TRUE(reset) << reset.error().dump();
  EXPECT_TRUE(reset->is_null());
  auto again = call("reset_tool_inspection_collection_session", {{"sessionToken", token_}});
  ASSERT_TRUE(again);
  const std::string after_reset = capture_ok(11.0);
  EXPECT_NE(after_reset, previous);
  ASSERT_TRUE(call("logout_user", {{"sessionToken", token_}}));
  token_ = login("admin", kAdminPassword);
  EXPECT_NE(capture_ok(11.0), after_reset);
}

// A capture takes the profile, the sensor and the factors of the capture before it while nothing was written in
// between; each save between two captures, and a row written by another program, is seen by the second one.
TEST_F(InspectionCaptureTest, ASaveBetweenTwoCapturesIsSeenByTheSecond) {
  exec(
      "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
      "('s2', 8, 'RQLA-100', '305419999', 100.0, 2, '2026-01-02T00:00:00.000Z')");
  const auto saved = [this](const std::string& command, const Json& args) {
    Json with_token = args;
    with_token["sessionToken"] = token_;
    auto answer = call(command, with_token);
    EXPECT_TRUE(answer) << command << ": " << answer.error().dump();
  };
  const Json factor = {{"name", "Line A"},
                       {"tool_type", "pulse"},
                       {"spec_system", "metric"},
                       {"bolt_spec", "M3.0"},
                       {"bolt_grade", "8.8"},
                       {"joint_type", "hard"},
                       {"ignore_torque_seconds", 0.5},
                       {"prompt_enabled", false},
                       {"measured_torque_nm", 12.5},
                       {"display_torque_nm", 10.0},
                       {"torque_factor", 1.25}};
  const Json multiplier = {{"segment", 1},
                           {"subtraction_ratio1", 1},
                           {"subtraction_ratio2", 1},
                           {"subtraction_ratio3", 1},
                           {"torque_ratio1", 2},
                           {"torque_ratio2", 1},
                           {"torque_ratio3", 1},
                           {"effectiveness_ratio1", 100},
                           {"effectiveness_ratio2", 100},
                           {"effectiveness_ratio3", 100},
                           {"status", "On"}};
  struct Case {
    const char* what;
    std::function<void()> save;
    const char* member;  // of the answered capture row
    Json seen;           // its value once the save is seen
  };
  const std::vector<Case> cases{
      {"a profile save",
       [&] {
         save_profile_ok({{"tool_code", "T-8"}});
       },
       "tool_code", "T-8"},
      {"a torque factor save",
       [&] {
         saved("save_torque_factor_setting", {{"input", factor}});
       },
       "actual_torque", 11.0 * 1.25},
      {"the global multiplier's save",
       [&] {
         saved("save_global_double_force_setting", {{"input", multiplier}});
       },
       "actual_torque", 11.0 * 1.25 * 2.0},
      {"the sensor's removal, its profile moved to the other sensor",
       [&] {
         saved("clear_current_sensor_pairing", {{"sensorId", "s1"}});
       },
       "sensor_serial", "305419999"},
      {"a torque factor written by another program",
       [&] { sqlite(torque_factor_sql("elsewhere", 2.0, "2031-01-01T00:00:00.000Z")); }, "actual_torque",
       11.0 * 2.0 * 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = capture(11.0);
    ASSERT_TRUE(before) << before.error().dump();
    ASSERT_NE(before->at("detail").at(c.member), c.seen);
    c.save();
    auto after = capture(11.0);
    ASSERT_TRUE(after) << after.error().dump();
    EXPECT_EQ(after->at("detail").at(c.member), c.seen);
  }

  // A write that leaves the sensor unusable is seen as well: the next capture is refused.
  exec("UPDATE sensors SET ability = 0 WHERE id = 's2'");
  auto refused = capture(11.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), command_error("measurement_unavailable", "量測服務暫時無法使用。", true));
}

// Two operators alternate, each keeps their own collection; a level "[C]" user captures but may not reset.
TEST_F(InspectionCaptureTest, SessionsKeepTheirOwnCollections) {
  const std::string other = sign_in_new_user(token_, "operator", "[C]", Json::object());
  const std::string mine = capture_ok(11.0);
  const std::string theirs = capture_ok(11.0, Json::object(), other);
  ASSERT_NE(mine, theirs);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(capture_ok(11.0), mine);
    EXPECT_EQ(capture_ok(11.0, Json::object(), other), theirs);
  }
  EXPECT_EQ(collection_columns(theirs, "operator_name"), "operator");
  auto forbidden = call("reset_tool_inspection_collection_session", {{"sessionToken", other}});
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), command_error("forbidden", "目前使用者權限不足。", false));
}

// A token sent with blanks around it is the session's own: its captures continue the one collection, its reset
// ends it, and the logout leaves no entry behind.
TEST_F(InspectionCaptureTest, ATokenWithBlanksAroundItIsTheSessionsOwn) {
  const std::string padded = " " + token_ + "\t";
  const std::string first = capture_ok(11.0, Json::object(), padded);
  EXPECT_EQ(capture_ok(11.0), first);
  EXPECT_EQ(capture_ok(11.0, Json::object(), padded), first);
  ASSERT_TRUE(call("reset_tool_inspection_collection_session", {{"sessionToken", padded}}));
  const std::string second = capture_ok(11.0);
  EXPECT_NE(second, first);
  EXPECT_EQ(capture_ok(11.0, Json::object(), padded), second);
  ASSERT_TRUE(call("logout_user", {{"sessionToken", token_}}));
  auto registry = state_->capability_inspection_collection.lock();
  ASSERT_TRUE(registry);
  EXPECT_TRUE((*registry)->empty());
}

// The capture's own outbox rows, and a legacy result entry refreshed under its old type.
TEST_F(InspectionCaptureTest, OutboxRowsOfTheCaptureAndItsCollection) {
  auto first = capture(11.0);
  ASSERT_TRUE(first) << first.error().dump();
  const std::string id = first->at("collection_result_id");
  const std::string detail = first->at("detail").at("id");
  EXPECT_EQ(first->at("pending_outbox_count"), 2);
  EXPECT_EQ(sqlite("SELECT entity_type, operation, target_kind, status FROM sync_outbox ORDER BY entity_type"),
            "tool_inspection_detail|create|mysql|pending\ntool_inspection_result|upsert|mysql|pending");
  const Json payload = Json::parse(sqlite("SELECT payload_json FROM sync_outbox WHERE entity_id = '" + detail + "'"));
  EXPECT_EQ(payload.at("torque_unit"), "Nm");
  EXPECT_EQ(payload.at("display_torque_unit"), "Nm");

  exec("UPDATE sync_outbox SET entity_type = 'daily_inspection_result' WHERE entity_id = '" + id + "'");
  auto second = capture(11.5);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("pending_outbox_count"), 3);
  EXPECT_EQ(sqlite("SELECT entity_type, claim_generation FROM sync_outbox WHERE entity_id = '" + id + "'"),
            "daily_inspection_result|1");
  EXPECT_EQ(sqlite("SELECT sequence FROM plc_capability_detail_sequences ORDER BY sequence"), "1\n2");
}

// A failure after the collection row was inserted leaves nothing, and the session keeps its collection.
TEST_F(InspectionCaptureTest, AFailureInsideTheTransactionLeavesNothing) {
  const std::string kept = capture_ok(11.0);
  const std::string before = sqlite(
      "SELECT (SELECT count(*) FROM tool_inspection_results), (SELECT count(*) FROM tool_inspection_details), "
      "(SELECT count(*) FROM sync_outbox), (SELECT count(*) FROM plc_capability_detail_sequences), "
      "(SELECT count(*) FROM system_logs)");
  exec(
      "CREATE TRIGGER refuse_statistics BEFORE UPDATE OF average5 ON tool_inspection_results BEGIN "
      "SELECT RAISE(ABORT, 'statistics refused'); END");
  for (const Json& input : {Json{{"start_new_collection", true}}, Json::object()}) {
    auto failed = capture(11.0, input);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), command_error("measurement_unavailable", "量測服務暫時無法使用。", true));
  }
  EXPECT_EQ(sqlite("SELECT (SELECT count(*) FROM tool_inspection_results), (SELECT count(*) FROM "
                   "tool_inspection_details), (SELECT count(*) FROM sync_outbox), (SELECT count(*) FROM "
                   "plc_capability_detail_sequences), (SELECT count(*) FROM system_logs)"),
            before);
  exec("DROP TRIGGER refuse_statistics");
  EXPECT_EQ(capture_ok(11.0), kept);
}

// Captures, resets and logouts of several sessions on threads at once (the lock-order check aborts the process on
// a wrong order): every answer comes, and every collection holds only its own operator's captures.
TEST_F(InspectionCaptureTest, ConcurrentSessionsNeverDeadlock) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    tokens.push_back(sign_in_new_user(token_, "op" + std::to_string(i), "[A]", Json::object()));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        if (!capture(10.5 + 0.1 * i, Json::object(), tokens[t])) ++failures;
        if (i == 4 && !call("reset_tool_inspection_collection_session", {{"sessionToken", tokens[t]}})) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    const std::string extra = login("admin", kAdminPassword);
    for (int i = 0; i < 4; ++i) (void)capture(11.0, Json::object(), extra);
    (void)call("logout_user", {{"sessionToken", extra}});
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details"), 28);
  // Each operator's captures went into two collections (before and after its reset), none shared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_results"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_inspection_details d JOIN tool_inspection_results r ON r.id = "
                  "d.result_id WHERE d.operator_id <> r.operator_id"),
            0);
}

}  // namespace
}  // namespace kestrane::inspection::testing

namespace kestrane::inspection::testing {
namespace {

// The inspection work start needs a connected receiver; without one nothing is started.
TEST_F(InspectionCaptureTest, WorkStartWithoutAReceiverStartsNothing) {
  auto started = call("send_tool_inspection_start_work", {{"sessionToken", token_}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), command_error("device_not_connected", "RF 接收器已中斷，請重新偵測後再開始工作。", true));
  auto refused = call("send_tool_inspection_start_work", {{"sessionToken", "no-such-session"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at("code"), "session_required");
  auto context = state_->work.rf_work_context.lock();
  ASSERT_TRUE(context);
  EXPECT_FALSE((**context).has_value());
}

}  // namespace
}  // namespace kestrane::inspection::testing
