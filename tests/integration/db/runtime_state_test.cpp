// The controller runtime state on a migrated database file: each failure kind with the text a controller shows, the
// combination lookups and the activation that give them, the active progress that is none (no failure) while no
// combination is active; the selection of a combination, which changes nothing unless it succeeds as a whole; the
// tool lock's store; and the restore into the controller state at start-up.

#include "plc/runtime_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../batch/batch_rows.h"
#include "base/named_lock.h"
#include "db_test_support.h"
#include "plc/controller_state.h"
#include "support/poison_lock.h"

namespace kestrane::plc {
namespace {

using batch::testing::combination_sql;
using batch::testing::step_sql;
using batch::testing::StepRow;
using enum ControllerErrorKind;

// A row gives the error as kind, number and value, and fills in just what its text uses; the rest
// stays 0 or empty. The texts and codes are literals, so a change to what a controller shows or
// receives has to be made here as well.
TEST(ControllerErrors, EveryKindWithItsTextAndTheCodeALineControllerReceives) {
  struct Row {
    ControllerError error;
    std::string text;
    std::uint16_t code;
  };
  // Pset numbers are padded to at least three digits and not cut: 7 shows as 007, 12 as 012, 1234
  // as it is. ColumnOutOfRange uses both parts, the column name from the value and 70000 from the
  // number. The braces in "database is locked {}" must come out unchanged, so a database message
  // may not be handled as a format string.
  const Row rows[] = {
      {{PsetNotFound, 7, {}}, "Pset 007 不存在", 2},
      {{PsetNotSetUp, 12, {}}, "Pset 012 尚未完成設定", 3},
      {{PsetWithoutSteps, 1234, {}}, "Pset 1234 沒有有效步驟", 3},
      {{NoActivePset, 0, {}}, "目前沒有作用中的 Pset", 2},
      {{ControllerBusy, 0, {}}, "控制器忙碌", 16},
      {{NoRfReceiver, 0, {}}, "找不到可用的 RF 接收器", 27},
      {{UnknownBatchId, 0, {}}, "批次 ID 不存在", 79},
      {{MissingRuntimeRow, 0, {}}, "缺少 controller_runtime_state 單例資料", 79},
      {{Database, 0, "no such table: batch_steps"}, "SQLite: no such table: batch_steps", 79},
      {{ColumnOutOfRange, 70000, "pset_id"}, "SQLite: pset_id 70000 is out of range", 79},
      {{RuntimeRowNotFound, 0, {}}, "SQLite: Query returned no rows", 79},
      {{BatchSizeOutOfRange, 4294967296, {}}, "批次數量超出 u32 範圍：4294967296", 79},
      {{BatchSizeDatabase, 0, "database is locked {}"}, "database is locked {}", 79},
  };
  // The table must have as many rows as kControllerErrorKindCount, so raising that count without
  // adding a row stops the build. Just the number is compared: a kind listed twice in place of
  // another would still compile.
  static_assert(std::size(rows) == kControllerErrorKindCount);
  for (const Row& row : rows) {
    EXPECT_EQ(controller_error_text(row.error), row.text);
    // The code is looked up from the kind alone; neither the number nor the value can change it.
    EXPECT_EQ(controller_error_code(row.error.kind), row.code) << row.text;
  }
}

class RuntimeStateFailures : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper and not from the test that called it: a failed statement
  // is reported with its SQL, and the test then goes on with its next line.
  void exec(const std::string& sql) {
    auto done = connection_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // The ids are fixed as "combo" and "step-1", and the tests' later UPDATE and DELETE statements
  // name "combo" directly. Without `with_step` the combination has no step row at all.
  void add_combination(int pset_id, int setup_completed, bool with_step) {
    exec(combination_sql("combo", pset_id, "B-1", "stop", "Recipe A", setup_completed));
    if (with_step) {
      StepRow step;
      step.id = "step-1";
      step.combination_id = "combo";
      step.sensor_id = std::nullopt;
      exec(step_sql(step));
    }
  }

  // connection_ opens the file dir_ names, so dir_ has to be declared first. Destruction runs in
  // reverse, which ends the connection before its directory object.
  db::testing::TempDir dir_;
  db::Connection connection_ = db::testing::migrated(dir_.file());
};

// Two layers are told apart here: the outer result says whether the read worked, the inner
// optional whether a combination is active. Callers have to test both, since a successful read may
// hold no progress.
TEST_F(RuntimeStateFailures, NoActiveCombinationIsNoProgressNotAFailure) {
  exec("UPDATE controller_runtime_state SET active_batch_combination_id = NULL WHERE id = 1");
  auto progress = read_active_batch_progress(connection_);
  ASSERT_TRUE(progress.has_value()) << controller_error_text(progress.error());
  EXPECT_FALSE(progress->has_value());
  auto restored = restore_controller_runtime_state(connection_);
  ASSERT_TRUE(restored.has_value()) << controller_error_text(restored.error());
  EXPECT_FALSE(restored->progress.has_value());

  // Looked up on its own, the missing active combination is a failure of its kind.
  auto current = find_batch_combination(connection_, CurrentBatch{});
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error(), (ControllerError{NoActivePset, 0, {}}));
}

// The activation is tried on one file as it changes, so the order of the steps matters: an unknown
// id, then a combination not set up, then one set up but without steps.
TEST_F(RuntimeStateFailures, LookupsAndTheActivationRefuseWithTheirTexts) {
  auto by_pset = find_batch_combination(connection_, BatchByPset{7});
  ASSERT_FALSE(by_pset.has_value());
  EXPECT_EQ(controller_error_text(by_pset.error()), "Pset 007 不存在");

  // Each refusal of the activation: the kind with its values, and the text the controller's table gives it.
  const auto refused = [this](std::string_view id, const ControllerError& kind, std::string_view text) {
    auto activated = make_batch_combination_active(connection_, id);
    ASSERT_FALSE(activated.has_value()) << id;
    EXPECT_EQ(activated.error(), kind) << text;
    EXPECT_EQ(controller_error_text(activated.error()), text);
  };
  refused("no-such", {UnknownBatchId, 0, {}}, "批次 ID 不存在");

  // The step is there from the start, so the missing setup is the one thing that can cause this
  // refusal. The 12 in the error comes from the stored combination, as the call passes just its
  // id.
  add_combination(12, /*setup_completed=*/0, /*with_step=*/true);
  refused("combo", {PsetNotSetUp, 12, {}}, "Pset 012 尚未完成設定");
  // Setup is completed before the schedules are deleted; otherwise the activation would still
  // answer PsetNotSetUp and the missing steps would go untested.
  exec("UPDATE batch_combinations SET setup_completed = 1 WHERE id = 'combo'");
  exec("DELETE FROM batch_step_schedules WHERE combination_id = 'combo'");
  refused("combo", {PsetWithoutSteps, 12, {}}, "Pset 012 沒有有效步驟");
}

TEST_F(RuntimeStateFailures, AnActiveCombinationWithoutRunnableStepsAndADatabaseFailure) {
  add_combination(12, /*setup_completed=*/1, /*with_step=*/true);
  auto activated = make_batch_combination_active(connection_, "combo");
  ASSERT_TRUE(activated.has_value()) << controller_error_text(activated.error());
  // Present, and with the combination's parameter set.
  EXPECT_EQ(activated->progress.transform([](const ActiveBatchProgress& p) { return p.pset_id; }),
            std::optional<std::uint16_t>(12));

  // The runtime row still names "combo" as active, so this is not the "none active" case: the read
  // finds a combination with nothing to run and must fail with its Pset number instead of
  // returning an empty optional.
  exec("DELETE FROM batch_step_schedules WHERE combination_id = 'combo'");
  auto progress = read_active_batch_progress(connection_);
  ASSERT_FALSE(progress.has_value());
  EXPECT_EQ(progress.error(), (ControllerError{PsetWithoutSteps, 12, {}}));

  // With the table gone the statement itself fails, which is a different path from finding no
  // rows.
  exec("DROP TABLE batch_step_schedules");
  auto broken = query_batch_size(connection_, "combo");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, BatchSizeDatabase);
  // BatchSizeDatabase shows the database's message bare. The restore below meets the same missing
  // table through another kind, whose text starts with "SQLite: ".
  EXPECT_EQ(controller_error_text(broken.error()), broken.error().value);
  EXPECT_NE(broken.error().value.find("no such table"), std::string::npos) << broken.error().value;
  auto restored = restore_controller_runtime_state(connection_);
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(controller_error_text(restored.error()).starts_with("SQLite: ")) << restored.error().value;
}

// A recipe file for the selection: "combo-a" (Pset 5) is the active combination, and a case adds "combo" as it
// needs it; `count_everything` makes every schedule count something, so that a reset shows.
struct RecipeFile {
  // The starting point is "combo-a #7" with the one step a1, which expects 4. Members are built
  // before this body runs, so the connection is already open on a migrated file.
  RecipeFile() {
    exec(combination_sql("combo-a", 5, "B-5", "stop", "Recipe 5"));
    add_step("combo-a", "a1", 1, 4);
    exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'combo-a', data_sequence = 7 WHERE id = 1");
  }
  void exec(const std::string& sql) {
    auto done = connection.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // An `expected` of nullopt stands for a step without an expected count, which is not the same as
  // 0; the refusal cases use both.
  void add_step(const std::string& combination, const std::string& id, int number, std::optional<int> expected,
                const std::string& category = "static_torque") {
    StepRow step;
    step.id = id;
    step.combination_id = combination;
    step.step_number = number;
    step.category = category;
    step.sensor_id = std::nullopt;
    step.expected_count = expected;
    exec(step_sql(step));
  }
  // There is no WHERE, so the steps of both combinations are marked 2/1/1. It has to run after the
  // last add_step, because a step added later would not carry the marks and its reset could not be
  // seen.
  void count_everything() {
    exec("UPDATE batch_step_schedules SET detected_count = 2, nok_count = 1, rehit_count = 1");
  }
  // The active combination, the change counter and every schedule's counts.
  std::string stored() {
    // Reads for example "combo-a #7 | a1=2/1/1", with "-" for no active combination and "no row"
    // when the singleton is missing. The inner ORDER BY sets the order in which the steps are
    // joined. In SQLite a NULL operand makes the whole concatenation NULL, so the step part relies
    // on a1, which the constructor adds.
    return db::testing::text_of(
        connection,
        "SELECT COALESCE((SELECT COALESCE(active_batch_combination_id, '-') || ' #' || data_sequence "
        "FROM controller_runtime_state WHERE id = 1), 'no row') || ' | ' || "
        "(SELECT group_concat(step_id || '=' || detected_count || '/' || nok_count || '/' || rehit_count, ' ') "
        "FROM (SELECT * FROM batch_step_schedules WHERE combination_id IN ('combo-a', 'combo') ORDER BY step_id))");
  }

  db::testing::TempDir dir;
  db::Connection connection = db::testing::migrated(dir.file());
};

TEST(BatchSelection, ARefusedSelectionChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(RecipeFile&)> arrange;
    BatchSelector selector;
    ControllerError error;
    std::string text;
  };
  const Case cases[] = {
      {"no combination has the pset", [](RecipeFile&) {}, BatchByPset{7}, {PsetNotFound, 7, {}}, "Pset 007 不存在"},
      {"not set up",
       [](RecipeFile& t) {
         // This combination has a runnable step, so setup_completed = 0 is the sole reason left
         // for the refusal.
         t.exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12", /*setup_completed=*/0));
         t.add_step("combo", "s1", 1, 3);
       },
       BatchByPset{12},
       {PsetNotSetUp, 12, {}},
       "Pset 012 尚未完成設定"},
      {"no runnable step: counts of 0, step 0, another category, no schedule",
       [](RecipeFile& t) {
         // Each of the four steps misses one condition and meets the others: s1 expects 0, s2 has
         // step number 0, s3 is of another category, s4 has no expected count. Dropping one of
         // these conditions from the selection would make that step runnable and fail the case.
         t.exec(combination_sql("combo", 3, "B-3", "stop", "Recipe 3"));
         t.add_step("combo", "s1", 1, 0);
         t.add_step("combo", "s2", 0, 5);
         t.add_step("combo", "s3", 2, 5, "marking");
         t.add_step("combo", "s4", 3, std::nullopt);
       },
       BatchByPset{3},
       {PsetWithoutSteps, 3, {}},
       "Pset 003 沒有有效步驟"},
      {"a reset while no combination is active",
       [](RecipeFile& t) {
         t.exec("UPDATE controller_runtime_state SET active_batch_combination_id = NULL WHERE id = 1");
       },
       CurrentBatch{},
       {NoActivePset, 0, {}},
       "目前沒有作用中的 Pset"},
      {"the singleton row is missing: the counters' reset is undone",
       [](RecipeFile& t) {
         t.exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12"));
         t.add_step("combo", "s1", 1, 3);
         // Finding the combination by its Pset does not need the runtime row, so the selection
         // gets as far as resetting the counters before it fails. The counts must still read 2/1/1
         // afterwards, which takes a rollback.
         t.exec("DELETE FROM controller_runtime_state");
       },
       BatchByPset{12},
       {MissingRuntimeRow, 0, {}},
       "缺少 controller_runtime_state 單例資料"},
      {"expected counts summing beyond 32 bits: neither the reset nor the activation stays",
       [](RecipeFile& t) {
         t.exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12"));
         t.add_step("combo", "s1", 1, 1);
         // Written by SQL because the value does not fit the int that add_step takes. With s2
         // expecting 1 the sum is 4294967295 + 1 = 4294967296, one more than 32 bits hold, and the
         // error has to carry that sum unwrapped.
         t.exec("UPDATE batch_step_schedules SET expected_count = 4294967295 WHERE step_id = 's1'");
         t.add_step("combo", "s2", 2, 1);
       },
       BatchByPset{12},
       {BatchSizeOutOfRange, 4294967296, {}},
       "批次數量超出 u32 範圍：4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so nothing arranged for one can reach the next.
    RecipeFile file;
    c.arrange(file);
    file.count_everything();
    // Taken after the arranging and the counting, so the comparison below sees just what the
    // selection did.
    const std::string before = file.stored();
    auto selected = set_active_batch_combination(file.connection, c.selector);
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(), c.error);
    EXPECT_EQ(controller_error_text(selected.error()), c.text);
    EXPECT_EQ(file.stored(), before);
    // An equal text alone could come from inside a transaction still open on this connection; this
    // makes sure the refusal has ended it.
    EXPECT_FALSE(file.connection.in_transaction());
  }
}

// A selection returns the progress and the batch size, moves the change counter on by one and
// clears the counts of the selected combination alone; the other combination keeps its 2/1/1.
TEST(BatchSelection, ASelectionResetsTheCountersAndAnswersTheFreshBatch) {
  struct Case {
    const char* name;
    BatchSelector selector;
    std::int64_t sequence_before;
    std::string stored_after;
    BatchSelection selection;
  };
  // "combo" (Pset 12): step 1 counts nothing, so the first runnable step is 2; the step that is no runnable step
  // has its counts reset too.
  const Case cases[] = {
      {"by pset",
       BatchByPset{12},
       7,
       "combo #8 | a1=2/1/1 s1=0/0/0 s2=0/0/0 s3=0/0/0",
       {{"combo", "Recipe 12", 0, 0, 0, 12, 2}, 11}},
      {"by pset, the change counter wrapping",
       BatchByPset{12},
       4294967295,
       "combo #1 | a1=2/1/1 s1=0/0/0 s2=0/0/0 s3=0/0/0",
       {{"combo", "Recipe 12", 0, 0, 0, 12, 2}, 11}},
      {"the current one again",
       CurrentBatch{},
       4294967294,
       "combo-a #4294967295 | a1=0/0/0 s1=2/1/1 s2=2/1/1 s3=2/1/1",
       {{"combo-a", "Recipe 5", 0, 0, 0, 5, 1}, 4}},
  };
  // The change counter goes from 7 to 8 and from 4294967294 to 4294967295, the largest 32-bit
  // value. From there it wraps to 1 and not to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecipeFile file;
    file.exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12"));
    // s1 expects 0 and adds nothing to the batch size, which is 0 + 5 + 6 = 11 for "combo". For
    // "combo-a" it is the 4 of its single step.
    file.add_step("combo", "s1", 1, 0);
    file.add_step("combo", "s2", 2, 5);
    file.add_step("combo", "s3", 3, 6);
    file.count_everything();
    // Replaces the 7 set by the constructor, so it has to come after the file is built and before
    // the selection.
    file.exec("UPDATE controller_runtime_state SET data_sequence = " + std::to_string(c.sequence_before));

    auto selected = set_active_batch_combination(file.connection, c.selector);
    ASSERT_TRUE(selected.has_value()) << controller_error_text(selected.error());
    EXPECT_EQ(*selected, c.selection);
    EXPECT_EQ(file.stored(), c.stored_after);
    EXPECT_FALSE(file.connection.in_transaction());
    // What the queries read afterwards is what the selection answered.
    auto progress = read_active_batch_progress(file.connection);
    ASSERT_TRUE(progress.has_value()) << controller_error_text(progress.error());
    // The answer is built during the selection and the progress is read back separately; comparing
    // them shows that what was returned is also what was stored.
    EXPECT_EQ(*progress, std::optional<ActiveBatchProgress>(c.selection.progress));
  }
}

// The tool lock's store, with the database behind its lock as the program keeps it.
class ToolLockTest : public ::testing::Test {
 protected:
  // Takes the database lock for the length of the call, so a test must have let go of its own
  // guard first. If the lock fails, the lock's error text is returned in place of the row.
  std::string stored() {
    auto connection = database_.lock();
    if (!connection) return connection.error();
    return db::testing::text_of(**connection,
                                "SELECT COALESCE((SELECT tool_locked || ' #' || data_sequence FROM "
                                "controller_runtime_state WHERE id = 1), 'no row')");
  }
  // A lock that cannot be taken also gives {false, 0}, the same pair as a controller in which
  // nothing has been stored yet.
  std::pair<bool, std::uint32_t> in_state() {
    auto state = controller_.plc_state.lock();
    if (!state) return {false, 0};
    return {(*state)->tool_locked, (*state)->data_sequence};
  }

  db::testing::TempDir dir_;
  // Built from dir_, so it has to stay below it in the class.
  base::NamedLock<db::Connection> database_{"SQLite connection", base::LockClass::SqliteConnection,
                                            db::testing::migrated(dir_.file())};
  ControllerState controller_{1};
};

// The two counters run apart: the row's goes from 1 to 2 at the first store and on at each one
// after it, the controller's starts at 0 and moves just when the flag differs from the one held.
TEST_F(ToolLockTest, TheRowAdvancesAtEveryStoreAndTheControllerOnlyOnAChange) {
  struct Step {
    bool locked;
    std::string row;
    std::pair<bool, std::uint32_t> state;
  };
  const Step steps[] = {
      {true, "1 #2", {true, 1}},
      {true, "1 #3", {true, 1}},
      {false, "0 #4", {false, 2}},
      {false, "0 #5", {false, 2}},
  };
  // The steps share one fixture, and each expects the counters the step before it left. Storing
  // true, true, false, false takes the row through 2, 3, 4, 5 and the controller through 1, 1, 2,
  // 2.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.row);
    auto stored_lock = store_controller_tool_lock(database_, controller_, step.locked);
    ASSERT_TRUE(stored_lock.has_value()) << stored_lock.error();
    EXPECT_EQ(stored(), step.row);
    EXPECT_EQ(in_state(), step.state);
  }
}

TEST_F(ToolLockTest, AFailureBeforeTheCommitChangesNeitherTheRowNorTheController) {
  {
    // The guard lives in its own block because store_controller_tool_lock takes the same lock
    // below.
    auto connection = database_.lock();
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE((*connection)->exec("DELETE FROM controller_runtime_state"));
  }
  auto missing = store_controller_tool_lock(database_, controller_, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "缺少 controller_runtime_state 單例資料");
  EXPECT_EQ(in_state(), (std::pair<bool, std::uint32_t>{false, 0}));

  // From here on stored() could return nothing but the lock's error, so the check is on the
  // controller alone. The runtime row is still missing, and the different error text shows that
  // the lock is what fails first.
  kestrane::testing::poison(database_);
  auto poisoned = store_controller_tool_lock(database_, controller_, true);
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "SQLite lock was poisoned");
  EXPECT_EQ(in_state(), (std::pair<bool, std::uint32_t>{false, 0}));
}

// The database is committed before the controller state is locked. The call therefore reports a
// failure although the row already holds the new flag, and a caller must not read the error as
// "nothing was stored".
TEST_F(ToolLockTest, APoisonedControllerStateKeepsTheCommittedRow) {
  kestrane::testing::poison(controller_.plc_state);
  auto stored_lock = store_controller_tool_lock(database_, controller_, true);
  ASSERT_FALSE(stored_lock.has_value());
  EXPECT_EQ(stored_lock.error(), "PLC state lock was poisoned");
  EXPECT_EQ(stored(), "1 #2");
}

// The restore at start-up on a file with a locked tool, an active combination and a revision whose two halves
// differ.
class ControllerRestoreTest : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto done = connection_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // Gives the restore distinct numbers to carry over: Pset 12, active step 2, 4 done of 9. As no
  // two are equal, a value put into the wrong field shows in the comparison.
  void SetUp() override {
    exec(combination_sql("combo", 12, "B-12", "stop", "Recipe 12"));
    StepRow step;
    step.id = "s1";
    step.combination_id = "combo";
    step.step_number = 2;
    step.sensor_id = std::nullopt;
    step.expected_count = 9;
    exec(step_sql(step));
    exec("UPDATE batch_step_schedules SET detected_count = 4");
    exec("UPDATE controller_runtime_state SET active_batch_combination_id = 'combo', tool_locked = 1");
    exec("UPDATE plc_settings_revision SET revision = 196612");  // 0x0003'0004
  }
  // The revision pair of the v1 block (offset 24) and of the v2 block (offset 25).
  std::vector<std::uint16_t> revision_words() {
    // Returns four words, the v1 pair and then the v2 pair, high word first: 196612 is 3 * 65536 +
    // 4 and gives 3, 4. The v2 pair sits one index further on. Each guard ends with its `if`, so
    // the two locks are not held together, and a lock that fails leaves its pair out.
    std::vector<std::uint16_t> words;
    if (auto state = controller_.plc_state.lock()) {
      words.push_back((*state)->v1_command.holding[24]);
      words.push_back((*state)->v1_command.holding[25]);
    }
    if (auto block = controller_.command_block.lock()) {
      words.push_back((*block)->holding[25]);
      words.push_back((*block)->holding[26]);
    }
    return words;
  }

  db::testing::TempDir dir_;
  db::Connection connection_ = db::testing::migrated(dir_.file());
  ControllerState controller_{1};
};

// The first restore fills an empty controller, the second runs over the state it left; together
// they show that the change counter follows real differences and not the number of restores.
TEST_F(ControllerRestoreTest, TheStoredStateReachesTheControllerAndBothRevisionPairs) {
  auto restored = restore_controller_state(connection_, controller_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  {
    // The block releases the lock before revision_words() and the second restore, which both take
    // it again.
    auto state = controller_.plc_state.lock();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(
        (*state)->active_batch,
        (PlcActiveBatch{
            .combination_name = "Recipe 12", .completed_ok = 4, .batch_size = 9, .pset_id = 12, .active_step = 2}));
    EXPECT_TRUE((*state)->tool_locked);
    EXPECT_EQ((*state)->settings_revision, 196612U);
    // One change each: the batch, the tool lock, the revision.
    EXPECT_EQ((*state)->data_sequence, 3U);
  }
  EXPECT_EQ(revision_words(), (std::vector<std::uint16_t>{3, 4, 3, 4}));

  // Again with nothing new: nothing a PLC sees changes.
  ASSERT_TRUE(restore_controller_state(connection_, controller_).has_value());
  auto state = controller_.plc_state.lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)->data_sequence, 3U);
}

// The failure is moved one stage further each time: the runtime row, then the revision table, then
// the lock of the v2 block. Each stage repairs the one before it, so their order cannot be
// changed.
TEST_F(ControllerRestoreTest, TheFirstFailureIsItsTextAndWhatCameBeforeItStays) {
  // The low word of the v1 pair starts at 1 while the v2 pair starts at 0, 0, so an untouched
  // controller does not read as four zeros.
  const std::vector<std::uint16_t> initial_words{0, 1, 0, 0};
  ASSERT_EQ(revision_words(), initial_words);

  exec("DELETE FROM controller_runtime_state");
  auto no_row = restore_controller_state(connection_, controller_);
  ASSERT_FALSE(no_row.has_value());
  EXPECT_EQ(no_row.error(), "SQLite: Query returned no rows");
  EXPECT_EQ(revision_words(), initial_words);

  // Puts the singleton back with a locked tool and an active combination, so that the next restore
  // gets past the row and has something it could have applied.
  exec(
      "INSERT INTO controller_runtime_state(id, active_batch_combination_id, tool_locked, updated_at_utc) "
      "VALUES (1, 'combo', 1, 'now')");
  exec("DROP TABLE plc_settings_revision");
  auto no_revision = restore_controller_state(connection_, controller_);
  ASSERT_FALSE(no_revision.has_value());
  EXPECT_TRUE(no_revision.error().starts_with("SQLite: no such table")) << no_revision.error();
  {
    auto state = controller_.plc_state.lock();
    ASSERT_TRUE(state.has_value());
    // The runtime row was readable and says locked, yet the controller shows neither the lock nor
    // the batch: the revision is read before anything is written to the controller.
    EXPECT_FALSE((*state)->tool_locked);
    EXPECT_FALSE((*state)->active_batch.has_value());
  }

  exec("CREATE TABLE plc_settings_revision (id INTEGER PRIMARY KEY, revision INTEGER NOT NULL)");
  exec("INSERT INTO plc_settings_revision VALUES (1, 196612)");
  // Both reads now succeed, and the one thing left to fail is the v2 block, which comes after the
  // PLC state.
  kestrane::testing::poison(controller_.command_block);
  auto no_block = restore_controller_state(connection_, controller_);
  ASSERT_FALSE(no_block.has_value());
  EXPECT_EQ(no_block.error(), "PLC v2 state lock was poisoned");
  auto state = controller_.plc_state.lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE((*state)->tool_locked);
  EXPECT_EQ((*state)->settings_revision, 196612U);
  // The v1 pair is read directly, because the poisoned v2 block has no words to give. It already
  // holds 3, 4: the part written before the failure is kept and not taken back.
  EXPECT_EQ((*state)->v1_command.holding[24], 3);
  EXPECT_EQ((*state)->v1_command.holding[25], 4);
}

}  // namespace
}  // namespace kestrane::plc
