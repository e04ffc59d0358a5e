// PLC command 1 on a real database file migrated by the program's own migration: what each mode takes and refuses,
// read back from the profile row it wrote; the revision check and the reply's revision; which row is changed; and
// that a refused or failed command leaves the row as it was.

#include "plc/work_parameters.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db_test_support.h"
#include "plc/settings_revision.h"

namespace kestrane::plc {
namespace {

using core::WorkModeKind;
using db::testing::int_of;
using db::testing::migrated;
using db::testing::TempDir;
using db::testing::text_of;

constexpr auto kInvalid = PlcCommandError::InvalidParameter;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table a mode's command writes and the columns it may change, in the order of the expected row texts.
struct WatchedRow {
  const char* table;
  const char* columns;
};

WatchedRow watched(WorkModeKind mode) {
  switch (mode) {
    case WorkModeKind::StaticTorque:
      return {"measurement_profiles", "target_torque, torque_unit, condition, precision_percent"};
    case WorkModeKind::DynamicTorque:
      return {"dynamic_torque_profiles", "target_torque, torque_unit, condition, precision_percent"};
    case WorkModeKind::TorqueAngle:
      return {"torque_angle_profiles",
              "target_torque, torque_unit, torque_condition, torque_precision_percent, start_torque, target_angle, "
              "angle_precision, angle_condition, control_mode"};
    case WorkModeKind::TorqueTest:
      return {"torque_test_profiles",
              "target_torque, torque_unit, condition, precision_percent, start_torque, target_angle"};
    case WorkModeKind::ToolInspection:
      return {"tool_inspection_profiles",
              "target_torque, target5, target30, specification_center5, specification_center30, torque_unit, "
              "condition, condition5, condition30, precision_percent, precision5, precision30, "
              "lower_specification5, lower_specification30, upper_specification5, upper_specification30"};
    case WorkModeKind::BatchOperation:
      break;
  }
  return {"measurement_profiles", "target_torque"};
}

// A command each mode takes: 10 N·m on the 20 N·m sensor, "plus" and "minus" 5 %, the angles where the mode has them.
PlcWorkParameters valid_command(WorkModeKind mode) {
  PlcWorkParameters p;
  p.mode = mode;
  p.target_torque = 10;
  p.unit_code = 1;
  p.condition = 0;
  p.tolerance = 5;
  if (mode == WorkModeKind::TorqueAngle || mode == WorkModeKind::TorqueTest) {
    p.start_torque = 2;
    p.target_angle = 90;
  }
  if (mode == WorkModeKind::TorqueAngle) p.angle_tolerance = 3;
  return p;
}

class PlcWorkParametersApply : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES ('s-20', 3, "
        "'RQLA', '12345678', 20.0, 1, '2020-01-01T00:00:00.000Z')");
    // The seeded rows stand for profiles the operator has saved, on the 20 N·m sensor.
    for (const char* table : {"measurement_profiles", "dynamic_torque_profiles", "torque_angle_profiles",
                              "torque_test_profiles", "tool_inspection_profiles"}) {
      exec(std::string("UPDATE ") + table + " SET setup_completed = 1, sensor_id = 's-20'");
    }
  }

  void exec(const std::string& sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  std::uint32_t revision() {
    auto stored = read_plc_settings_revision(db);
    EXPECT_TRUE(stored) << stored.error().message;
    return stored.value_or(0);
  }
  // The watched columns of the row `id` (the newest one when empty), each as SQL's quote() writes it.
  std::string row(WorkModeKind mode, const std::string& id = "") {
    const WatchedRow w = watched(mode);
    std::string joined = w.columns;
    for (std::size_t at = joined.find(", "); at != std::string::npos; at = joined.find(", ", at)) {
      joined.replace(at, 2, ") || '|' || quote(");
    }
    return text_of(db,
                   "SELECT quote(" + joined + ") FROM " + w.table +
                       (id.empty() ? " ORDER BY created_at_utc DESC, rowid DESC LIMIT 1" : " WHERE id = '" + id + "'"));
  }
  // Carries out `p` against the stored revision.
  std::expected<void, PlcCommandError> apply_now(PlcWorkParameters p) {
    p.expected_revision = revision();
    return apply_plc_work_parameters(db, p);
  }

  TempDir dir;
  db::Connection db = migrated(dir.file());
};

TEST_F(PlcWorkParametersApply, EachModeWritesWhatItTakesAndRefusesTheRestWithoutAChange) {
  struct Case {
    const char* name;
    WorkModeKind mode;
    void (*change)(PlcWorkParameters&);
    std::optional<PlcCommandError> refusal;
    const char* stored;  // the watched columns after a success
  };
  using M = WorkModeKind;
  using P = PlcWorkParameters;
  const Case cases[] = {
      {"static 5 %", M::StaticTorque, [](P&) {}, std::nullopt, "10.0|'Nm'|'plus_minus'|5.0"},
      {"static 30 %, greater than", M::StaticTorque,
       [](P& p) {
         p.tolerance = 30;
         p.condition = 1;
       },
       std::nullopt, "10.0|'Nm'|'greater_than'|30.0"},
      {"static 1 %", M::StaticTorque, [](P& p) { p.tolerance = 1; }, std::nullopt, "10.0|'Nm'|'plus_minus'|1.0"},
      {"static 5.5 %", M::StaticTorque, [](P& p) { p.tolerance = 5.5; }, kInvalid, nullptr},
      {"static 0 %", M::StaticTorque, [](P& p) { p.tolerance = 0; }, kInvalid, nullptr},
      {"static 31 %", M::StaticTorque, [](P& p) { p.tolerance = 31; }, kInvalid, nullptr},
      {"static start torque", M::StaticTorque, [](P& p) { p.start_torque = 0.001; }, kInvalid, nullptr},
      {"static target angle", M::StaticTorque, [](P& p) { p.target_angle = 90; }, kInvalid, nullptr},
      {"static angle tolerance", M::StaticTorque, [](P& p) { p.angle_tolerance = 1; }, kInvalid, nullptr},
      // Stored in the command's unit: 100 lbf·in is 11.3 N·m, inside the sensor's range, and stays 100.
      {"unit lbf-in, not converted", M::StaticTorque,
       [](P& p) {
         p.target_torque = 100;
         p.unit_code = 5;
       },
       std::nullopt, "100.0|'Lbf-in'|'plus_minus'|5.0"},
      {"unit kgf-cm", M::StaticTorque,
       [](P& p) {
         p.target_torque = 100;
         p.unit_code = 2;
       },
       std::nullopt, "100.0|'Kgf-cm'|'plus_minus'|5.0"},
      {"unit code 0", M::StaticTorque, [](P& p) { p.unit_code = 0; }, kInvalid, nullptr},
      {"unit code 7", M::StaticTorque, [](P& p) { p.unit_code = 7; }, kInvalid, nullptr},
      {"condition 2", M::StaticTorque, [](P& p) { p.condition = 2; }, kInvalid, nullptr},
      // The sensor's range: 10 % to 100 % of 20 N·m, in newton metres whatever the unit.
      {"target at capacity", M::StaticTorque, [](P& p) { p.target_torque = 20; }, std::nullopt,
       "20.0|'Nm'|'plus_minus'|5.0"},
      {"target above capacity", M::StaticTorque, [](P& p) { p.target_torque = 20.5; }, kInvalid, nullptr},
      {"target below 10 %", M::StaticTorque, [](P& p) { p.target_torque = 1.9; }, kInvalid, nullptr},
      {"target above capacity in lbf-ft", M::StaticTorque,
       [](P& p) {
         p.target_torque = 15;
         p.unit_code = 6;
       },
       kInvalid, nullptr},
      {"target not a number", M::StaticTorque, [](P& p) { p.target_torque = kNaN; }, kInvalid, nullptr},

      {"dynamic 0 %", M::DynamicTorque, [](P& p) { p.tolerance = 0; }, std::nullopt, "10.0|'Nm'|'plus_minus'|0.0"},
      {"dynamic 7.25 %", M::DynamicTorque,
       [](P& p) {
         p.tolerance = 7.25;
         p.condition = 1;
       },
       std::nullopt, "10.0|'Nm'|'greater_than'|7.25"},
      {"dynamic negative tolerance", M::DynamicTorque, [](P& p) { p.tolerance = -1; }, kInvalid, nullptr},
      {"dynamic tolerance not a number", M::DynamicTorque, [](P& p) { p.tolerance = kNaN; }, kInvalid, nullptr},
      {"dynamic start torque", M::DynamicTorque, [](P& p) { p.start_torque = 1; }, kInvalid, nullptr},

      // The angle condition and control mode are the stored ones: the command never writes them.
      {"torque angle 1.5 deg tolerance", M::TorqueAngle, [](P& p) { p.angle_tolerance = 1.5; }, std::nullopt,
       "10.0|'Nm'|'plus_minus'|5.0|2.0|90.0|1.5|'greater_than'|'Angle'"},
      {"torque angle 360 deg, no start torque", M::TorqueAngle,
       [](P& p) {
         p.target_angle = 360;
         p.start_torque = 0;
         p.angle_tolerance = 0;
         p.condition = 1;
       },
       std::nullopt, "10.0|'Nm'|'greater_than'|5.0|0.0|360.0|0.0|'greater_than'|'Angle'"},
      {"torque angle 0 deg", M::TorqueAngle, [](P& p) { p.target_angle = 0; }, kInvalid, nullptr},
      {"torque angle 361 deg", M::TorqueAngle, [](P& p) { p.target_angle = 361; }, kInvalid, nullptr},
      {"torque angle negative start torque", M::TorqueAngle, [](P& p) { p.start_torque = -1; }, kInvalid, nullptr},
      {"torque angle negative angle tolerance", M::TorqueAngle, [](P& p) { p.angle_tolerance = -0.5; }, kInvalid,
       nullptr},

      {"torque test angles", M::TorqueTest,
       [](P& p) {
         p.start_torque = 4.5;
         p.target_angle = 1;
       },
       std::nullopt, "10.0|'Nm'|'plus_minus'|5.0|4.5|1.0"},
      {"torque test angle tolerance", M::TorqueTest, [](P& p) { p.angle_tolerance = 1; }, kInvalid, nullptr},
      {"torque test 0 deg", M::TorqueTest, [](P& p) { p.target_angle = 0; }, kInvalid, nullptr},

      {"tool inspection plus minus 10 %", M::ToolInspection,
       [](P& p) {
         p.target_torque = 20;
         p.tolerance = 10;
       },
       std::nullopt, "20.0|20.0|20.0|20.0|20.0|'Nm'|'+ -'|'+ -'|'+ -'|10.0|10.0|10.0|18.0|18.0|22.0|22.0"},
      {"tool inspection plus 10 %", M::ToolInspection,
       [](P& p) {
         p.target_torque = 20;
         p.tolerance = 10;
         p.condition = 1;
       },
       std::nullopt, "20.0|20.0|20.0|20.0|20.0|'Nm'|'+'|'+'|'+'|10.0|10.0|10.0|20.0|20.0|22.0|22.0"},
      {"tool inspection 0 %", M::ToolInspection, [](P& p) { p.tolerance = 0; }, kInvalid, nullptr},
      {"tool inspection target angle", M::ToolInspection, [](P& p) { p.target_angle = 5; }, kInvalid, nullptr},
      {"tool inspection angle tolerance", M::ToolInspection, [](P& p) { p.angle_tolerance = 5; }, kInvalid, nullptr},

      // Refused before anything else is looked at, the revision included.
      {"batch operation, every field invalid", M::BatchOperation,
       [](P& p) {
         p.unit_code = 9;
         p.condition = 7;
         p.tolerance = -1;
         p.target_angle = 999;
         p.angle_tolerance = kNaN;
         p.expected_revision = 12345;
       },
       PlcCommandError::UnsupportedMode, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlcWorkParameters p = valid_command(c.mode);
    p.expected_revision = revision();
    c.change(p);
    const std::uint32_t revision_before = revision();
    const std::string before = row(c.mode);

    const auto applied = apply_plc_work_parameters(db, p);

    EXPECT_FALSE(db.in_transaction());
    if (c.refusal) {
      EXPECT_EQ(applied, std::unexpected(*c.refusal));
      EXPECT_EQ(row(c.mode), before);
      EXPECT_EQ(revision(), revision_before);
    } else {
      EXPECT_TRUE(applied) << plc_command_error_name(applied.error());
      EXPECT_EQ(row(c.mode), c.stored);
      EXPECT_NE(revision(), revision_before);
    }
  }
}

TEST_F(PlcWorkParametersApply, TheRevisionIsCheckedAndTheReplyCarriesTheOneAfterTheCommit) {
  // The PLC's view: 10000, unit 1, condition 0, tolerance 5000 in the registers are 10 N·m plus or minus 5 %.
  exec("UPDATE measurement_profiles SET target_torque = 12, condition = 'greater_than', precision_percent = 8");
  const std::string before = row(WorkModeKind::StaticTorque);
  const std::uint32_t stored = revision();
  PlcWorkParameters p = valid_command(WorkModeKind::StaticTorque);

  p.expected_revision = stored - 1;
  const auto stale = apply_plc_work_parameters(db, p);
  EXPECT_EQ(stale, std::unexpected(PlcCommandError::StaleRevision));
  EXPECT_EQ(plc_apply_outcome(stale, db), PlcCommandOutcome(std::unexpected(PlcCommandError::StaleRevision)));
  EXPECT_EQ(row(WorkModeKind::StaticTorque), before);
  EXPECT_EQ(revision(), stored);

  p.expected_revision = stored;
  const auto applied = apply_plc_work_parameters(db, p);
  ASSERT_TRUE(applied);
  EXPECT_EQ(row(WorkModeKind::StaticTorque), "10.0|'Nm'|'plus_minus'|5.0");
  const std::uint32_t raised = revision();
  EXPECT_NE(raised, stored);  // the profile table's trigger
  EXPECT_EQ(plc_apply_outcome(applied, db), PlcCommandOutcome(raised));

  // The revision the first command was checked against is stale now: the same command again is refused.
  EXPECT_EQ(apply_plc_work_parameters(db, p), std::unexpected(PlcCommandError::StaleRevision));
  p.expected_revision = raised;
  EXPECT_TRUE(apply_plc_work_parameters(db, p));

  // After a success the reply needs the revision itself: without it the command is answered as a database failure.
  exec("DELETE FROM plc_settings_revision");
  EXPECT_EQ(plc_apply_outcome(applied, db), PlcCommandOutcome(std::unexpected(PlcCommandError::Database)));
  EXPECT_EQ(apply_plc_work_parameters(db, p), std::unexpected(PlcCommandError::Database));
}

TEST_F(PlcWorkParametersApply, TheNewestRowByCreationTimeIsChangedAndOnlyWhenItWasSetUp) {
  // A row with a higher rowid but an older creation time is not the newest; among equal times the higher rowid is.
  const std::string columns =
      "INSERT INTO measurement_profiles (id, name, target_torque, torque_unit, sensor_id, created_at_utc, "
      "setup_completed) VALUES ";
  exec("UPDATE measurement_profiles SET created_at_utc = '2030-01-01T00:00:00.000Z'");
  exec(columns + "('older', 'o', 15, 'Nm', 's-20', '2025-01-01T00:00:00.000Z', 1)");
  const std::string older = row(WorkModeKind::StaticTorque, "older");
  ASSERT_TRUE(apply_now(valid_command(WorkModeKind::StaticTorque)));
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "default-static-torque"), "10.0|'Nm'|'plus_minus'|5.0");
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "older"), older);

  exec(columns + "('same-time', 's', 15, 'Nm', 's-20', '2030-01-01T00:00:00.000Z', 1)");
  PlcWorkParameters p = valid_command(WorkModeKind::StaticTorque);
  p.tolerance = 7;
  ASSERT_TRUE(apply_now(p));
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "same-time"), "10.0|'Nm'|'plus_minus'|7.0");
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "default-static-torque"), "10.0|'Nm'|'plus_minus'|5.0");

  // The newest row not set up is no profile, even with a set-up row below it; nor is an empty table.
  exec(columns + "('fresh', 'f', 15, 'Nm', 's-20', '2031-01-01T00:00:00.000Z', 0)");
  const std::string fresh = row(WorkModeKind::StaticTorque, "fresh");
  EXPECT_EQ(apply_now(valid_command(WorkModeKind::StaticTorque)), std::unexpected(PlcCommandError::NoProfile));
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "fresh"), fresh);
  EXPECT_EQ(row(WorkModeKind::StaticTorque, "same-time"), "10.0|'Nm'|'plus_minus'|7.0");

  exec("DELETE FROM dynamic_torque_profiles");
  EXPECT_EQ(apply_now(valid_command(WorkModeKind::DynamicTorque)), std::unexpected(PlcCommandError::NoProfile));

  // The row's own sensor decides the range: one that is gone refuses every target.
  exec("UPDATE torque_test_profiles SET sensor_id = 'gone'");
  EXPECT_EQ(apply_now(valid_command(WorkModeKind::TorqueTest)), std::unexpected(kInvalid));
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(PlcWorkParametersApply, ATorqueAngleRowMustHoldAControlModeAndConditionTheJudgementKnows) {
  struct Case {
    const char* control_mode;
    const char* angle_condition;
    bool taken;
  };
  const Case cases[] = {
      {"Angle", "greater_than", true},  {"Angle", "<", true},   {"Torque", "+ -", true},
      {"Torque", "greater_than", true}, {"Torque", "<", false}, {"Angle", "plus_minus", false},
      {"Both", "greater_than", false},  {"angle", ">", false},  {"Angle", " >", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control_mode) + " / " + c.angle_condition);
    exec(std::string("UPDATE torque_angle_profiles SET control_mode = '") + c.control_mode + "', angle_condition = '" +
         c.angle_condition + "'");
    EXPECT_EQ(query_torque_angle_profile_control(db, "default-torque-angle"),
              (TorqueAngleControl{c.control_mode, c.angle_condition}));
    const std::string before = row(WorkModeKind::TorqueAngle);
    PlcWorkParameters p = valid_command(WorkModeKind::TorqueAngle);
    p.target_torque = 5.0 + static_cast<double>(&c - cases);  // each success leaves a row of its own
    const auto applied = apply_now(p);
    if (c.taken) {
      EXPECT_TRUE(applied);
      EXPECT_NE(row(WorkModeKind::TorqueAngle), before);
    } else {
      EXPECT_EQ(applied, std::unexpected(kInvalid));
      EXPECT_EQ(row(WorkModeKind::TorqueAngle), before);
    }
  }

  const auto missing = query_torque_angle_profile_control(db, "no-such-profile");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 101);  // SQLITE_DONE
}

TEST_F(PlcWorkParametersApply, AFailureAfterTheFirstWriteRollsEveryWriteBack) {
  // The last of the three writes is refused by the database: the torque and angle writes before it are undone too.
  const std::string before = row(WorkModeKind::TorqueAngle);
  const std::uint32_t stored = revision();
  exec(
      "CREATE TRIGGER refuse_angle_precision BEFORE UPDATE OF angle_precision ON torque_angle_profiles "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  PlcWorkParameters p = valid_command(WorkModeKind::TorqueAngle);
  p.target_torque = 15;
  p.expected_revision = stored;
  const auto applied = apply_plc_work_parameters(db, p);
  EXPECT_EQ(applied, std::unexpected(PlcCommandError::Database));
  EXPECT_EQ(plc_apply_outcome(applied, db), PlcCommandOutcome(std::unexpected(PlcCommandError::Database)));
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(row(WorkModeKind::TorqueAngle), before);
  EXPECT_EQ(revision(), stored);

  // The transaction cannot start inside another one: nothing is written, and the caller's transaction is its own.
  exec("DROP TRIGGER refuse_angle_precision");
  auto outer = db.begin();
  ASSERT_TRUE(outer);
  EXPECT_EQ(apply_plc_work_parameters(db, p), std::unexpected(PlcCommandError::Database));
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(outer->rollback());
  EXPECT_EQ(row(WorkModeKind::TorqueAngle), before);
}

}  // namespace
}  // namespace kestrane::plc
