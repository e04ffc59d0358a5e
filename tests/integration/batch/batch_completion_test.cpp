// Completing batch steps through the dispatcher on a migrated database file: scenarios of completions on a two-step
// recipe (expected counts 2 and 1) ending in "stop" and in "cycle", with every answer and the rows they leave; the
// refusals in their order; the back end's verdict by category; the rollback of a failed write; the input forms; and
// the hand-over to the controller by active work mode and register layout.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "batch_rows.h"
#include "plc/controller_state.h"

namespace kestrane::batch::testing {
namespace {

// Runs completions against recipes inserted with SQL and compares each answer, condensed to one
// line, with a fixed text. The calls within a test depend on each other: every completion that is
// counted moves the schedule counts, and these decide which step is active for the next call. An
// input is built, sent as the command's argument and turned into text by summary(); the tables are
// then read back to show what was kept. The last test also reads the controller state in memory,
// which a completion updates beside the database.
class BatchCompletionTest : public BatchFixture {
 protected:
  // The two-step recipe of the scenarios: "step-1" (static, 2 OK wanted) then "step-2" (static, 1 OK wanted), both
  // 50 N·m ± 10 % on s1.
  void add_two_step_recipe(std::string_view action, std::string_view work_serial = "B-0123") {
    exec(combination_sql("combo", 7, work_serial, action));
    exec(step_sql({.id = "step-1", .combination_id = "combo", .step_number = 1, .expected_count = 2}));
    exec(step_sql({.id = "step-2", .combination_id = "combo", .step_number = 2, .expected_count = 1}));
  }

  // Builds the object form of the input. A torque or angle of none stays in the object as null, so
  // a case can send a capture without a value.
  static Json input(std::string_view step, std::string_view qc, std::optional<double> torque,
                    std::optional<double> angle = std::nullopt) {
    Json value = {{"step_id", step},
                  {"source_record_kind", "batch_operation_live_sample"},
                  {"source_record_id", "src-1"},
                  {"qc_status", qc}};
    value["actual_torque"] = torque ? Json(*torque) : Json(nullptr);
    value["actual_angle"] = angle ? Json(*angle) : Json(nullptr);
    value["chart_samples"] = Json::array(
        {{{"sample_index", 0}, {"time_seconds", 0.0}, {"torque", 1.0}, {"angle", 2.0}},
         {{"sample_index", 1}, {"time_seconds", 0.025}, {"torque", 3.5}, {"angle", 4.0}, {"raw_angle", 9.0}}});
    return value;
  }

  app::CommandResult complete(const Json& value) { return run("complete_batch_operation_step", {{"input", value}}); }

  // The answer in one line: "completed/total active=<step>:<detected> late=<bool> <qc>", or the error's code and
  // message.
  static std::string summary(const app::CommandResult& result) {
    // A refusal by the command is an object with code and message, while an argument that could
    // not be read comes back as plain text; the "<text>" mark keeps the two apart.
    if (!result) {
      if (!result.error().is_object()) return "<text> " + result.error().dump();
      return result.error().at("code").get<std::string>() + " " + result.error().at("message").get<std::string>();
    }
    const Json& p = *result;
    std::string active = "null";
    if (!p.at("active_step").is_null()) {
      active = p["active_step"]["id"].get<std::string>() + ":" + p["active_step"]["detected_count"].dump();
    }
    return fmt::format("{}/{} active={} late={} {}", p.at("completed_steps").dump(), p.at("total_steps").dump(), active,
                       p.at("late_capture").dump(), p.at("qc_status").get<std::string>());
  }

  std::string counters() {
    return rows(
        "SELECT step_id, detected_count, nok_count, rehit_count FROM batch_step_schedules "
        "WHERE combination_id = 'combo' ORDER BY step_id");
  }
  // Adds up four tables, so 0 proves that each of them has no such row. SQLite's LIKE ignores the
  // case of ASCII letters, so '%batch%' finds the "Batch step QC" warnings as well as the "Created
  // batch_operation_record" lines.
  std::int64_t stored_rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM batch_operation_records) + (SELECT COUNT(*) FROM batch_operation_chart_samples)"
        " + (SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'batch_operation_record')"
        " + (SELECT COUNT(*) FROM system_logs WHERE message LIKE '%batch%')");
  }
};

struct Completion {
  std::string step;
  std::string qc;
  double torque;
  std::string expected;
};

// Nine calls run in sequence for each action. On step-1, 50 counts the first OK, 70 goes to
// nok_count, and 55, the upper limit of 50 ± 10 %, counts the second OK and makes step-2 active.
// The late 50 leaves detected_count at 2, but the late 20 still raises nok_count, which ends at 2
// under "stop".
TEST_F(BatchCompletionTest, ScenariosOnATwoStepRecipeAnswerTheProgressAndCountOnlyOnTimeOks) {
  struct Scenario {
    std::string action;
    std::vector<Completion> completions;
    std::string counters;
  };
  const std::string conflict = "measurement_conflict 只能完成目前的批次工作步驟。";
  const std::vector<Completion> common{
      {"step-1", "OK", 50.0, "0/2 active=step-1:1 late=false OK"},
      // The page said OK, the torque is out of tolerance: the back end's NOK is stored and counted.
      {"step-1", "OK", 70.0, "0/2 active=step-1:1 late=false NOK"},
      {"step-2", "OK", 50.0, conflict},
      {"step-1", "OK", 55.0, "1/2 active=step-2:0 late=false OK"},
      // Late: step 1 is complete but still the step of the newest record.
      {"step-1", "OK", 50.0, "1/2 active=step-2:0 late=true OK"},
      {"step-1", "NOK", 20.0, "1/2 active=step-2:0 late=true NOK"},
  };
  const std::vector<Scenario> scenarios{
      // The page's NOK for a good tightening completes the last step: a finished "stop" combination takes only
      // late captures of its last step.
      {"stop",
       {{"step-2", "NOK", 50.0, "2/2 active=null late=false OK"},
        {"step-2", "OK", 50.0, "2/2 active=null late=true OK"},
        {"step-1", "OK", 50.0, conflict}},
       "step-1|2|2|0\nstep-2|1|0|0"},
      // A "cycle" combination starts again at once, every count at 0.
      {"cycle",
       {{"step-2", "NOK", 50.0, "0/2 active=step-1:0 late=false OK"},
        {"step-1", "NOK", 80.0, "0/2 active=step-1:0 late=false NOK"},
        {"step-2", "OK", 50.0, conflict}},
       "step-1|0|1|0\nstep-2|0|0|0"},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.action);
    // The scenarios reuse the same ids and count whole tables, and lateness depends on the newest
    // record, so nothing of the first run may remain for the second.
    exec(
        "DELETE FROM batch_step_schedules; DELETE FROM batch_steps; DELETE FROM batch_combinations "
        "WHERE id = 'combo'; DELETE FROM batch_operation_chart_samples; DELETE FROM batch_operation_records; "
        "DELETE FROM sync_outbox; DELETE FROM system_logs");
    add_two_step_recipe(scenario.action);
    std::vector<Completion> all = common;
    all.insert(all.end(), scenario.completions.begin(), scenario.completions.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(summary(complete(input(all[i].step, all[i].qc, all[i].torque))), all[i].expected);
    }
    // Under "cycle" the completed step-2 also clears the 2 NOKs of step-1; the 80 sent afterwards
    // is the single NOK seen here.
    EXPECT_EQ(counters(), scenario.counters);

    // Nine calls less the two conflicts; late captures are stored like the others.
    const std::int64_t stored = count("SELECT COUNT(*) FROM batch_operation_records");
    EXPECT_EQ(stored, 7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM batch_operation_chart_samples"), 2 * stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'batch_operation_record' AND operation = "
                    "'create' AND target_kind = 'mysql'"),
              stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM system_logs WHERE level = 'info' AND message = "
                    "'Created batch_operation_record'"),
              stored);
    // Two calls disagree with the back end: the OK sent with 70 and the NOK sent with 50 on
    // step-2. The NOKs at 20 and 80 agree and log no warning.
    EXPECT_EQ(rows("SELECT message FROM system_logs WHERE level = 'warn' ORDER BY rowid"),
              "Batch step QC OK from the client was replaced by backend NOK\n"
              "Batch step QC NOK from the client was replaced by backend OK");
  }
  // The first record as stored, with its curve (raw angle dropped).
  EXPECT_EQ(rows("SELECT local_sequence, source_node_id, operator_name, batch_group_id, batch_combination_name, "
                 "batch_step_id, step_number, category, workstation, work_target, target_torque, target_angle, "
                 "actual_torque, torque_unit, display_torque_unit, qc_status, sensor_model, sensor_tool_type, "
                 "sensor_serial, sensor_ability_nm, sensor_channel, torque_condition, torque_precision, "
                 "source_record_kind, source_record_id, schema_version, pset_id, batch_no, measured_at_utc LIKE "
                 "'____-__-__T__:__:__.___Z' FROM batch_operation_records ORDER BY local_sequence LIMIT 1"),
            "1|local-node|admin|default-batch-group|Recipe A|step-1|1|static_torque|WS-01|AUTO-BATCH|50.0|NULL|50.0|"
            "Nm|Nm|OK|RQLA|1|0A1B2C3D|100.0|3|plus_minus|10.0|batch_operation_live_sample|src-1|3|7|B-0123|1");
  EXPECT_EQ(rows("SELECT c.sample_index, c.time_seconds, c.torque, c.angle FROM batch_operation_chart_samples c "
                 "JOIN batch_operation_records r ON r.id = c.batch_operation_record_id WHERE r.local_sequence = 1 "
                 "ORDER BY c.sample_index"),
            "0|0.0|1.0|2.0\n1|0.025|3.5|4.0");
}

// An empty work_serial gives a NULL batch_no, not an empty text, while pset_id is still copied.
// Leaving chart_samples out is accepted, whereas a null in its place is refused, as the test of
// the input forms shows.
TEST_F(BatchCompletionTest, AnEmptyWorkSerialStoresNoBatchNumberAndAnEmptyCurveNoSamples) {
  add_two_step_recipe("stop", "");
  Json value = input("step-1", "OK", 50.0);
  value.erase("chart_samples");
  EXPECT_EQ(summary(complete(value)), "0/2 active=step-1:1 late=false OK");
  EXPECT_EQ(rows("SELECT batch_no IS NULL, pset_id FROM batch_operation_records"), "1|7");
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_operation_chart_samples"), 0);
}

// Some cases break two rules to show which is checked first. Step-1 is active for the whole list,
// so "odd", the fourth step, would be a conflict if the active step were looked at before the
// category. The step id is refused when blank but looked up untrimmed, so " step-1" is not found.
TEST_F(BatchCompletionTest, RefusalsComeInTheirOrderAndStoreNothing) {
  add_two_step_recipe("stop");
  exec(step_sql({.id = "angle",
                 .combination_id = "combo",
                 .step_number = 3,
                 .category = "torque_angle",
                 .start_torque = 5.0,
                 .target_angle = 90.0,
                 .angle_condition = ">",
                 .control_mode = "Angle"}));
  exec(step_sql({.id = "odd", .combination_id = "combo", .step_number = 4, .category = "Static_torque"}));
  struct Case {
    Json input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {input(" \u3000", "OK", 50.0), "measurement_invalid 請指定批次工作步驟。"},
      {with(input("step-1", "OK", 50.0), {{"source_record_id", " "}}), "measurement_invalid 請指定批次來源紀錄。"},
      {with(input("step-1", "OK", 50.0), {{"source_record_kind", ""}}), "measurement_invalid 請指定批次來源紀錄。"},
      {input("step-1", "ok", 50.0), "measurement_invalid 批次 QC 狀態必須為 OK、NOK 或 REHIT。"},
      {input("step-1", " OK", 50.0), "measurement_invalid 批次 QC 狀態必須為 OK、NOK 或 REHIT。"},
      {input("no-such-step", "OK", 50.0), "measurement_unavailable 量測服務暫時無法使用。"},
      {input(" step-1", "OK", 50.0), "measurement_unavailable 量測服務暫時無法使用。"},
      {input("odd", "OK", 50.0), "measurement_invalid 不支援的批次工作模式：Static_torque。"},
      // REHIT passes the text check and is refused only after the active-step check.
      {input("step-2", "REHIT", 50.0), "measurement_conflict 只能完成目前的批次工作步驟。"},
      {input("step-1", "REHIT", 50.0), "measurement_invalid 此批次工作模式不支援 Rehit。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(summary(complete(c.input)), c.expected);
  }
  // Raising the counts makes the third step active without storing a record, so REHIT passes the
  // active-step check and reaches the refusal of this category.
  exec("UPDATE batch_step_schedules SET detected_count = expected_count WHERE step_id IN ('step-1', 'step-2')");
  EXPECT_EQ(summary(complete(input("angle", "REHIT", 50.0))), "measurement_invalid 扭矩與角度批次步驟不支援 Rehit。");
  EXPECT_EQ(stored_rows(), 0);
}

// Each case is the only step of the combination and wants 1 OK, so an OK answers 1/1 and a NOK
// 0/1. The client says OK throughout, so a NOK can come only from the back end.
TEST_F(BatchCompletionTest, TheBackEndJudgesEachCategoryByItsOwnRule) {
  exec(combination_sql("combo", 7, "B-1", "stop"));
  struct Case {
    StepRow step;
    std::optional<double> torque;
    std::optional<double> angle;
    std::string expected;
  };
  // Under "Angle" control the angle is compared with 90, which itself passes for ">" and "<"
  // alike. The torque is held against start_torque: 10 passes although target_torque is 40, and
  // 4.99 fails against 5.0 although the angle of 95 is good.
  const StepRow angle_step{.category = "torque_angle",
                           .start_torque = 5.0,
                           .target_torque = 40.0,
                           .target_angle = 90.0,
                           .angle_condition = ">",
                           .control_mode = "Angle"};
  const StepRow test_step{.category = "torque_test", .target_torque = 40.0, .target_angle = 90.0};
  const auto with_step = [](StepRow step, auto&& change) {
    change(step);
    return step;
  };
  // A default StepRow is static with 50 ± 10 %, so 45 to 55. The cases with "<" and "greater_than"
  // get the answers of that same range: 10 is NOK although below 50, and 55 is OK. Without a
  // precision 50.5 is already NOK. A missing torque is a NOK for a static step but a refusal for a
  // torque test.
  const std::vector<Case> cases{
      {angle_step, 10.0, 89.99, "NOK"},
      {angle_step, 10.0, 90.0, "OK"},
      {angle_step, 4.99, 95.0, "NOK"},
      {angle_step, 10.0, std::nullopt, "NOK"},
      {with_step(angle_step, [](StepRow& s) { s.angle_condition = "<"; }), 10.0, 90.0, "OK"},
      // Under "Torque" control the torque decides, as for a static step.
      {with_step(angle_step, [](StepRow& s) { s.control_mode = "Torque"; }), 40.0, 10.0, "OK"},
      {with_step(angle_step, [](StepRow& s) { s.control_mode = "Torque"; }), 30.0, 90.0, "NOK"},
      // The legacy threshold of a torque test: above half the lower limit (0.5 x 40 x 0.9 = 18).
      {test_step, 18.0, std::nullopt, "measurement_unavailable 量測服務暫時無法使用。"},
      {test_step, 18.01, std::nullopt, "NOK"},
      {test_step, 40.0, std::nullopt, "OK"},
      {with_step(test_step, [](StepRow& s) { s.torque_condition = std::nullopt; }), 40.0, std::nullopt,
       "measurement_unavailable 量測服務暫時無法使用。"},
      {test_step, std::nullopt, std::nullopt, "measurement_unavailable 量測服務暫時無法使用。"},
      {with_step(StepRow{}, [](StepRow& s) { s.torque_condition = "<"; }), 10.0, std::nullopt, "NOK"},
      {with_step(StepRow{}, [](StepRow& s) { s.torque_condition = "greater_than"; }), 55.0, std::nullopt, "OK"},
      {with_step(StepRow{}, [](StepRow& s) { s.torque_precision = std::nullopt; }), 50.0, std::nullopt, "OK"},
      {with_step(StepRow{}, [](StepRow& s) { s.torque_precision = std::nullopt; }), 50.5, std::nullopt, "NOK"},
      {StepRow{}, std::nullopt, std::nullopt, "NOK"},
      {with_step(StepRow{}, [](StepRow& s) { s.torque_unit = "lbf"; }), 50.0, std::nullopt,
       "measurement_invalid 不支援的扭矩單位。"},
      {with_step(StepRow{}, [](StepRow& s) { s.target_torque = std::nullopt; }), 50.0, std::nullopt,
       "measurement_invalid 目標扭矩必須大於 0。"},
      {with_step(StepRow{}, [](StepRow& s) { s.sensor_id = std::nullopt; }), 50.0, std::nullopt,
       "measurement_unavailable 量測服務暫時無法使用。"},
      // The sensor check's refusals: an unknown sensor, a target outside the sensor's 10 to 100 N·m.
      {with_step(StepRow{}, [](StepRow& s) { s.sensor_id = "ghost"; }), 50.0, std::nullopt,
       "measurement_unavailable 量測服務暫時無法使用。"},
      {with_step(StepRow{}, [](StepRow& s) { s.target_torque = 150.0; }), 150.0, std::nullopt,
       "measurement_unavailable 量測服務暫時無法使用。"},
      {with_step(test_step, [](StepRow& s) { s.target_angle = std::nullopt; }), 40.0, std::nullopt,
       "measurement_unavailable 量測服務暫時無法使用。"},
  };
  int n = 0;
  for (Case c : cases) {
    SCOPED_TRACE(n);
    exec("DELETE FROM batch_step_schedules; DELETE FROM batch_steps");
    // Records of earlier cases stay in their table, so each case takes a new id and cannot be
    // mistaken for the step of the newest record.
    c.step.id = fmt::format("s-{}", n++);
    c.step.combination_id = "combo";
    exec(step_sql(c.step));
    const std::string answer = summary(complete(input(c.step.id, "OK", c.torque, c.angle)));
    // Cuts "1/1 active=null late=false OK" down to "OK"; an answer without a progress at its start
    // is a refusal and is compared whole.
    const std::string verdict =
        answer.starts_with("0/1") || answer.starts_with("1/1") ? answer.substr(answer.rfind(' ') + 1) : answer;
    EXPECT_EQ(verdict, c.expected) << answer;
  }
}

// The capture is in N·m while the step is in kgf-m: 2.0 × 9.80665 = 19.6133, so it hits the target
// exactly. Taken as N·m, the 2.0 would lie below the 10 at which the range of s1 begins.
TEST_F(BatchCompletionTest, AStepUnitInLowerCaseIsStoredInNewtonMetresWithItsCanonicalName) {
  exec(combination_sql("combo", 7, "B-1", "stop"));
  exec(step_sql({.id = "s", .combination_id = "combo", .target_torque = 2.0, .torque_unit = "kgf-m"}));
  EXPECT_EQ(summary(complete(input("s", "OK", 19.6133))), "1/1 active=null late=false OK");
  EXPECT_EQ(rows("SELECT target_torque, torque_unit, display_torque_unit FROM batch_operation_records"),
            "19.6133|Nm|Kgf-m");
}

// Without a schedule row there is no count to raise. An OK has to raise it, so it is refused and
// not even its record is kept; a NOK is stored and leaves the step active with a count of 0.
TEST_F(BatchCompletionTest, AStepWithoutScheduleCountsNothingAndRefusesAnOk) {
  exec(combination_sql("combo", 7, "B-1", "stop"));
  exec(step_sql({.id = "s", .combination_id = "combo", .expected_count = std::nullopt}));
  EXPECT_EQ(summary(complete(input("s", "OK", 50.0))), "measurement_conflict 批次工作步驟進度更新失敗。");
  EXPECT_EQ(stored_rows(), 0);
  EXPECT_EQ(summary(complete(input("s", "NOK", 10.0))), "0/1 active=s:0 late=false NOK");
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_operation_records"), 1);
}

// Record, samples, outbox entry, log lines and counts stand or fall together. The 70 sent as OK
// becomes a NOK, so a partial write could also show as a raised nok_count or a warning in the log.
TEST_F(BatchCompletionTest, AFailingChartSampleInsertLeavesNothingBehind) {
  add_two_step_recipe("stop");
  exec(
      "CREATE TEMP TRIGGER refuse_chart BEFORE INSERT ON batch_operation_chart_samples "
      "BEGIN SELECT RAISE(ABORT, 'chart samples refused'); END");
  const std::string before = counters();
  EXPECT_EQ(summary(complete(input("step-1", "OK", 70.0))), "measurement_unavailable 量測服務暫時無法使用。");
  EXPECT_EQ(stored_rows(), 0);
  EXPECT_EQ(counters(), before);
  exec("DROP TRIGGER refuse_chart");
  EXPECT_EQ(summary(complete(input("step-1", "OK", 50.0))), "0/2 active=step-1:1 late=false OK");
}

TEST_F(BatchCompletionTest, TheInputIsAnObjectOrAnArrayOfTwelve) {
  add_two_step_recipe("stop");
  // The values are read by position: step, source kind, source id, torque, angle, angle torque,
  // let-go angle, let-go torque, pulse, time of the maximum torque, samples, QC status.
  const Json array = {"step-1", "kind", "id-1", 50.0, nullptr, 1.5, 2.5, 3.5, 12, 0.75, Json::array(), "OK"};
  EXPECT_EQ(summary(complete(array)), "0/2 active=step-1:1 late=false OK");
  EXPECT_EQ(rows("SELECT angle_torque, let_go_angle, let_go_torque, pulse, maximum_torque_time, actual_angle IS NULL "
                 "FROM batch_operation_records"),
            "1.5|2.5|3.5|12|0.75|1");

  Json eleven = array;
  eleven.erase(10);
  Json null_samples = input("step-1", "OK", 50.0);
  null_samples["chart_samples"] = nullptr;
  Json fractional_pulse = input("step-1", "OK", 50.0);
  fractional_pulse["pulse"] = 2.0;
  // All three fail while the argument is read, so the error is plain text without a code. Even 2.0
  // is refused as a pulse, being a JSON real. The single record counted below is that of the
  // array.
  for (const Json& refused : {eleven, null_samples, fractional_pulse}) {
    const auto result = complete(refused);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_string()) << result.error().dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_operation_records"), 1);
}

// Under the hybrid layout the measured torque reaches the work record in mode 0 as well as in mode
// 4, but mode 0 leaves the active batch empty.
TEST_F(BatchCompletionTest, TheControllerTakesTheProgressOnlyInBatchModeOrABinaryLayout) {
  add_two_step_recipe("stop");
  {
    // The serial is given in decimal, where the sensors row holds the same number as the
    // hexadecimal text 0A1B2C3D. The braces release the lock before a completion needs the work
    // record.
    auto record = state_->controller->work_record.lock().value();
    record->sensor = plc::CurrentSensorIdentity{"s1", std::to_string(0x0A1B2C3D), "RQLA", 100.0};
  }
  const auto set_mode = [&](std::uint8_t code, plc::ModbusRegisterLayout layout) {
    **state_->work.active_work_mode.lock() = code;
    **state_->controller->banks.layout.lock() = layout;
  };
  const auto active_batch = [&] { return state_->controller->plc_state.lock().value()->active_batch; };

  set_mode(0, plc::ModbusRegisterLayout::HybridUnified);
  EXPECT_EQ(summary(complete(input("step-1", "OK", 48.0))), "0/2 active=step-1:1 late=false OK");
  EXPECT_EQ(active_batch(), std::nullopt);
  EXPECT_EQ(state_->controller->work_record.lock().value()->final_torque, 48.0);

  set_mode(4, plc::ModbusRegisterLayout::HybridUnified);
  EXPECT_EQ(summary(complete(input("step-1", "OK", 49.0))), "1/2 active=step-2:0 late=false OK");
  // The values fit the progress after the second OK: 2 counted of the 2 + 1 wanted, pset_id 7,
  // step 2 active. The outer parentheses keep the commas from splitting the macro's arguments.
  EXPECT_EQ(active_batch(), (plc::PlcActiveBatch{"Recipe A", 2, 3, 7, 2}));
  EXPECT_EQ(state_->controller->work_record.lock().value()->final_torque, 49.0);

  // A binary layout takes it in any mode; a capture of another parameter set does not replace the active batch.
  set_mode(0, plc::ModbusRegisterLayout::PlcBinaryV1);
  EXPECT_EQ(summary(complete(input("step-2", "OK", 50.0))), "2/2 active=null late=false OK");
  // With the third OK the 2 becomes 3, and the last value falls to 0 as no step is active.
  EXPECT_EQ(active_batch(), (plc::PlcActiveBatch{"Recipe A", 3, 3, 7, 0}));
  // The next capture is late, because step-2 is the step of the newest record, and is answered as
  // usual; the controller keeps the batch with 7.
  exec("UPDATE batch_combinations SET pset_id = 8 WHERE id = 'combo'");
  EXPECT_EQ(summary(complete(input("step-2", "OK", 50.0))), "2/2 active=null late=true OK");
  EXPECT_EQ(active_batch(), (plc::PlcActiveBatch{"Recipe A", 3, 3, 7, 0}));
}

}  // namespace
}  // namespace kestrane::batch::testing
