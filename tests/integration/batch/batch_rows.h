/*
 * Turns a few C++ values into INSERT statements, so that a test can set up a recipe without the
 * save command and its checks, including steps that the completion must refuse. The combination
 * goes in first and the steps name it by its id; each function only returns text, which the caller
 * executes.
 */
#pragma once

// Batch recipes written straight into the tables with SQL, for the tests that work a batch: a combination row of
// the seeded default group and step rows with their schedules, every value given (NULL where an optional is none).

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kestrane::batch::testing {

// Adds the quotes itself, so that none can become a bare NULL; the placeholders of optional
// columns in step_sql therefore stand without quotes.
inline std::string sql_value(const std::optional<std::string>& text) {
  return text ? fmt::format("'{}'", *text) : std::string("NULL");
}
inline std::string sql_value(const std::optional<double>& number) {
  return number ? fmt::format("{}", *number) : std::string("NULL");
}

// A combination of the default group.
inline std::string combination_sql(std::string_view id, int pset_id, std::string_view work_serial,
                                   std::string_view completion_action, std::string_view name = "Recipe A",
                                   int setup_completed = 1) {
  // Placeholder {2} is used twice: pset_id also serves as combination_no, so a pset_id of 7 gives
  // combination number 7.
  return fmt::format(
      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, pset_id, name, completion_action, "
      "created_at_utc, updated_at_utc, setup_completed) VALUES ('{0}', 'default-batch-group', '{1}', {2}, {2}, '{3}', "
      "'{4}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', {5})",
      id, work_serial, pset_id, name, completion_action, setup_completed);
}

// One step; `expected_count` none leaves the step without a schedule row.
struct StepRow {
  // The tests fill this with designated initializers, which C++ accepts only in the order of
  // declaration, so a moved field can break them.
  std::string id;
  std::string combination_id;
  int step_number = 1;
  std::string category = "static_torque";
  std::optional<double> start_torque;
  std::optional<double> target_torque = 50.0;
  std::optional<double> target_angle;
  std::optional<std::string> torque_unit = "Nm";
  std::optional<std::string> sensor_id = "s1";
  std::optional<std::string> torque_condition = "plus_minus";
  std::optional<double> torque_precision = 10.0;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> control_mode;
  std::optional<std::string> tool_type;
  // These two go to the columns double_force_enabled and double_force_ratio.
  int multiplier_enabled = 0;
  double multiplier_ratio = 1.0;
  std::optional<int> expected_count = 1;
};

inline std::string step_sql(const StepRow& s) {
  std::string sql = fmt::format(
      "INSERT INTO batch_steps (id, combination_id, step_number, category, start_torque, target_torque, "
      "target_angle, torque_unit, sensor_id, torque_condition, torque_precision, angle_condition, angle_precision, "
      "time_condition, time_precision, control_mode, tool_type, double_force_enabled, double_force_ratio, "
      "created_at_utc, updated_at_utc) VALUES ('{}', '{}', {}, '{}', {}, {}, {}, {}, {}, {}, {}, {}, {}, NULL, NULL, "
      "{}, {}, {}, {}, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');",
      s.id, s.combination_id, s.step_number, s.category, sql_value(s.start_torque), sql_value(s.target_torque),
      sql_value(s.target_angle), sql_value(s.torque_unit), sql_value(s.sensor_id), sql_value(s.torque_condition),
      sql_value(s.torque_precision), sql_value(s.angle_condition), sql_value(s.angle_precision),
      sql_value(s.control_mode), sql_value(s.tool_type), s.multiplier_enabled, s.multiplier_ratio);
  // The schedule's id is derived from the step's, "step-1" giving "sched-step-1". The detected,
  // NOK and rehit counts are not given and come from the table's defaults. Both statements end in
  // a semicolon, so the caller can execute them as one text.
  if (s.expected_count) {
    sql += fmt::format(
        "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, created_at_utc, "
        "updated_at_utc) VALUES ('sched-{0}', '{1}', '{0}', {2}, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z');",
        s.id, s.combination_id, *s.expected_count);
  }
  return sql;
}

}  // namespace kestrane::batch::testing
