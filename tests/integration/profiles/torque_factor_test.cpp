// The torque factor in force, read from a real migrated database file: which setting wins, which ones are passed
// over, what a stored non-finite value answers and how a database failure is reported.

#include "factors/torque_factor.h"

#include <limits>
#include <string>
#include <vector>

#include "db_test_support.h"

namespace kestrane::factors {
namespace {

// One stored setting: its factor as an SQL literal and its `updated_at_utc`. Rows are inserted in the listed order,
// so a later entry has the higher rowid.
struct Row {
  std::string factor;
  std::string updated_at;
};

class TorqueFactorTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_.emplace(db::testing::migrated(dir_.file())); }

  void insert(const Row& row) {
    const std::string id = "tf-" + std::to_string(++inserted_);
    auto done = connection_->exec(
        "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
        "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
        "updated_at_utc) VALUES ('" +
        id + "', 'n', 't', 's', 'b', 'g', 'j', 1.0, 1, 10.0, 10.0, " + row.factor + ", '" + row.updated_at + "', '" +
        row.updated_at + "')");
    ASSERT_TRUE(done) << row.factor << ": " << done.error().message;
  }

  db::testing::TempDir dir_;
  std::optional<db::Connection> connection_;
  int inserted_ = 0;
};

constexpr const char* kEarly = "2026-01-01T08:00:00.000Z";
constexpr const char* kLater = "2026-01-01T08:00:00.001Z";
constexpr const char* kLatest = "2026-02-01T00:00:00.000Z";

TEST_F(TorqueFactorTest, TheNewestPositiveFactorIsInForce) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    double factor;
  };
  const Case cases[] = {
      {"no setting", {}, 1.0},
      {"one setting", {{"1.05", kEarly}}, 1.05},
      {"an integer factor", {{"2", kEarly}}, 2.0},
      {"the newest time wins over the later row", {{"1.2", kLatest}, {"1.1", kEarly}}, 1.2},
      {"equal times: the later inserted row", {{"1.1", kLater}, {"1.3", kLater}}, 1.3},
      {"a newer factor 0 does not hide an older one", {{"1.05", kEarly}, {"0", kLatest}}, 1.05},
      {"a newer negative factor does not hide an older one", {{"1.05", kEarly}, {"-3.5", kLatest}}, 1.05},
      {"only zero and negative factors", {{"0", kEarly}, {"-0.0", kLater}, {"-1", kLatest}}, 1.0},
      {"a newest infinity answers 1.0 instead of the older factor", {{"1.05", kEarly}, {"9e999", kLatest}}, 1.0},
      {"a negative infinity is passed over", {{"1.05", kEarly}, {"-9e999", kLatest}}, 1.05},
      {"a subnormal factor is answered as it is",
       {{"4.9406564584124654e-324", kEarly}},
       std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(connection_->exec("DELETE FROM torque_factor_settings"));
    for (const Row& row : c.rows) insert(row);
    auto factor = load_active_torque_factor(*connection_);
    ASSERT_TRUE(factor) << factor.error().message;
    EXPECT_EQ(*factor, c.factor);
  }
}

TEST_F(TorqueFactorTest, ANotANumberCannotBeStoredAndLeavesTheFactorInForce) {
  insert({"1.05", kEarly});
  auto statement = connection_->prepare(
      "INSERT INTO torque_factor_settings (id, name, tool_type, spec_system, bolt_spec, bolt_grade, joint_type, "
      "ignore_torque_seconds, prompt_enabled, measured_torque_nm, display_torque_nm, torque_factor, created_at_utc, "
      "updated_at_utc) VALUES ('nan', 'n', 't', 's', 'b', 'g', 'j', 1.0, 1, 10.0, 10.0, ?1, ?2, ?2)");
  ASSERT_TRUE(statement) << statement.error().message;
  ASSERT_TRUE(statement->bind(1, std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(statement->bind(2, kLatest));
  // SQLite binds NaN as NULL, which the column refuses: the only non-finite value a row can hold is an infinity.
  EXPECT_FALSE(statement->run());
  EXPECT_EQ(load_active_torque_factor(*connection_).value(), 1.05);
}

TEST_F(TorqueFactorTest, ADatabaseFailureAnswersItsText) {
  // A text compares above every number in SQLite, so it passes the filter and then fails the typed read.
  insert({"1.05", kEarly});
  insert({"'abc'", kLatest});
  auto unreadable = load_active_torque_factor(*connection_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "column 0 (torque_factor) holds TEXT, expected REAL");

  ASSERT_TRUE(connection_->exec("DROP TABLE torque_factor_settings"));
  auto missing = load_active_torque_factor(*connection_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: torque_factor_settings");
}

}  // namespace
}  // namespace kestrane::factors
