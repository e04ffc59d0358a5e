#include "plc/work_parameters.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/tolerance_judgement.h"
#include "core/work_mode_kind.h"
#include "db/indicator_settings.h"
#include "plc/controller_state.h"
#include "plc/settings_revision.h"
#include "profiles/profile_records.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"

namespace kestrane::plc {

namespace {

constexpr int kSqliteDone = 101;  // SQLITE_DONE

using Applied = std::expected<void, PlcCommandError>;

enum class ToleranceRule : std::uint8_t {
  WholePercentUpTo30,  // static torque: the wrench's settings take whole percents only
  NotNegative,
  AboveZero,  // tool inspection derives its specification limits from it
};

// What command 1 may change in one mode's profile table.
struct ModeTable {
  std::string_view table;
  std::string_view condition_column;
  std::string_view tolerance_column;
  ToleranceRule tolerance_rule = ToleranceRule::NotNegative;
  bool takes_angles = false;           // start torque and target angle are the mode's own
  bool takes_angle_tolerance = false;  // written to `angle_precision`
  bool specification_limits = false;   // tool inspection: sign texts, and the limits into the 5 and 30 columns
};

constexpr std::string_view kToolInspectionTable = "tool_inspection_profiles";

std::optional<ModeTable> mode_table(core::WorkModeKind mode) {
  using core::WorkModeKind;
  switch (mode) {
    case WorkModeKind::StaticTorque:
      return ModeTable{profiles::ProfileMode<profiles::StaticTorqueProfile>::kTable, "condition", "precision_percent",
                       ToleranceRule::WholePercentUpTo30};
    case WorkModeKind::DynamicTorque:
      return ModeTable{profiles::ProfileMode<profiles::DynamicTorqueProfile>::kTable, "condition", "precision_percent"};
    case WorkModeKind::TorqueAngle:
      return ModeTable{profiles::ProfileMode<profiles::TorqueAngleProfile>::kTable,
                       "torque_condition",
                       "torque_precision_percent",
                       ToleranceRule::NotNegative,
                       true,
                       true};
    case WorkModeKind::TorqueTest:
      return ModeTable{profiles::ProfileMode<profiles::TorqueTestProfile>::kTable, "condition", "precision_percent",
                       ToleranceRule::NotNegative, true};
    case WorkModeKind::ToolInspection:
      return ModeTable{
          kToolInspectionTable, "condition", "precision_percent", ToleranceRule::AboveZero, false, false, true};
    case WorkModeKind::BatchOperation:
      break;
  }
  return std::nullopt;
}

// The registers held a fixed-point amount; only its sign and a division gone wrong can spoil it.
bool is_amount(double value) {
  return std::isfinite(value) && value >= 0.0;
}

bool tolerance_fits(ToleranceRule rule, double tolerance) {
  switch (rule) {
    case ToleranceRule::WholePercentUpTo30:
      return tolerance == std::trunc(tolerance) && tolerance >= 1.0 && tolerance <= 30.0;
    case ToleranceRule::NotNegative:
      return true;  // every tolerance is checked for that already
    case ToleranceRule::AboveZero:
      return tolerance > 0.0;
  }
  return false;
}

// The mode's rules on the values a register holds; a value the mode has no use for must have been written as 0,
// so a PLC that fills the wrong fields is told rather than ignored.
bool mode_accepts(const ModeTable& mode, const PlcWorkParameters& p) {
  if (!tolerance_fits(mode.tolerance_rule, p.tolerance)) return false;
  if (mode.takes_angles ? !profiles::is_target_angle(p.target_angle)
                        : (p.start_torque != 0.0 || p.target_angle != 0.0)) {
    return false;
  }
  return mode.takes_angle_tolerance || p.angle_tolerance == 0.0;
}

Applied refused(PlcCommandError error) {
  return std::unexpected(error);
}

Applied database_failure(const db::Error& /*error*/) {
  return refused(PlcCommandError::Database);
}

// Runs one writing statement with `values` bound to ?1, ?2 ... in order.
template <class... Values>
db::Result<void> run_statement(db::Connection& connection, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(db::Statement statement, connection.prepare_cached(sql));
  int index = 0;
  db::Result<void> bound;
  (void)((bound = statement.bind(++index, values), bound.has_value()) && ...);
  RETURN_IF_ERROR(bound);
  return statement.run();
}

struct NewestProfileRow {
  std::string id;
  std::string sensor_id;
  bool setup_completed = false;
};

// The row command 1 changes: the one the work of the mode reads as the profile in force.
db::Result<std::optional<NewestProfileRow>> read_newest_profile_row(db::Connection& connection,
                                                                    std::string_view table) {
  ASSIGN_OR_RETURN(db::Statement statement,
                   connection.prepare_cached(fmt::format("SELECT id, sensor_id, setup_completed FROM {} ORDER BY "
                                                         "created_at_utc DESC, rowid DESC LIMIT 1",
                                                         table)));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::nullopt;
  NewestProfileRow row;
  ASSIGN_OR_RETURN(row.id, statement.column_text(0));
  ASSIGN_OR_RETURN(row.sensor_id, statement.column_text(1));
  ASSIGN_OR_RETURN(const std::int64_t setup_completed, statement.column_int64(2));
  row.setup_completed = setup_completed != 0;
  return row;
}

// Tool inspection keeps the condition, tolerance and specification of its 5-sample and 30-sample checks beside the
// profile's own: a PLC sets all of them at once, with the limits its target and tolerance give.
Applied write_tool_inspection_torque(db::Connection& connection, const PlcWorkParameters& p, std::string_view unit,
                                     std::string_view condition, const std::string& row_id) {
  const double upper = (1.0 + p.tolerance / 100.0) * p.target_torque;
  const double lower = p.condition == 0 ? (1.0 - p.tolerance / 100.0) * p.target_torque : p.target_torque;
  if (!std::isfinite(lower) || !std::isfinite(upper)) return refused(PlcCommandError::InvalidParameter);
  RETURN_IF_ERROR(run_statement(connection,
                                "UPDATE tool_inspection_profiles SET target_torque = ?1, target5 = ?1, target30 = ?1, "
                                "specification_center5 = ?1, specification_center30 = ?1, torque_unit = ?2, "
                                "condition = ?3, condition5 = ?3, condition30 = ?3, precision_percent = ?4, "
                                "precision5 = ?4, precision30 = ?4, lower_specification5 = ?5, "
                                "lower_specification30 = ?5, upper_specification5 = ?6, upper_specification30 = ?6 "
                                "WHERE id = ?7",
                                p.target_torque, unit, condition, p.tolerance, lower, upper, row_id),
                  database_failure);
  return {};
}

Applied write_torque(db::Connection& connection, const ModeTable& mode, const PlcWorkParameters& p,
                     std::string_view unit, std::string_view condition, const std::string& row_id) {
  if (mode.specification_limits) {
    RETURN_IF_ERROR(write_tool_inspection_torque(connection, p, unit, condition, row_id));
  } else {
    RETURN_IF_ERROR(run_statement(connection,
                                  fmt::format("UPDATE {} SET target_torque = ?1, torque_unit = ?2, {} = ?3, {} = ?4 "
                                              "WHERE id = ?5",
                                              mode.table, mode.condition_column, mode.tolerance_column),
                                  p.target_torque, unit, condition, p.tolerance, row_id),
                    database_failure);
  }
  // The row was read in this transaction; not finding it again means its id does not name it alone.
  if (connection.changes() != 1) return refused(PlcCommandError::NoProfile);
  return {};
}

}  // namespace

std::expected<void, PlcCommandError> apply_plc_work_parameters(db::Connection& connection,
                                                               const PlcWorkParameters& parameters) {
  const PlcWorkParameters& p = parameters;
  const std::optional<ModeTable> mode = mode_table(p.mode);
  if (!mode) return refused(PlcCommandError::UnsupportedMode);
  const std::string_view unit = plc_torque_unit_name(p.unit_code);
  if (unit.empty() || p.condition > 1) return refused(PlcCommandError::InvalidParameter);
  const core::ConditionKind condition_kind =
      p.condition == 0 ? core::ConditionKind::PlusMinus : core::ConditionKind::GreaterThan;
  const std::string_view condition = mode->specification_limits ? core::condition_short_text(condition_kind)
                                                                : core::condition_long_text(condition_kind);
  if (!is_amount(p.tolerance) || !is_amount(p.start_torque) || !is_amount(p.angle_tolerance) ||
      !mode_accepts(*mode, p)) {
    return refused(PlcCommandError::InvalidParameter);
  }

  // The revision is compared under the write lock: a second command naming the same revision waits for the first
  // one's commit and then finds the revision its change raised.
  ASSIGN_OR_RETURN(db::Transaction transaction, connection.begin(db::TransactionMode::Immediate), database_failure);
  ASSIGN_OR_RETURN(const std::uint32_t revision, read_plc_settings_revision(connection), database_failure);
  if (revision != p.expected_revision) return refused(PlcCommandError::StaleRevision);

  ASSIGN_OR_RETURN(const std::optional<NewestProfileRow> row, read_newest_profile_row(connection, mode->table),
                   database_failure);
  // A row the operator never saved holds the seeded placeholders, whose sensor and angles mean nothing yet.
  if (!row || !row->setup_completed) return refused(PlcCommandError::NoProfile);
  if (!sensors::check_target_torque_for_sensor(connection, row->sensor_id, p.target_torque, unit)) {
    return refused(PlcCommandError::InvalidParameter);
  }
  if (p.mode == core::WorkModeKind::TorqueAngle) {
    ASSIGN_OR_RETURN(const TorqueAngleControl control, query_torque_angle_profile_control(connection, row->id),
                     database_failure);
    // OK and NOK both pass: what is checked is that the stored control mode and angle condition describe a
    // judgement at all, so that the work started with these values can judge its results.
    if (!core::judge_torque_angle(p.target_angle, p.angle_tolerance, control.control_mode, control.angle_condition,
                                  p.target_angle)) {
      return refused(PlcCommandError::InvalidParameter);
    }
  }

  RETURN_IF_ERROR(write_torque(connection, *mode, p, unit, condition, row->id));
  if (mode->takes_angles) {
    RETURN_IF_ERROR(
        run_statement(connection,
                      fmt::format("UPDATE {} SET start_torque = ?1, target_angle = ?2 WHERE id = ?3", mode->table),
                      p.start_torque, p.target_angle, row->id),
        database_failure);
  }
  if (mode->takes_angle_tolerance) {
    RETURN_IF_ERROR(run_statement(connection, "UPDATE torque_angle_profiles SET angle_precision = ?1 WHERE id = ?2",
                                  p.angle_tolerance, row->id),
                    database_failure);
  }
  RETURN_IF_ERROR(transaction.commit(), database_failure);
  return {};
}

PlcCommandOutcome plc_apply_outcome(const std::expected<void, PlcCommandError>& applied, db::Connection& connection) {
  if (!applied) return std::unexpected(applied.error());
  return revision_outcome(connection);
}

db::Result<TorqueAngleControl> query_torque_angle_profile_control(db::Connection& connection,
                                                                  std::string_view profile_id) {
  ASSIGN_OR_RETURN(db::Statement statement,
                   connection.prepare_cached("SELECT control_mode, angle_condition FROM torque_angle_profiles WHERE "
                                             "id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, profile_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(db::Error{kSqliteDone, std::string(db::kNoRowsText)});
  TorqueAngleControl control;
  ASSIGN_OR_RETURN(control.control_mode, statement.column_text(0));
  ASSIGN_OR_RETURN(control.angle_condition, statement.column_text(1));
  return control;
}

}  // namespace kestrane::plc
