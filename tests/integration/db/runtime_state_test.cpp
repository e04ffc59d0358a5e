// The controller runtime state's failures on a migrated database file: each kind with the text a controller shows,
// the combination lookups and the activation that give them, and the active progress that is none (no failure)
// while no combination is active.

#include "plc/runtime_state.h"

#include <gtest/gtest.h>

#include <string>

#include "../batch/batch_rows.h"
#include "db_test_support.h"

namespace kestrane::plc {
namespace {

using batch::testing::combination_sql;
using batch::testing::step_sql;
using batch::testing::StepRow;
using enum RuntimeStateErrorKind;

TEST(RuntimeStateErrors, EveryKindWithItsText) {
  struct Row {
    RuntimeStateError error;
    std::string text;
  };
  const Row rows[] = {
      {{PsetNotFound, 7, {}}, "Pset 007 不存在"},
      {{PsetNotSetUp, 12, {}}, "Pset 012 尚未完成設定"},
      {{PsetWithoutSteps, 1234, {}}, "Pset 1234 沒有有效步驟"},
      {{NoActivePset, 0, {}}, "目前沒有作用中的 Pset"},
      {{UnknownBatchId, 0, {}}, "批次 ID 不存在"},
      {{MissingRuntimeRow, 0, {}}, "缺少 controller_runtime_state 單例資料"},
      {{Database, 0, "no such table: batch_steps"}, "SQLite: no such table: batch_steps"},
      {{ColumnOutOfRange, 70000, "pset_id"}, "SQLite: pset_id 70000 is out of range"},
      {{RuntimeRowNotFound, 0, {}}, "SQLite: Query returned no rows"},
      {{BatchSizeOutOfRange, 4294967296, {}}, "批次數量超出 u32 範圍：4294967296"},
      {{BatchSizeDatabase, 0, "database is locked {}"}, "database is locked {}"},
  };
  static_assert(std::size(rows) == kRuntimeStateErrorKindCount);
  for (const Row& row : rows) EXPECT_EQ(runtime_state_error_text(row.error), row.text);
}

class RuntimeStateFailures : public ::testing::Test {
 protected:
  void exec(const std::string& sql) {
    auto done = connection_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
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

  db::testing::TempDir dir_;
  db::Connection connection_ = db::testing::migrated(dir_.file());
};

TEST_F(RuntimeStateFailures, NoActiveCombinationIsNoProgressNotAFailure) {
  exec("UPDATE controller_runtime_state SET active_batch_combination_id = NULL WHERE id = 1");
  auto progress = read_active_batch_progress(connection_);
  ASSERT_TRUE(progress.has_value()) << runtime_state_error_text(progress.error());
  EXPECT_FALSE(progress->has_value());
  auto restored = restore_controller_runtime_state(connection_);
  ASSERT_TRUE(restored.has_value()) << runtime_state_error_text(restored.error());
  EXPECT_FALSE(restored->progress.has_value());

  // Looked up on its own, the missing active combination is a failure of its kind.
  auto current = find_batch_combination(connection_, CurrentBatch{});
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error(), (RuntimeStateError{NoActivePset, 0, {}}));
}

TEST_F(RuntimeStateFailures, LookupsAndTheActivationRefuseWithTheirTexts) {
  auto by_pset = find_batch_combination(connection_, BatchByPset{7});
  ASSERT_FALSE(by_pset.has_value());
  EXPECT_EQ(runtime_state_error_text(by_pset.error()), "Pset 007 不存在");

  EXPECT_EQ(make_batch_combination_active(connection_, "no-such").error(), "批次 ID 不存在");

  add_combination(12, /*setup_completed=*/0, /*with_step=*/true);
  EXPECT_EQ(make_batch_combination_active(connection_, "combo").error(), "Pset 012 尚未完成設定");
  exec("UPDATE batch_combinations SET setup_completed = 1 WHERE id = 'combo'");
  exec("DELETE FROM batch_step_schedules WHERE combination_id = 'combo'");
  EXPECT_EQ(make_batch_combination_active(connection_, "combo").error(), "Pset 012 沒有有效步驟");
}

TEST_F(RuntimeStateFailures, AnActiveCombinationWithoutRunnableStepsAndADatabaseFailure) {
  add_combination(12, /*setup_completed=*/1, /*with_step=*/true);
  auto activated = make_batch_combination_active(connection_, "combo");
  ASSERT_TRUE(activated.has_value()) << activated.error();
  ASSERT_TRUE(activated->progress.has_value());
  EXPECT_EQ(activated->progress->pset_id, 12);

  exec("DELETE FROM batch_step_schedules WHERE combination_id = 'combo'");
  auto progress = read_active_batch_progress(connection_);
  ASSERT_FALSE(progress.has_value());
  EXPECT_EQ(progress.error(), (RuntimeStateError{PsetWithoutSteps, 12, {}}));

  exec("DROP TABLE batch_step_schedules");
  auto broken = query_batch_size(connection_, "combo");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, BatchSizeDatabase);
  EXPECT_EQ(runtime_state_error_text(broken.error()), broken.error().value);
  EXPECT_NE(broken.error().value.find("no such table"), std::string::npos) << broken.error().value;
  auto restored = restore_controller_runtime_state(connection_);
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(runtime_state_error_text(restored.error()).starts_with("SQLite: ")) << restored.error().value;
}

}  // namespace
}  // namespace kestrane::plc
