// Saving a batch recipe through the dispatcher: the head and step checks in their order, the numbering of new
// combinations (parameter-set id, generated work serial, combination number), updates, the group and category
// resolution, the replaced steps with their restarted counters, the rollback of a failed save and the settings
// revision.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "commands/work_profiles.h"

namespace kestrane::batch::testing {
namespace {

// The tests start from the seeded default-batch-group with default-batch-combination in it, so
// combinations() counts that seeded row as well as those a test saves.
class RecipeSaveTest : public BatchFixture {
 protected:
  std::int64_t combinations() { return count("SELECT COUNT(*) FROM batch_combinations"); }
};

TEST_F(RecipeSaveTest, ChecksRunInOrderAndTheFirstFailureAnswersWithNothingStored) {
  // Both base steps are valid as they stand, so a case that changes one field has exactly one
  // reason to be refused. Cases with two faults are there to show which check comes first.
  const Json angle = angle_step();
  const Json step = static_step();
  struct Case {
    const char* what;
    Json input;
    std::string message;
  };
  // Going through a vector gives a JSON array even for one step, where a braced list of one
  // element could be taken as a copy of that element.
  const auto steps = [](std::vector<Json> list) { return Json(list); };
  const auto one = [&](const Json& base, const Json& changes) { return new_recipe(steps({with(base, changes)})); };
  // The order of checks shows where a case holds two faults: the name and serial come before the
  // completion action, and step 2 is checked before step 3, so its count of 0 is reported rather
  // than the bad category behind it. Multiplier ratio and stage are checked even while the
  // multiplier is off. The sensor range is 10 % to 100 % of capacity: s1 allows 10.00 to 100.00
  // Nm, so 9.0 is refused, and s2 allows 5.00 to 50.00 Nm, so 60 is refused. The cases with an
  // unknown id pass the step checks and fail on a lookup.
  const std::vector<Case> cases{
      {"serial of one space and empty name", with(new_recipe(), {{"work_serial", " "}, {"name", ""}}),
       "請填寫批次名稱或批次號碼。"},
      {"serial blank before a bad action",
       with(new_recipe(), {{"work_serial", "\u3000"}, {"name", ""}, {"completion_action", "x"}}),
       "請填寫批次名稱或批次號碼。"},
      {"capital Cycle", with(new_recipe(), {{"completion_action", "Cycle"}}), "批次完成動作必須為重新開始或停止。"},
      {"stop with a space", with(new_recipe(), {{"completion_action", " stop"}}), "批次完成動作必須為重新開始或停止。"},
      {"no steps", with(new_recipe(), {{"steps", Json::array()}}), "至少需要一個批次工作步驟。"},
      {"unknown category", one(step, {{"category", "Static_torque"}}), "不支援的批次工作模式：Static_torque。"},
      {"second step count 0 before third step category",
       new_recipe(steps({step, with(step, {{"expected_count", 0}}), with(step, {{"category", "x"}})})),
       "批次作業數量必須是正整數。"},
      // The controller counts a batch in 32 bits: one step, then the recipe's sum, beyond it.
      {"count beyond 32 bits", one(step, {{"expected_count", 4294967296LL}}), "批次作業數量必須是正整數。"},
      {"counts summing beyond 32 bits",
       new_recipe(steps({with(step, {{"expected_count", 4294967295LL}}), with(step, {{"expected_count", 1}})})),
       "批次作業數量必須是正整數。"},
      {"no target", one(step, {{"target_torque", nullptr}}), "目標扭矩必須大於 0。"},
      {"zero target", one(step, {{"target_torque", 0}}), "目標扭矩必須大於 0。"},
      {"unknown unit", one(step, {{"torque_unit", "foo"}}), "不支援的扭矩單位：foo。"},
      {"blank sensor", one(step, {{"sensor_id", " \u00a0"}}), "請選擇扭矩感測器。"},
      {"no sensor", one(step, {{"sensor_id", nullptr}}), "請選擇扭矩感測器。"},
      {"torque test without angle", one(step, {{"category", "torque_test"}, {"start_torque", 1.0}}),
       "目標角度必須在 1 到 360 度之間。"},
      {"angle 361", one(angle, {{"target_angle", 361}}), "目標角度必須在 1 到 360 度之間。"},
      {"no start torque", one(angle, {{"start_torque", nullptr}}), "角度步驟的初始扭矩必須是 0 或以上的有效數值。"},
      {"negative start torque", one(angle, {{"start_torque", -1}}), "角度步驟的初始扭矩必須是 0 或以上的有效數值。"},
      {"less-than torque condition", one(step, {{"torque_condition", "<"}}), "扭矩條件必須為 ± 或 +。"},
      {"unknown torque condition", one(step, {{"torque_condition", "abc"}}), "扭矩條件必須為 ± 或 +。"},
      {"negative torque precision", one(step, {{"torque_precision", -0.5}}), "扭矩公差範圍必須大於或等於 0。"},
      {"negative angle precision under Torque control",
       one(angle, {{"control_mode", "Torque"}, {"angle_condition", "+"}, {"angle_precision", -1}}),
       "角度範圍必須大於或等於 0。"},
      {"negative angle precision on a static step", one(step, {{"angle_precision", -1}}), "角度範圍必須大於或等於 0。"},
      {"blank control mode", one(angle, {{"control_mode", " "}}), "扭矩角度步驟必須指定控制模式。"},
      {"no angle condition", one(angle, {{"angle_condition", nullptr}}), "扭矩角度步驟必須指定角度條件。"},
      {"lower-case angle control", one(angle, {{"control_mode", "angle"}}), "角度條件與控制模式不相容。"},
      {"Angle with plus_minus", one(angle, {{"angle_condition", "plus_minus"}}), "角度條件與控制模式不相容。"},
      {"negative time precision", one(step, {{"time_precision", -1}}), "時間範圍必須大於或等於 0。"},
      {"zero ratio while off", one(step, {{"torque_multiplier_ratio", 0}}), "扭矩比必須大於 0。"},
      {"older-name ratio zero", one(step, {{"double_force_ratio", -2}}), "扭矩比必須大於 0。"},
      {"stage 4 while off", one(step, {{"torque_multiplier_stage", 4}}), "倍力器參數組必須為 1 到 3。"},
      {"unknown sensor", one(step, {{"sensor_id", "nope"}}), "找不到傳感器：nope。"},
      // The sensor check takes the id as sent; only the stored id is trimmed.
      {"sensor id with blanks", one(step, {{"sensor_id", " s1 "}}), "找不到傳感器： s1 。"},
      {"target under 10 %", one(step, {{"target_torque", 9.0}}),
       "目標扭矩必須在傳感器 RQLA (0A1B2C3D) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
      {"second step over its sensor",
       new_recipe(steps({step, with(step, {{"sensor_id", "s2"}, {"target_torque", 60}})})),
       "目標扭矩必須在傳感器 RQLB (0A1B2C3E) 規格的 10% 到 100% 範圍內（5.00 到 50.00 Nm）。"},
      {"unknown group", with(new_recipe(), {{"group_id", "g-none"}}), "找不到批次作業群組。"},
      {"unknown combination without group",
       with(new_recipe(), {{"create_new_combination", false}, {"combination_id", "c-none"}}), "找不到批次作業組合。"},
      {"unknown combination with group",
       with(new_recipe(), {{"create_new_combination", false},
                           {"combination_id", "c-none"},
                           {"group_id", "default-batch-group"},
                           {"category_name", "Fresh"},
                           {"group_name", "Renamed"}}),
       "找不到批次作業組合。"},
      {"unknown category id", with(new_recipe(), {{"category_id", "cat-none"}}), "找不到指定的批次類別。"},
  };
  // Joins the tables a save could touch into one text, with # between them so that a change in one
  // cannot be hidden by its neighbour. Group rows include the update time, which exposes a rename
  // that was written and then put back by hand. The same queries in the same order must follow the
  // loop.
  const std::string before = rows("SELECT id, name, updated_at_utc FROM batch_groups ORDER BY id") + "#" +
                             rows("SELECT * FROM batch_combinations ORDER BY id") + "#" +
                             rows("SELECT id FROM batch_steps ORDER BY id") + "#" +
                             rows("SELECT * FROM batch_categories") + "#" + rows("SELECT * FROM sync_outbox");
  // Taken next to the row snapshot, because a refused save must not announce changed settings
  // either.
  const std::int64_t revision_before = revision();
  // The database is not reset between cases. A row left behind by one of them therefore stays
  // visible until the comparison after the loop, which covers all cases at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_recipe(c.input);
    ASSERT_FALSE(saved) << saved->dump();
    EXPECT_EQ(saved.error(), invalid(c.message));
  }
  EXPECT_EQ(rows("SELECT id, name, updated_at_utc FROM batch_groups ORDER BY id") + "#" +
                rows("SELECT * FROM batch_combinations ORDER BY id") + "#" +
                rows("SELECT id FROM batch_steps ORDER BY id") + "#" + rows("SELECT * FROM batch_categories") + "#" +
                rows("SELECT * FROM sync_outbox"),
            before);
  EXPECT_EQ(revision(), revision_before);
}

// Calls the error mapping directly, without a database, so kinds that the save cases above do not
// produce are covered too, such as those for group and category names. A new kind for batch
// settings needs its own row here, since nothing in the loop finds kinds that are not listed.
TEST_F(RecipeSaveTest, EveryBatchRefusalIsShownToTheOperator) {
  using K = profiles::WorkSettingsErrorKind;
  struct Row {
    K kind;
    std::string value;
    std::string text;
  };
  // The value is empty where the text shows none. The kinds that quote a value use x, so the
  // expected text also fixes where it is inserted.
  const std::vector<Row> rows{
      {K::BatchNameOrNumber, "", "請填寫批次名稱或批次號碼。"},
      {K::CompletionAction, "", "批次完成動作必須為重新開始或停止。"},
      {K::NoBatchSteps, "", "至少需要一個批次工作步驟。"},
      {K::BatchJobCount, "", "批次作業數量必須是正整數。"},
      {K::TargetTorque, "", "目標扭矩必須大於 0。"},
      {K::StepSensorRequired, "", "請選擇扭矩感測器。"},
      {K::TargetAngle, "", "目標角度必須在 1 到 360 度之間。"},
      {K::AngleStartTorque, "", "角度步驟的初始扭矩必須是 0 或以上的有效數值。"},
      {K::TorqueCondition, "", "扭矩條件必須為 ± 或 +。"},
      {K::TorqueTolerance, "", "扭矩公差範圍必須大於或等於 0。"},
      {K::AngleRange, "", "角度範圍必須大於或等於 0。"},
      {K::StepControlModeRequired, "", "扭矩角度步驟必須指定控制模式。"},
      {K::StepAngleConditionRequired, "", "扭矩角度步驟必須指定角度條件。"},
      {K::AngleCompatibility, "", "角度條件與控制模式不相容。"},
      {K::StepTimeRange, "", "時間範圍必須大於或等於 0。"},
      {K::StepMultiplierRatio, "", "扭矩比必須大於 0。"},
      {K::StepMultiplierStage, "", "倍力器參數組必須為 1 到 3。"},
      {K::RecipeGroupNotFound, "", "找不到批次作業群組。"},
      {K::CombinationNotFound, "", "找不到批次作業組合。"},
      {K::CategoryIdNotFound, "", "找不到指定的批次類別。"},
      {K::PsetIdsExhausted, "", "批次 ID 001–999 已全部使用。"},
      {K::GroupNameRequired, "", "請輸入批次群組名稱。"},
      {K::GroupCodeRequired, "", "請輸入批次群組代號。"},
      {K::CategoryNameRequired, "", "請輸入批次類別名稱。"},
      {K::GroupNotFound, "", "找不到批次群組。"},
      {K::CategoryNotFound, "", "找不到批次類別。"},
      {K::StepCategoryUnsupported, "x", "不支援的批次工作模式：x。"},
      {K::TorqueUnitUnsupported, "x", "不支援的扭矩單位：x。"},
      // The sensor check's refusals that show one value.
      {K::SensorNotFound, "x", "找不到傳感器：x。"},
  };
  for (const Row& row : rows) {
    const base::CommandError error =
        commands::map_work_settings_error(profiles::WorkSettingsError(row.kind, row.value));
    // The kind is checked along with the text, because the same wording under another kind would
    // not be answered as invalid settings.
    EXPECT_EQ(error.kind(), base::CommandErrorKind::WorkSettingsInvalid) << row.text;
    EXPECT_EQ(error.message(), row.text);
  }
  // The sensor check's refusals that show more than one value.
  const std::vector<std::pair<profiles::WorkSettingsError, std::string>> sensor_rows{
      {{K::SensorTargetOutOfRange, {"x", "1", "10.00", "100.00"}},
       "目標扭矩必須在傳感器 x (1) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"},
      {{K::SensorCapacityInvalid, {"A", "1"}}, "傳感器 A (1) 的規格無效。"},
  };
  // These refusals carry a list of values, inserted in order. The limits are already formatted
  // text such as 10.00, so the mapping does no rounding of its own.
  for (const auto& [refusal, text] : sensor_rows) {
    const base::CommandError error = commands::map_work_settings_error(refusal);
    EXPECT_EQ(error.kind(), base::CommandErrorKind::WorkSettingsInvalid) << text;
    EXPECT_EQ(error.message(), text);
  }
  // A text alone is never taken for a refusal, even one that reads like it (here with a hyphen for the en dash).
  const base::CommandError text_alone = commands::map_work_settings_error(std::string("批次 ID 001-999 已全部使用。"));
  // A plain string gets the unavailable kind and is found in detail(), not turned into an
  // invalid-settings message by comparing its wording.
  EXPECT_EQ(text_alone.kind(), base::CommandErrorKind::WorkSettingsUnavailable);
  EXPECT_EQ(text_alone.detail(), "批次 ID 001-999 已全部使用。");
}

TEST_F(RecipeSaveTest, StoredStepValuesAndDefaults) {
  // The three steps cover one category each and mix sent, missing and unused fields. Steps 1 and 3
  // use the older double_force names, step 2 the current torque_multiplier_enabled, and step 1
  // combines an older ratio key with a current stage key, which is accepted because they are
  // different fields.
  const Json steps = Json::array({
      {{"category", "static_torque"},
       {"expected_count", 3},
       {"target_torque", 50},
       {"sensor_id", "s1"},
       {"start_torque", 5},
       {"pulse_threshold", 20},
       {"torque_condition", " + - "},
       {"double_force_ratio", 2.5},
       {"torque_multiplier_stage", 2}},
      {{"category", "torque_angle"},
       {"expected_count", 1},
       {"target_torque", 40},
       {"sensor_id", "s1"},
       {"start_torque", 5},
       {"target_angle", 90},
       {"control_mode", " Angle"},
       {"angle_condition", "< "},
       {"angle_precision", -1},
       {"torque_condition", "+"},
       {"torque_unit", "N.m"},
       {"torque_multiplier_enabled", true}},
      {{"category", "dynamic_torque"},
       {"expected_count", 1},
       {"target_torque", 20},
       {"sensor_id", "s2"},
       {"time_condition", "Off"},
       {"time_precision", 3},
       {"tool_type", "Hydraulic"},
       {"torque_precision", 7.5},
       {"double_force_enabled", true},
       {"double_force_ratio", 2.0},
       {"double_force_stage", 3}},
  });
  auto saved = save_recipe(new_recipe(steps));
  ASSERT_TRUE(saved) << saved.error().dump();
  const std::string id = saved->at("combination").at("id").get<std::string>();
  // Step 1 loses the start torque 5 and pulse threshold 20 it was sent, and with the multiplier
  // off it keeps the ratio 2.5 but not stage 2. Its condition ' + - ' is stored as plus_minus, and
  // the missing unit and precision become Nm and 5.0. Step 2 turns the multiplier on without
  // details and gets ratio 1.0 and stage 1. Its '< ' and ' Angle' pass the compatibility check yet
  // are stored with their blanks, and its angle precision of -1 is accepted, unlike under Torque
  // control or on a static step. Step 3 keeps its time precision although the condition is Off.
  EXPECT_EQ(rows("SELECT step_number, category, start_torque, target_torque, target_angle, torque_unit, sensor_id, "
                 "torque_condition, torque_precision, angle_condition, angle_precision, time_condition, "
                 "time_precision, pulse_threshold, control_mode, tool_type, double_force_enabled, "
                 "double_force_ratio, double_force_stage FROM batch_steps WHERE combination_id = '" +
                 id + "' ORDER BY step_number"),
            "1|static_torque|NULL|50.0|NULL|Nm|s1|plus_minus|5.0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|2.5|NULL\n"
            "2|torque_angle|5.0|40.0|90.0|N.m|s1|greater_than|5.0|< |-1.0|NULL|NULL|NULL| Angle|NULL|1|1.0|1\n"
            "3|dynamic_torque|NULL|20.0|NULL|Nm|s2|plus_minus|7.5|NULL|NULL|Off|3.0|NULL|NULL|Hydraulic|1|2.0|3");
  // The join gives one line per schedule, so three lines mean one schedule for each step. The last
  // column compares the combination id held by the schedule with that of its step and must be 1,
  // since both tables store it.
  EXPECT_EQ(rows("SELECT s.step_number, sc.expected_count, sc.detected_count, sc.nok_count, sc.rehit_count, "
                 "sc.combination_id = s.combination_id FROM batch_step_schedules sc JOIN batch_steps s "
                 "ON s.id = sc.step_id WHERE s.combination_id = '" +
                 id + "' ORDER BY s.step_number"),
            "1|3|0|0|0|1\n2|1|0|0|0|1\n3|1|0|0|0|1");
  // The answer: the steps as stored, pulse threshold null, step 1 active.
  const Json& first = saved->at("steps").at(0);
  EXPECT_EQ(first.at("pulse_threshold"), Json(nullptr));
  // The ratio was sent as double_force_ratio but is answered under the current name, with its
  // value kept although the multiplier is off.
  EXPECT_EQ(first.at("torque_multiplier_ratio"), Json(2.5));
  // No step has a count yet and each expects at least one, so the first step is the active one.
  EXPECT_EQ(saved->at("progress").at("active_step").at("step_number"), Json(1));
  EXPECT_EQ(saved->at("progress").at("total_steps"), Json(3));
}

TEST_F(RecipeSaveTest, ParameterSetIdsAndGeneratedSerials) {
  // Set the seeded combination aside and store pset ids 1, 2 and 4 with serials BATCH-001 and " batch-002 ".
  exec("UPDATE batch_combinations SET pset_id = 500 WHERE id = 'default-batch-combination'");
  // The rows leave a gap at pset id 3, and their combination numbers are out of order on purpose:
  // the highest, 5, is neither the last row nor the one with the highest pset id.
  exec(
      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
      "created_at_utc, updated_at_utc, setup_completed, pset_id) VALUES "
      "('c1', 'default-batch-group', 'BATCH-001', 1, 'a', 'stop', 't', 't', 1, 1), "
      "('c2', 'default-batch-group', ' batch-002 ', 5, 'b', 'stop', 't', 't', 1, 2), "
      "('c4', 'default-batch-group', 'X', 2, 'c', 'stop', 't', 't', 1, 4)");
  auto saved = save_recipe(with(new_recipe(), {{"work_serial", ""}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  // The lowest free id is taken, not the highest plus one: 1, 2 and 4 are used, so the answer is 3
  // and not 5 or 501.
  EXPECT_EQ(saved->at("combination").at("pset_id"), Json(3));
  // BATCH-002 is not handed out, although the stored serial is written in lower case and with
  // blanks around it.
  EXPECT_EQ(saved->at("combination").at("work_serial"), Json("BATCH-003"));
  const std::string id = saved->at("combination").at("id").get<std::string>();
  // combination_no is the group's highest plus one (6 after 1, 5, 2 and the seeded 1).
  EXPECT_EQ(rows("SELECT combination_no, group_id, setup_completed FROM batch_combinations WHERE id = '" + id + "'"),
            "6|default-batch-group|1");

  // A sent serial is not checked for uniqueness; a new group starts at combination number 1.
  auto group = run("save_batch_group", {{"input", {{"work_serial", "G"}, {"name", "Other"}}}});
  ASSERT_TRUE(group);
  // The serial BATCH-001 already belongs to c1, and the new group has no combination yet. The pset
  // id is still drawn from all groups together, while the combination number is counted within one
  // group.
  auto other = save_recipe(with(new_recipe(), {{"work_serial", "BATCH-001"}, {"group_id", group->at("id")}}));
  ASSERT_TRUE(other) << other.error().dump();
  // The save above filled the gap at 3 and c4 holds 4, so the next free id is 5.
  EXPECT_EQ(other->at("combination").at("pset_id"), Json(5));
  EXPECT_EQ(rows("SELECT combination_no, work_serial FROM batch_combinations WHERE id = '" +
                 other->at("combination").at("id").get<std::string>() + "'"),
            "1|BATCH-001");
}

TEST_F(RecipeSaveTest, AllParameterSetIdsUsedIsRefusedWhole) {
  // Gives the group a known name, so that a rename surviving the refused save can be told apart.
  exec("UPDATE batch_groups SET name = 'Orig'");
  // The seeded combination takes 999 and the recursive query below fills 1 to 998, which leaves no
  // id in the range free.
  exec("UPDATE batch_combinations SET pset_id = 999 WHERE id = 'default-batch-combination'");
  exec(
      "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 998) "
      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, completion_action, "
      "created_at_utc, updated_at_utc, setup_completed, pset_id) "
      "SELECT 'c' || v, 'default-batch-group', 'S', v, 'n', 'stop', 't', 't', 1, v FROM n");
  // Read only after the direct changes above, because they touch settings rows and move the
  // revision themselves.
  const std::int64_t revision_before = revision();
  // The input itself is valid and also asks for a new category and a group rename. Both must be
  // gone after the refusal, whichever of them was written before the ids turned out to be used up.
  auto saved = save_recipe(with(new_recipe(), {{"category_name", "Cat"}, {"group_name", "Renamed"}}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), invalid("批次 ID 001–999 已全部使用。"));
  // 998 generated rows and the seeded one make 999; one more would mean that the refused
  // combination was stored.
  EXPECT_EQ(combinations(), 999);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_categories"), 0);
  // A queued category without its row would be sent on for synchronisation, so the outbox has to
  // be rolled back together with the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'batch_category'"), 0);
  EXPECT_EQ(rows("SELECT name FROM batch_groups WHERE id = 'default-batch-group'"), "Orig");
  EXPECT_EQ(revision(), revision_before);
}

TEST_F(RecipeSaveTest, UpdatesKeepTheirNumbersAndMoveGroups) {
  auto created = save_recipe(new_recipe(Json::array({static_step(), angle_step()})));
  ASSERT_TRUE(created) << created.error().dump();
  const std::string id = created->at("combination").at("id").get<std::string>();
  // Keeps the values that an update must not change. The seeded combination has number 1 in the
  // default group, so this one gets 2.
  const std::string head =
      rows("SELECT pset_id, combination_no, created_at_utc FROM batch_combinations WHERE id = '" + id + "'");
  // The counters are raised by hand, because a reset could not be seen on steps that still stand
  // at 0.
  exec("UPDATE batch_step_schedules SET detected_count = 2, nok_count = 1 WHERE combination_id = '" + id + "'");
  const std::string old_steps = rows("SELECT id FROM batch_steps WHERE combination_id = '" + id + "' ORDER BY id");

  auto group = run("save_batch_group", {{"input", {{"work_serial", "G2"}, {"name", "Second"}}}});
  ASSERT_TRUE(group);
  // Moved to the other group; an empty serial keeps the stored one, then an empty name is stored.
  auto renamed = save_recipe({{"combination_id", " " + id + " "},
                              {"group_id", group->at("id")},
                              {"group_name", ""},
                              {"work_serial", ""},
                              {"name", "Kept serial"},
                              {"completion_action", "next"},
                              {"steps", Json::array({static_step()})}});
  ASSERT_TRUE(renamed) << renamed.error().dump();
  // W-1 is the serial from the creation. The id was sent with a blank on each side and still found
  // its row, so it is trimmed before the lookup.
  EXPECT_EQ(rows("SELECT work_serial, name FROM batch_combinations WHERE id = '" + id + "'"), "W-1|Kept serial");
  // Serial and name cannot both be blank, so the two updates leave out one each. This one sends
  // the serial and a name of one blank, which is stored as an empty name instead of keeping the
  // old one as an empty serial does.
  auto updated = save_recipe({{"combination_id", id},
                              {"group_id", group->at("id")},
                              {"group_name", ""},
                              {"work_serial", " W-1 "},
                              {"name", " "},
                              {"completion_action", "next"},
                              {"steps", Json::array({static_step()})}});
  ASSERT_TRUE(updated) << updated.error().dump();
  // The combination takes its number along into the new group, although that group was empty and a
  // newly created combination would start at 1 there.
  EXPECT_EQ(rows("SELECT pset_id, combination_no, created_at_utc FROM batch_combinations WHERE id = '" + id + "'"),
            head);
  // The first column is a comparison, so 1 means the group was changed. The serial is stored
  // without its blanks, and next is accepted as a completion action besides cycle and stop.
  EXPECT_EQ(rows("SELECT group_id = '" + group->at("id").get<std::string>() +
                 "', work_serial, name, completion_action FROM batch_combinations WHERE id = '" + id + "'"),
            "1|W-1||next");
  // The steps were replaced: new ids, the counters back at 0, one schedule per step.
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_steps WHERE combination_id = '" + id + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_step_schedules WHERE combination_id = '" + id + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_steps WHERE id IN ('" + old_steps + "')"), 0);
  // The counts of 2 and 1 set above are gone: saving a recipe restarts its progress, even when the
  // step sent is the same as before.
  EXPECT_EQ(rows("SELECT detected_count, nok_count FROM batch_step_schedules WHERE combination_id = '" + id + "'"),
            "0|0");
  EXPECT_EQ(updated->at("progress").at("completed_steps"), Json(0));

  // Without a combination id the group's lowest-pset combination is updated; a serial and an empty name are stored.
  auto by_group = save_recipe({{"group_id", group->at("id")},
                               {"group_name", " Third "},
                               {"work_serial", "W-9"},
                               {"name", "n"},
                               {"completion_action", "cycle"},
                               {"steps", Json::array({static_step()})}});
  ASSERT_TRUE(by_group) << by_group.error().dump();
  // No combination id was sent, so the id in the answer shows which row the group led to.
  EXPECT_EQ(by_group->at("combination").at("id"), Json(id));
  // A group name that is not empty renames the group as part of the save, after trimming ' Third
  // '.
  EXPECT_EQ(by_group->at("group").at("name"), Json("Third"));
  EXPECT_EQ(rows("SELECT work_serial FROM batch_combinations WHERE id = '" + id + "'"), "W-9");

  // A group without combinations and no combination id: the database's no-row failure.
  auto empty_group = run("save_batch_group", {{"input", {{"work_serial", "E"}, {"name", "Empty"}}}});
  ASSERT_TRUE(empty_group);
  auto none = save_recipe({{"group_id", empty_group->at("id")},
                           {"group_name", ""},
                           {"work_serial", "x"},
                           {"name", "n"},
                           {"completion_action", "cycle"},
                           {"steps", Json::array({static_step()})}});
  ASSERT_FALSE(none);
  // This is the general unavailable answer, not the operator text that an unknown combination id
  // gets, because the group lookup finds no row at all.
  EXPECT_EQ(none.error(), unavailable());
}

// The request to create wins over the combination id that comes with it: a new row is made and the
// named one is left alone.
TEST_F(RecipeSaveTest, CreateWithAnIdGoesToTheDefaultGroupAndLeavesThatCombination) {
  // The whole row is kept as text, so even a changed update time on the seeded combination would
  // be noticed.
  const std::string seeded = rows("SELECT * FROM batch_combinations WHERE id = 'default-batch-combination'");
  auto saved = save_recipe(with(new_recipe(), {{"combination_id", "default-batch-combination"}}));
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_NE(saved->at("combination").at("id"), Json("default-batch-combination"));
  EXPECT_EQ(saved->at("combination").at("group_id"), Json("default-batch-group"));
  EXPECT_EQ(rows("SELECT * FROM batch_combinations WHERE id = 'default-batch-combination'"), seeded);
}

TEST_F(RecipeSaveTest, CategoriesByIdByNameAndKeptWhenNoneIsGiven) {
  auto category = run("save_batch_category", {{"input", {{"name", "Line A"}}}});
  ASSERT_TRUE(category) << category.error().dump();
  const std::string category_id = category->at("id").get<std::string>();
  // Counted after the category was saved, so that the lookup by name below can be shown to add no
  // second one.
  const std::int64_t categories = count("SELECT COUNT(*) FROM batch_categories");

  // By id: the stored name wins over a different category name.
  auto by_id = save_recipe(with(new_recipe(), {{"category_id", " " + category_id + " "}, {"category_name", "Other"}}));
  ASSERT_TRUE(by_id) << by_id.error().dump();
  // The id was sent with blanks around it and is answered without them, which keeps the
  // combination linked to the real category row.
  EXPECT_EQ(by_id->at("combination").at("category_id"), Json(category_id));
  EXPECT_EQ(by_id->at("combination").at("category_name"), Json("Line A"));
  // By an existing name: its id, no new row.
  auto by_name = save_recipe(with(new_recipe(), {{"category_name", " Line A "}}));
  ASSERT_TRUE(by_name) << by_name.error().dump();
  // ' Line A ' is trimmed before the lookup. Compared as sent it would miss the stored name and
  // create a near duplicate.
  EXPECT_EQ(by_name->at("combination").at("category_id"), Json(category_id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_categories"), categories);
  // A new name creates the category and queues it.
  auto fresh = save_recipe(with(new_recipe(), {{"category_name", "Line B"}}));
  ASSERT_TRUE(fresh) << fresh.error().dump();
  // The answer already carries the id of the category created during this save, and both the table
  // and the outbox are then searched by it.
  const std::string fresh_id = fresh->at("combination").at("category_id").get<std::string>();
  EXPECT_EQ(rows("SELECT name FROM batch_categories WHERE id = '" + fresh_id + "'"), "Line B");
  // Exactly one entry is expected, so a category must not be queued a second time within the save
  // that creates it.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'batch_category' AND entity_id = '" + fresh_id + "'"),
      1);
  // An update without a category keeps the stored one.
  auto kept = save_recipe({{"combination_id", fresh->at("combination").at("id")},
                           {"group_name", ""},
                           {"work_serial", ""},
                           {"name", "n"},
                           {"completion_action", "stop"},
                           {"steps", Json::array({static_step()})}});
  ASSERT_TRUE(kept) << kept.error().dump();
  // Neither a category id nor a category name was sent. An update reads that as no change, not as
  // a request to clear the category.
  EXPECT_EQ(kept->at("combination").at("category_name"), Json("Line B"));
}

// The recipe asks for a new category and a group rename but names a combination that does not
// exist, which is found out only once the category has been inserted. The category, its outbox
// entry, the group name and the revision must then all be as before, so the save has to run as one
// transaction.
TEST_F(RecipeSaveTest, AFailureAfterTheCategoryInsertLeavesNothing) {
  exec("UPDATE batch_groups SET name = 'Orig'");
  const std::int64_t revision_before = revision();
  auto saved = save_recipe({{"combination_id", "c-none"},
                            {"group_id", "default-batch-group"},
                            {"group_name", "Renamed"},
                            {"category_name", "Brand new"},
                            {"work_serial", "x"},
                            {"name", "n"},
                            {"completion_action", "stop"},
                            {"steps", Json::array({static_step()})}});
  ASSERT_FALSE(saved);
  // The operator still gets the reason for the refusal; the rollback must not replace it with a
  // general failure.
  EXPECT_EQ(saved.error(), invalid("找不到批次作業組合。"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM batch_categories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(rows("SELECT name FROM batch_groups WHERE id = 'default-batch-group'"), "Orig");
  EXPECT_EQ(revision(), revision_before);
}

TEST_F(RecipeSaveTest, SettingsRevisionMovesPerChangedRowButNotForCounts) {
  auto created = save_recipe(new_recipe(Json::array({static_step(), static_step()})));
  ASSERT_TRUE(created);
  const std::string id = created->at("combination").at("id").get<std::string>();
  // Read after the creation, whose own inserts move the revision, so only the statements below are
  // measured.
  std::int64_t before = revision();
  // Detected, NOK and rehit counts change while work is running. They are not settings, so writing
  // them must leave the revision where it is.
  exec("UPDATE batch_step_schedules SET detected_count = 1, nok_count = 1, rehit_count = 1");
  EXPECT_EQ(revision(), before);
  // An update with a group rename: group 1 + combination 1 + 2 schedules and 2 steps deleted + 2 steps and 2
  // schedules inserted.
  auto updated = save_recipe(with(new_recipe(Json::array({static_step(), static_step()})),
                                  {{"create_new_combination", false}, {"combination_id", id}, {"group_name", "G"}}));
  ASSERT_TRUE(updated) << updated.error().dump();
  // Replacing one step costs four moves: its old step and schedule deleted, the new ones inserted.
  // Two steps make 8, the group and the combination add 2. Another step in both recipes would
  // raise the figure by 4, and an update that writes one more settings row would also change it.
  EXPECT_EQ(revision(), before + 10);
}

// These inputs fail while the arguments are read, before the recipe checks. The answer is
// therefore a plain English string with a fixed prefix, not one of the operator texts of the
// checks above.
TEST_F(RecipeSaveTest, UnreadableInputsAreArgumentErrors) {
  const std::string prefix = "invalid args `input` for command `save_batch_operation_recipe`: ";
  struct Case {
    const char* what;
    Json input;
    std::string error;
  };
  const Json step = static_step();
  // A key and its older name are one field, so sending both is a duplicate even when the values
  // agree, as with 2 and 2. Whole numbers must be JSON integers: 2.0 and 1e0 are refused although
  // they have no fraction. The pulse threshold is checked for its type even though a save stores
  // NULL for it. A null completion action or step list is reported as a missing field.
  const std::vector<Case> cases{
      {"key and its older name",
       new_recipe(Json::array({with(step, {{"torque_multiplier_ratio", 2}, {"double_force_ratio", 2}})})),
       "duplicate field `torque_multiplier_ratio`"},
      {"enabled twice",
       new_recipe(Json::array({with(step, {{"double_force_enabled", true}, {"torque_multiplier_enabled", false}})})),
       "duplicate field `torque_multiplier_enabled`"},
      {"count with a decimal point", new_recipe(Json::array({with(step, {{"expected_count", 2.0}})})),
       "invalid type: floating point `2.0`, expected i64"},
      {"stage with an exponent", new_recipe(Json::array({with(step, {{"torque_multiplier_stage", 1e0}})})),
       "invalid type: floating point `1.0`, expected i64"},
      {"pulse threshold as a number", new_recipe(Json::array({with(step, {{"pulse_threshold", 2.5}})})),
       "invalid type: floating point `2.5`, expected i64"},
      {"no completion action", with(new_recipe(), {{"completion_action", nullptr}}),
       "missing field `completion_action`"},
      {"no steps key", with(new_recipe(), {{"steps", nullptr}}), "missing field `steps`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_recipe(c.input);
    ASSERT_FALSE(saved);
    // The whole string is compared, including the field or value quoted in it. The case written as
    // 1e0 is reported as 1.0, because the notation is lost once it is a number.
    EXPECT_EQ(saved.error(), Json(prefix + c.error));
  }
  // The older name alone is read like the current key.
  auto saved = save_recipe(new_recipe(Json::array({with(step, {{"double_force_ratio", 2.5}})})));
  ASSERT_TRUE(saved) << saved.error().dump();
  // This is the counterpart to the duplicate cases: the older key is refused only when the current
  // one is sent as well, and the answer uses the current name.
  EXPECT_EQ(saved->at("steps").at(0).at("torque_multiplier_ratio"), Json(2.5));
}

}  // namespace
}  // namespace kestrane::batch::testing
