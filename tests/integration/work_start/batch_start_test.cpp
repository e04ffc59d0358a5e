// Starting batch work through the dispatcher against simulated receivers: the START_WORK frame and the work context
// of each step category, the torque scale of the step's own multiplier and the torque factor, the activation of the
// combination after the acknowledgement (counts untouched, data sequence wrapping), a silent receiver, and the
// refusals with the command error each one gives.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../batch/batch_rows.h"
#include "rf/ack_tracker.h"
#include "work/batch_start.h"
#include "work_start_fixture.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using batch::testing::combination_sql;
using batch::testing::step_sql;
using batch::testing::StepRow;

// The one sensor sits on channel 5, which the frame checks read back. The helpers write a recipe
// to the database, start it through the dispatcher, and read back the stored runtime row and the
// in-memory PLC state, so a test can check both sides of an activation.
class BatchStartTest : public WorkStartTest {
 protected:
  void SetUp() override {
    WorkStartTest::SetUp();
    add_sensor("s1", "305419896", 5);
  }

  // Only database rows are reset. The work context, its id counter and the frames logged by the
  // simulator carry on, so a test that loops over recipes has to measure those relative to earlier
  // rounds.
  void reset_recipe() {
    // Schedules go before steps and steps before combinations, so no schedule or step is left
    // pointing at a deleted parent between two statements.
    exec(
        "DELETE FROM batch_step_schedules; DELETE FROM batch_steps; DELETE FROM batch_combinations "
        "WHERE id <> 'default-batch-combination'; UPDATE controller_runtime_state SET active_batch_combination_id = "
        "NULL WHERE id = 1");
  }
  // The combination row goes in first because the steps refer to it. Each step is copied and its
  // combination_id overwritten, so a case never has to name the combination itself.
  void add_recipe(const std::vector<StepRow>& steps, std::string_view action = "stop") {
    exec(combination_sql("combo", 12, "B-1", action));
    for (StepRow step : steps) {
      step.combination_id = "combo";
      exec(step_sql(step));
    }
  }
  CommandResult start(std::string_view combination_id = "combo") {
    return call("send_batch_operation_start_work", {{"sessionToken", token_}, {"combinationId", combination_id}});
  }
  std::string runtime_row() {
    auto database = state_->lock_database();
    // In SQLite, joining NULL with || makes the whole text NULL, so COALESCE spells a missing
    // combination as 'NULL' and keeps the sequence readable, as in "NULL|7".
    auto statement = (*database)->prepare(
        "SELECT COALESCE(active_batch_combination_id, 'NULL') || '|' || data_sequence FROM controller_runtime_state");
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->column_text(0).value_or("<none>");
  }
  // Returns a copy, so the PLC state lock is released before the caller compares the value.
  std::optional<plc::PlcActiveBatch> active_batch() {
    return state_->controller->plc_state.lock().value()->active_batch;
  }
};

TEST_F(BatchStartTest, EachCategoryStartsWithItsModeByteAndTargets) {
  rfsim::Simulator& receiver = open_receiver();
  bind_work_record_sensor("305419896");
  // An empty angle or tool type here is a real expectation: the context must hold none, even where
  // the step row stores one.
  struct Case {
    StepRow step;
    std::uint8_t mode_byte;
    std::optional<double> angle;
    std::optional<std::string> tool_type;
  };
  // The tool type survives only for dynamic_torque, and the angle only for torque_angle and
  // torque_test. The "Pulse" entries and the 999.0 are stored to show that they are dropped.
  const std::vector<Case> cases{
      // A static step's stored angle is ignored, however far out of range.
      {{.category = "static_torque", .target_angle = 999.0, .tool_type = "Pulse"}, 1, std::nullopt, std::nullopt},
      {{.category = "dynamic_torque", .tool_type = "Impact"}, 2, std::nullopt, "Impact"},
      {{.category = "dynamic_torque"}, 2, std::nullopt, std::nullopt},
      {{.category = "torque_angle", .target_angle = 90.0, .tool_type = "Pulse"}, 3, 90.0, std::nullopt},
      {{.category = "torque_test", .target_angle = 45.0}, 5, 45.0, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].step.category);
    reset_recipe();
    StepRow step = cases[i].step;
    step.id = "step";
    // 5.0 Kgf-m is 49.03325 Nm, inside the 10 to 100 Nm that this sensor accepts, so the range
    // check lets every category through.
    step.target_torque = 5.0;
    step.torque_unit = "Kgf-m";
    add_recipe({step});
    // Frames from earlier rounds stay in the simulator's log, so the count is taken before the
    // call and only what follows it belongs to this case.
    const std::size_t before = settled_start_frame_count(receiver);
    // The leading blank and the trailing ideographic space must be trimmed before the lookup, or
    // "combo" would not be found.
    auto started = start(" combo\u3000");
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    const std::string written = start_frame_since(receiver, before);
    // The length is asserted first because the checks below index bytes 6 and 7 directly.
    ASSERT_EQ(start_frame_records(receiver).back().bytes.size(), 10u);
    const std::vector<std::uint8_t> frame = start_frame_records(receiver).back().bytes;
    EXPECT_EQ(frame[6], 5);  // channel
    EXPECT_EQ(frame[7], cases[i].mode_byte);
    EXPECT_EQ(rf::format_frame_hex(frame), written);
    EXPECT_EQ((*started)["frame_hex"], written);
    // Every start draws one id and resetting the recipe does not rewind the counter, so the first
    // case gets "1" and the fifth "5".
    EXPECT_EQ((*started)["context_id"], std::to_string(i + 1));

    const std::optional<work::RfWorkContext> context = current_context();
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(context->started);
    // The target is converted to newton metres, while torque_unit keeps the unit of the step for
    // display and for the PLC unit code.
    EXPECT_DOUBLE_EQ(context->target.target_torque_nm, 5.0 * 9.80665);
    EXPECT_EQ(context->target.target_angle, cases[i].angle);
    EXPECT_EQ(context->target.torque_unit, "Kgf-m");
    EXPECT_EQ(context->parameters.tool_type, cases[i].tool_type);
    EXPECT_EQ(context->parameters.work_mode_kind, work::WorkModeKind::BatchOperation);
    EXPECT_EQ(context->parameters.plc_unit_code, 3);
    EXPECT_DOUBLE_EQ(context->parameters.gear_ratio, 1.0);
    EXPECT_DOUBLE_EQ(context->parameters.torque_scale, 1.0);
  }
}

TEST_F(BatchStartTest, AnAcknowledgedStartActivatesTheCombinationWithItsCountsUntouched) {
  rfsim::Simulator& receiver = open_receiver();
  exec(
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ('f1', 'F', 't', 's', 'b', 'g', 'j', 1.0, 0, 95.0, 100.0, 0.95, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  // This is the largest 32-bit value, so the next advance has to wrap. After the start the row
  // reads 1.
  exec("UPDATE controller_runtime_state SET data_sequence = 4294967295 WHERE id = 1");
  reset_recipe();
  // Step 1 is done; step 2 (torque angle, its own multiplier 2.0) is the one started.
  add_recipe({{.id = "a", .step_number = 1, .expected_count = 1},
              {.id = "b",
               .step_number = 2,
               .category = "torque_angle",
               .target_angle = 120.0,
               .multiplier_enabled = 1,
               .multiplier_ratio = 2.0,
               .expected_count = 3}});
  // A step is finished when its detected count reaches the expected one: 1 of 1 closes step a, 1
  // of 3 leaves step b open. The nok and rehit numbers are nonzero so that a start that reset them
  // would show.
  exec(
      "UPDATE batch_step_schedules SET detected_count = 1, nok_count = 4, rehit_count = 2 WHERE step_id = 'a'; "
      "UPDATE batch_step_schedules SET detected_count = 1, nok_count = 1 WHERE step_id = 'b'");

  auto started = start();
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  // Each byte takes three characters in the hex text, two digits and a blank, so byte 7 begins at
  // 7 * 3 = 21.
  EXPECT_EQ(start_frame_since(receiver, 0).substr(21, 2), "03");  // the mode byte
  const std::optional<work::RfWorkContext> context = current_context();
  ASSERT_TRUE(context.has_value());
  // The step's multiplier 2.0 times the stored torque factor 0.95 gives 1.9; either one alone
  // would give a different number.
  EXPECT_DOUBLE_EQ(context->parameters.torque_scale, 1.9);
  EXPECT_EQ(context->target.target_angle, 120.0);
  // The PLC side must get the same combined scale as the work context, or registers and captures
  // would disagree on the torque.
  EXPECT_DOUBLE_EQ(state_->controller->plc_state.lock().value()->work_target.value().torque_ratio, 1.9);

  EXPECT_EQ(runtime_row(), "combo|1");
  EXPECT_EQ(active_batch(), (plc::PlcActiveBatch{"Recipe A", 2, 4, 12, 2}));
  auto database = state_->lock_database();
  // The ordered subquery feeds the rows to group_concat as a, then b, so the whole text can be
  // compared at once.
  auto counts = db::query_optional_text(
      **database,
      "SELECT group_concat(step_id || ':' || detected_count || ':' || nok_count || ':' || rehit_count, "
      "' ') FROM (SELECT * FROM batch_step_schedules ORDER BY step_id)");
  EXPECT_EQ(counts.value(), "a:1:4:2 b:1:1:0");
}

TEST_F(BatchStartTest, ASilentReceiverLeavesNoContextAndActivatesNothing) {
  rfsim::Simulator& receiver = open_receiver();
  reset_recipe();
  add_recipe({{.id = "a"}});
  // The simulator still reads and logs frames while silent; it only withholds the answer, which is
  // why the retries can be counted below.
  ASSERT_TRUE(receiver.apply(nlohmann::json{{"cmd", "silence"}, {"on", true}}).has_value());
  const std::string before = runtime_row();

  const auto called = std::chrono::steady_clock::now();
  auto silent = start();
  const auto took = std::chrono::steady_clock::now() - called;
  EXPECT_EQ(error_code(silent), "device_unavailable");
  // Each of the three writes waited its whole 150 ms for the Ack, so the call cannot have ended sooner. The
  // simulator logs each frame when its own thread reads it: its times show the frames were not seconds apart, but
  // its delays on a loaded machine keep them from showing the lower bound.
  EXPECT_GE(took, 3 * rf::kStartWorkAckTimeout);
  // The last frame may be logged after the call has returned, so the test waits for three and then
  // checks for exactly three, which also catches a fourth.
  ASSERT_TRUE(wait_until([&] { return start_frame_records(receiver).size() >= 3; }));
  const auto frames = start_frame_records(receiver);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i].time - frames[i - 1].time, 1000ms);
  EXPECT_EQ(current_context(), std::nullopt);
  EXPECT_EQ(runtime_row(), before);
  EXPECT_EQ(active_batch(), std::nullopt);
  // The dispatcher's code does not tell which failure occurred, so the start is run once more
  // directly to read the text. The receiver is still silent, so this waits through the three
  // attempts again.
  EXPECT_EQ(rf::rf_fault_text(work::start_batch_operation_work(state_->work, token_, "combo").error()),
            "RF command 0x04 was sent 3 times without an ACK.");
}

TEST_F(BatchStartTest, RefusalsAnswerTheirTextAndKindAndSendNothing) {
  rfsim::Simulator& receiver = open_receiver();
  // The text is compared with the fault of a direct call, the code with the dispatcher's answer,
  // so one row covers both the check that refused and how its fault is mapped.
  struct Case {
    const char* what;
    std::vector<StepRow> steps;
    std::string combination_id;
    std::string text;
    std::string code;
  };
  // An expected count of 0 is already reached by a detected count of 0, so that recipe answers
  // like one without steps. 150 Nm exceeds the 100 Nm limit. 5000 Ncm and 50000 mNm are both 50
  // Nm, well inside the range, so those two rows can only be refused for their unit; the blanks
  // around mNm are gone from the text.
  const std::vector<Case> cases{
      {"blank id", {{.id = "a"}}, " \u3000", "請選擇批次 ID。", "device_unavailable"},
      {"unknown combination", {{.id = "a"}}, "nope", "Query returned no rows", "device_not_found"},
      {"every step counted",
       {{.id = "a", .expected_count = 0}},
       "combo",
       "批次作業已完成，沒有可啟動的步驟。",
       "device_unavailable"},
      {"no steps", {}, "combo", "批次作業已完成，沒有可啟動的步驟。", "device_unavailable"},
      {"category in other case",
       {{.id = "a", .category = "Static_torque"}},
       "combo",
       "批次作業包含不支援的工作模式。",
       "device_unavailable"},
      {"blank sensor", {{.id = "a", .sensor_id = " "}}, "combo", "請選擇扭矩感測器。", "device_unavailable"},
      {"no target", {{.id = "a", .target_torque = std::nullopt}}, "combo", "請輸入目標扭矩。", "device_unavailable"},
      {"no unit", {{.id = "a", .torque_unit = std::nullopt}}, "combo", "請選擇扭矩單位。", "device_unavailable"},
      {"target above the capacity",
       {{.id = "a", .target_torque = 150.0}},
       "combo",
       "目標扭矩必須在傳感器 RQLA (305419896) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。",
       "work_settings_invalid"},
      {"angle step without angle",
       {{.id = "a", .category = "torque_angle"}},
       "combo",
       "請輸入目標角度。",
       "device_unavailable"},
      {"angle 361",
       {{.id = "a", .category = "torque_test", .target_angle = 361.0}},
       "combo",
       "目標角度必須在 1 到 360 度之間。",
       "work_settings_invalid"},
      {"ratio 0 with the multiplier on",
       {{.id = "a", .multiplier_enabled = 1, .multiplier_ratio = 0.0}},
       "combo",
       "扭矩比必須大於 0。",
       "device_unavailable"},
      {"Ncm",
       {{.id = "a", .target_torque = 5000.0, .torque_unit = "Ncm"}},
       "combo",
       "PLC 不支援扭矩單位：Ncm。",
       "device_unavailable"},
      {"mNm",
       {{.id = "a", .target_torque = 50000.0, .torque_unit = " mNm "}},
       "combo",
       "PLC 不支援扭矩單位：mNm。",
       "device_unavailable"},
  };
  // Both calls run on the same rows, which works because a refused start changes nothing that the
  // second one depends on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_recipe();
    add_recipe(c.steps);
    EXPECT_EQ(rf::rf_fault_text(work::start_batch_operation_work(state_->work, token_, c.combination_id).error()),
              c.text);
    EXPECT_EQ(error_code(start(c.combination_id)), c.code);
  }
  reset_recipe();
  // This combination has no steps either, yet it answers that its setup is unfinished, so the flag
  // given as 0 is checked before a step is looked for.
  exec(combination_sql("combo", 12, "B-1", "stop", "Recipe A", 0));
  EXPECT_EQ(rf::rf_fault_text(work::start_batch_operation_work(state_->work, token_, "combo").error()),
            "批次作業設定尚未完成。");
  // One count covers all the refusals above. It has to come before the successful start below,
  // which does send a frame.
  EXPECT_EQ(start_frames(receiver).size(), 0u);
  EXPECT_EQ(current_context(), std::nullopt);

  // With the multiplier off a stored ratio of 0 is ignored; "N.m" in any case is the newton metre.
  reset_recipe();
  add_recipe({{.id = "a", .torque_unit = "n.M", .multiplier_ratio = 0.0}});
  auto started = start();
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  EXPECT_DOUBLE_EQ(current_context().value().parameters.torque_scale, 1.0);
  EXPECT_EQ(current_context().value().parameters.plc_unit_code, 1);
}

// No receiver is opened here. A blank id alone would answer device_unavailable, so
// device_not_connected shows that the connection is checked first.
TEST_F(BatchStartTest, ADisconnectedReceiverIsReportedBeforeABlankId) {
  const auto disconnected = work::start_batch_operation_work(state_->work, token_, " ");
  ASSERT_FALSE(disconnected.has_value());
  const auto* failure = std::get_if<rf::RfFailure>(&disconnected.error().error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, rf::RfErrorKind::RfDisconnected);
  auto refused = start(" ");
  EXPECT_EQ(error_code(refused), "device_not_connected");
  EXPECT_EQ(error_message(refused), "RF 接收器已中斷，請重新偵測後再開始工作。");
}

}  // namespace
}  // namespace kestrane::app::testing
