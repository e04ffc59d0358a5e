// Loading batch recipes and listing combinations through the dispatcher, against golden answers: set-up and
// not-set-up combinations (first-setup values from the sensor's capacity), steps without a schedule, a combination
// without a group row, strict row reads, the refused capability, and the batch branch of the work runtime read.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace kestrane::batch::testing {
namespace {

// Reads a stored answer and strips its trailing line breaks, because dump() ends without one. A
// file that cannot be opened gives an empty string, which fails here under the file's name. That
// failure does not stop the caller, so the comparison that follows fails too.
std::string golden(const std::string& name) {
  std::ifstream file(std::string(KESTRANE_FIXTURE_DIR) + "/batch/" + name);
  std::stringstream text;
  text << file.rdbuf();
  std::string content = text.str();
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
  EXPECT_FALSE(content.empty()) << name;
  return content;
}

// Replaces the seeded combinations with three of its own: orphan points at a group that does not
// exist, fresh is not set up, and ready is set up with the flag value 2, so a reader must not test
// for exactly 1. Group g1 holds the last two.
class RecipeLoadTest : public BatchFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the statements below need its database and clear
    // what it seeded.
    BatchFixture::SetUp();
    // Schedules go before the steps and combinations they refer to. Groups stay in place, so g1
    // joins those already there.
    exec("DELETE FROM batch_step_schedules; DELETE FROM batch_steps; DELETE FROM batch_combinations;");
    exec(
        "INSERT INTO batch_groups (id, work_serial, group_no, name, created_at_utc, updated_at_utc) VALUES "
        "('g1', 'G-1', 2, 'Line 1', 't', 't')");
    // pset 1: no group row; pset 2: not set up; pset 3: set up.
    exec(
        "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, name, category_id, category_name, "
        "completion_action, created_at_utc, updated_at_utc, setup_completed, pset_id) VALUES "
        "('orphan', 'g-gone', 'O', 1, 'Orphan', NULL, NULL, 'stop', 't', 't', 1, 1), "
        "('fresh', 'g1', 'F', 1, 'Fresh', NULL, NULL, 'cycle', 't', 't', 0, 2), "
        "('ready', 'g1', 'R', 2, 'Ready', 'cat-1', 'Cat', 'stop', 't', 't', 2, 3)");
    // Each step of fresh brings another condition: f1 an enabled multiplier, f2 the unit kgf-m
    // with a time condition, f3 the unit 'abc', f4 the sensor id 'gone'. In ready, r1 uses sensor
    // s1 while r2 and r3 share s2.
    exec(
        "INSERT INTO batch_steps (id, combination_id, step_number, category, start_torque, target_torque, "
        "target_angle, torque_unit, sensor_id, torque_condition, torque_precision, angle_condition, angle_precision, "
        "time_condition, time_precision, pulse_threshold, control_mode, tool_type, double_force_enabled, "
        "double_force_ratio, double_force_stage, created_at_utc, updated_at_utc) VALUES "
        "('f1', 'fresh', 1, 'torque_angle', 3, 30, 45, 'Nm', 's1', 'plus_minus', 5, '>', 2, NULL, NULL, 20, 'Angle', "
        "NULL, 1, 2.0, 2, 't', 't'), "
        "('f2', 'fresh', 2, 'dynamic_torque', NULL, 30, NULL, 'kgf-m', 's1', 'plus_minus', 5, NULL, NULL, "
        "'GreaterThan', "
        "3, 20, NULL, 'Hydraulic', 0, 1.0, NULL, 't', 't'), "
        "('f3', 'fresh', 3, 'torque_test', 4, 33, 90, 'abc', 's1', 'greater_than', 5, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, 0, 1.0, NULL, 't', 't'), "
        "('f4', 'fresh', 4, 'static_torque', NULL, 25, NULL, 'Nm', 'gone', 'plus_minus', 5, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, 0, 1.0, NULL, 't', 't'), "
        "('r1', 'ready', 1, 'static_torque', NULL, 50, NULL, 'Nm', 's1', 'plus_minus', 5, NULL, NULL, 'Off', NULL, 20, "
        "NULL, NULL, 1, 2.0, 2, 't', 't'), "
        "('r2', 'ready', 2, 'torque_angle', 5, 40, 90, 'Nm', 's2', 'greater_than', 5, '>', 2.5, NULL, NULL, NULL, "
        "'Angle', NULL, 0, 1.0, NULL, 't', 't'), "
        "('r3', 'ready', 3, 'dynamic_torque', NULL, 20, NULL, 'Nm', 's2', 'plus_minus', 5, NULL, NULL, 'Off', 3, "
        "NULL, NULL, 'Hydraulic', 0, 1.0, NULL, 't', 't')");
    // r2 has no schedule; r1 is complete.
    exec(
        "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, detected_count, nok_count, "
        "rehit_count, created_at_utc, updated_at_utc) VALUES "
        "('sf1', 'fresh', 'f1', 2, 1, 0, 0, 't', 't'), ('sr1', 'ready', 'r1', 2, 2, 1, 0, 't', 't'), "
        "('sr3', 'ready', 'r3', 4, 1, 3, 0, 't', 't')");
  }
};

TEST_F(RecipeLoadTest, GoldenAnswers) {
  // No id is sent, and the expected answer is the combination that is not set up, although orphan
  // has the lower pset id 1.
  auto fresh = run("load_batch_operation_recipe");
  ASSERT_TRUE(fresh) << fresh.error().dump();
  EXPECT_EQ(fresh->dump(), golden("recipe_not_set_up.json"));
  auto ready = run("load_batch_operation_recipe_by_id", {{"combinationId", "ready"}});
  ASSERT_TRUE(ready) << ready.error().dump();
  EXPECT_EQ(ready->dump(), golden("recipe_set_up.json"));
  auto listed = run("list_batch_operation_combinations");
  ASSERT_TRUE(listed) << listed.error().dump();
  EXPECT_EQ(listed->dump(), golden("combinations.json"));
  // Loads write nothing.
  EXPECT_EQ(rows("SELECT target_torque, torque_precision, double_force_enabled FROM batch_steps WHERE id = 'f1'"),
            "30.0|5.0|1");
}

// A load compares the id exactly as sent, without trimming or case folding, whereas a save trims
// the combination id it gets.
TEST_F(RecipeLoadTest, MissingCombinationsAndIdsUsedAsGiven) {
  // orphan exists but has no group row; the other four ids match no row. The empty id must fail
  // too, instead of acting like a load without an id.
  for (const char* id : {"orphan", "", "ready ", " ready", "READY"}) {
    SCOPED_TRACE(id);
    auto loaded = run("load_batch_operation_recipe_by_id", {{"combinationId", id}});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), unavailable());
  }
  // With no combination left the load answers unavailable, while the list answers an empty array.
  exec("DELETE FROM batch_combinations");
  for (const char* command : {"load_batch_operation_recipe"}) {
    auto loaded = run(command);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), unavailable());
  }
  auto listed = run("list_batch_operation_combinations");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dump(), "[]");
}

// A recipe without steps still loads. Its progress is compared as one text, so the key order, the
// zero counts and the null active step are all fixed.
TEST_F(RecipeLoadTest, ACombinationWithoutStepsAndAMissingArgument) {
  exec("DELETE FROM batch_steps WHERE combination_id = 'ready'");
  auto loaded = run("load_batch_operation_recipe_by_id", {{"combinationId", "ready"}});
  ASSERT_TRUE(loaded) << loaded.error().dump();
  EXPECT_EQ(loaded->at("steps").dump(), "[]");
  EXPECT_EQ(loaded->at("progress").dump(),
            R"({"total_steps":0,"completed_steps":0,"active_step":null,"late_capture":false,"qc_status":null})");
  // A missing argument is answered with a plain string, unlike the forbidden answer, which is an
  // object with a code.
  auto refused = run("load_batch_operation_recipe_by_id");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_string()) << refused.error().dump();
}

TEST_F(RecipeLoadTest, ProgressFollowsTheCountsAndALoadResetsNothing) {
  // Loads ready anew on each call and reduces the answer to one line of text. A failed load is
  // reported with EXPECT and gives an empty string, because ASSERT cannot be used in a function
  // that returns a value.
  const auto progress = [&] {
    auto loaded = run("load_batch_operation_recipe_by_id", {{"combinationId", "ready"}});
    EXPECT_TRUE(loaded) << loaded.error().dump();
    if (!loaded) return std::string();
    const Json& p = loaded->at("progress");
    return std::to_string(loaded->at("steps").size()) + " steps, " + p.at("completed_steps").dump() + "/" +
           p.at("total_steps").dump() + " active " +
           (p.at("active_step").is_null() ? std::string("none") : p.at("active_step").at("id").get<std::string>());
  };
  // r2 without a schedule counts as expected 1, detected 0.
  EXPECT_EQ(progress(), "3 steps, 1/3 active r2");
  // An expected count of 0 is complete at once; every step complete leaves no active step, whatever the action.
  exec(
      "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, detected_count, "
      "created_at_utc, updated_at_utc) VALUES ('sr2', 'ready', 'r2', 0, 0, 't', 't')");
  // r1 has 2 of 2 and r2 now 0 of 0, so two steps are complete; r3 with 1 of 4 is the first one
  // still open.
  EXPECT_EQ(progress(), "3 steps, 2/3 active r3");
  exec("UPDATE batch_step_schedules SET detected_count = 4 WHERE id = 'sr3'");
  EXPECT_EQ(progress(), "3 steps, 3/3 active none");
  // The repeated call must give the same answer: loading a finished recipe does not start it
  // again, even on the load after the one that found it finished.
  EXPECT_EQ(progress(), "3 steps, 3/3 active none");
  // In id order these are sr1, sr2 and sr3, still at the counts that the inserts and the update
  // gave them.
  EXPECT_EQ(rows("SELECT detected_count FROM batch_step_schedules WHERE combination_id = 'ready' ORDER BY id"),
            "2\n0\n4");
  // A second schedule of one step lists the step twice and counts it twice.
  exec(
      "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, detected_count, "
      "created_at_utc, updated_at_utc) VALUES ('sr3b', 'ready', 'r3', 5, 0, 't', 't')");
  // The two schedules of r3 are judged apart: sr3 with 4 of 4 is complete, sr3b with 0 of 5 keeps
  // r3 active.
  EXPECT_EQ(progress(), "4 steps, 3/4 active r3");
}

TEST_F(RecipeLoadTest, ABadStoredValueFailsTheLoad) {
  struct Case {
    const char* what;
    std::string sql;
  };
  // The cases spoil the combination, group, step and schedule rows that ready is built from.
  // SQLite stores a value that does not fit the column's type as it is, so the reader has to
  // notice it. One bad step fails the whole recipe.
  const std::vector<Case> cases{
      {"setup flag as text", "UPDATE batch_combinations SET setup_completed = 'yes' WHERE id = 'ready'"},
      {"group number as real", "UPDATE batch_groups SET group_no = 2.5 WHERE id = 'g1'"},
      {"step target as text", "UPDATE batch_steps SET target_torque = 'x' WHERE id = 'r3'"},
      {"step category as blob", "UPDATE batch_steps SET category = X'41' WHERE id = 'r2'"},
      {"multiplier stage as real", "UPDATE batch_steps SET double_force_stage = 2.5 WHERE id = 'r1'"},
      {"count as text", "UPDATE batch_step_schedules SET detected_count = 'one' WHERE id = 'sr3'"},
      {"category name as blob", "UPDATE batch_combinations SET category_name = X'41' WHERE id = 'ready'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The savepoint confines each bad value to its own case, and it is undone before the
    // assertions so that a failing ASSERT cannot skip the clean-up. ROLLBACK TO leaves the
    // savepoint on the stack, which is why RELEASE has to follow.
    exec("SAVEPOINT corrupt");
    exec(c.sql);
    auto loaded = run("load_batch_operation_recipe_by_id", {{"combinationId", "ready"}});
    exec("ROLLBACK TO corrupt");
    exec("RELEASE corrupt");
    ASSERT_FALSE(loaded) << loaded->dump();
    EXPECT_EQ(loaded.error(), unavailable());
  }
  // A pulse threshold of another storage class is never read.
  exec("UPDATE batch_steps SET pulse_threshold = 'x' WHERE id = 'r1'");
  EXPECT_TRUE(run("load_batch_operation_recipe_by_id", {{"combinationId", "ready"}}));
}

TEST_F(RecipeLoadTest, AWithdrawnCapabilityIsForbiddenBeforeAnyRead) {
  const std::string token =
      sign_in_new_user(token_, "viewer", "[C]", {{"view_work_settings", false}, {"edit_live_targets", false}});
  // The arguments are filled in for each command, so a refusal cannot be mistaken for an argument
  // error.
  const std::vector<std::pair<const char*, Json>> calls{
      {"load_batch_operation_recipe", Json::object()},
      {"load_batch_operation_recipe_by_id", {{"combinationId", "ready"}}},
      {"list_batch_operation_combinations", Json::object()},
      {"list_batch_groups", Json::object()},
      {"list_batch_categories", Json::object()},
      {"save_batch_group", {{"input", {{"work_serial", "A"}, {"name", "n"}}}}},
      {"save_batch_category", {{"input", {{"name", "n"}}}}},
      {"save_batch_operation_recipe", {{"input", new_recipe()}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    // The list is const, so the arguments are copied before the new user's token is added.
    Json with_token = args;
    with_token["sessionToken"] = token;
    auto answer = call(command, with_token);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().at("code"), "forbidden");
  }
}

TEST_F(RecipeLoadTest, WorkRuntimeReadsOnlySetUpCombinations) {
  // Leaving out the combination sends null, which makes the recipe read take the first combination
  // that is set up.
  const auto read = [&](const char* kind, Json combination = nullptr) {
    return run("read_work_runtime", {{"mode", "batch_job"}, {"read", kind}, {"combinationId", combination}});
  };
  // The id of fresh neither narrows the list nor adds fresh to it.
  auto choices = read("batch_choices", "fresh");
  ASSERT_TRUE(choices) << choices.error().dump();
  // The orphan (pset 1) is set up and listed with an empty group name; fresh is not set up.
  EXPECT_EQ(choices->dump(), R"([{"group_name":"","id":"orphan","name":"Orphan","pset_id":1,"work_serial":"O"},)"
                             R"({"group_name":"Line 1","id":"ready","name":"Ready","pset_id":3,"work_serial":"R"}])");
  // The first set-up combination is the orphan, whose recipe cannot be built without its group.
  auto first = read("recipe");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), unavailable());

  auto recipe = read("recipe", "ready");
  ASSERT_TRUE(recipe) << recipe.error().dump();
  EXPECT_EQ(recipe->dump(), golden("work_runtime_recipe.json"));
  // A combination that is not set up and an unknown id both answer null without an error. The
  // orphan above is different: it counts as set up, but its recipe fails to build.
  EXPECT_EQ(read("recipe", "fresh")->dump(), "null");
  EXPECT_EQ(read("sensors", "fresh")->dump(), "null");
  EXPECT_EQ(read("torque_factor", "nope")->dump(), "null");

  auto sensors = read("sensors", "ready");
  ASSERT_TRUE(sensors) << sensors.error().dump();
  std::string ids;
  // s2 serves both r2 and r3 but may appear only once.
  for (const Json& sensor : *sensors) ids += sensor.at("id").get<std::string>() + ",";
  EXPECT_EQ(ids, "s1,s2,");
  // The factor stays 1.0 although r1 stores a multiplier ratio of 2.0.
  EXPECT_EQ(read("torque_factor", "ready")->dump(), "1.0");

  // Once the orphan no longer counts as set up, the read without an id moves on to ready.
  exec("UPDATE batch_combinations SET setup_completed = 0 WHERE id = 'orphan'");
  auto only = read("recipe");
  ASSERT_TRUE(only) << only.error().dump();
  EXPECT_EQ(only->at("combination").at("id"), Json("ready"));
  exec("UPDATE batch_combinations SET setup_completed = 0");
  EXPECT_EQ(read("batch_choices")->dump(), "[]");
  EXPECT_EQ(read("recipe")->dump(), "null");
}

}  // namespace
}  // namespace kestrane::batch::testing
