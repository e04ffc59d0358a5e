/*
 * Removes a sensor by re-pointing the rows that name it and then deleting its own row, all inside
 * one transaction. The fallback is chosen once, and that same value is bound into each update that
 * moves rows. Table names are spliced into the SQL text from the fixed lists here, while ids
 * travel only as bound parameters. A step that fails returns at once, so the commit at the end is
 * reached only when each statement has succeeded.
 */
#include "sensors/sensor_removal.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/expected_macros.h"

namespace kestrane::sensors {

namespace {

// The tables whose rows name a sensor in `sensor_id`, in the order they are moved. Only these names are ever put
// into the statements' text.
constexpr std::array<std::string_view, 8> kProfileTables = {
    "measurement_profiles",       "swing_torque_wrench_profiles", "dynamic_torque_profiles",
    "torque_angle_profiles",      "swing_torque_angle_profiles",  "torque_test_profiles",
    "swing_torque_test_profiles", "tool_inspection_profiles",
};

struct BatchTables {
  std::string_view steps;
  std::string_view combinations;
};
constexpr std::array<BatchTables, 2> kBatchTables = {{
    {"batch_steps", "batch_combinations"},
    {"swing_batch_steps", "swing_batch_combinations"},
}};

// The CASE ranks the row matching ?2 as 0 and the others as 1, so a stored preferred sensor wins
// whatever its age. With ?2 NULL, or naming no other row, all rows rank 1 and the dates decide.
// The WHERE clause keeps the target from becoming its own fallback, even when it is the preferred
// one.
constexpr std::string_view kFallbackSql =
    "SELECT id FROM sensors\n"
    "             WHERE id != ?1\n"
    "             ORDER BY CASE WHEN id = ?2 THEN 0 ELSE 1 END,\n"
    "                      created_at_utc DESC,\n"
    "                      rowid DESC\n"
    "             LIMIT 1";
constexpr std::string_view kDeleteSql = "DELETE FROM sensors WHERE id = ?1";

// COALESCE keeps the old id when ?2 is NULL, yet the row still matches and loses its setup mark.
std::string move_profiles_sql(std::string_view table) {
  return "UPDATE " + std::string(table) +
         "\n                     SET setup_completed = 0,\n"
         "                         sensor_id = COALESCE(?2, sensor_id)\n"
         "                     WHERE sensor_id = ?1";
}

// Several steps of one combination may name the sensor; IN still updates that combination once.
std::string reset_combinations_sql(const BatchTables& tables) {
  return "UPDATE " + std::string(tables.combinations) +
         "\n                     SET setup_completed = 0\n"
         "                     WHERE id IN (\n"
         "                         SELECT combination_id FROM " +
         std::string(tables.steps) +
         " WHERE sensor_id = ?1\n"
         "                     )";
}

std::string move_steps_sql(const BatchTables& tables) {
  return "UPDATE " + std::string(tables.steps) +
         "\n                     SET sensor_id = COALESCE(?2, sensor_id)\n"
         "                     WHERE sensor_id = ?1";
}

// Runs one writing statement with ?1 = `target` and, when the statement has it, ?2 = `fallback`.
db::Result<void> run_with(db::Connection& connection, std::string_view sql, const std::string& target,
                          const std::optional<std::string>* fallback) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(sql));
  RETURN_IF_ERROR(statement.bind(1, target));
  // A null pointer means the text has no ?2, and SQLite refuses to bind a parameter that is
  // absent. A pointer to an empty optional is different: the statement has ?2 and there is no
  // fallback.
  if (fallback != nullptr) RETURN_IF_ERROR(statement.bind(2, *fallback));
  return statement.run();
}

db::Result<std::optional<std::string>> choose_fallback_sensor(db::Connection& connection, const std::string& target,
                                                              const std::optional<std::string>& preferred) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(kFallbackSql));
  RETURN_IF_ERROR(statement.bind(1, target));
  RETURN_IF_ERROR(statement.bind(2, preferred));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  // No other sensor is a valid outcome, so it is returned as an empty optional and not as a
  // failure.
  if (!found) return std::optional<std::string>{};
  ASSIGN_OR_RETURN(auto id, statement.column_text(0));
  return std::optional<std::string>(std::move(id));
}

}  // namespace

db::Result<void> remove_sensor(db::Connection& connection, const std::string& target,
                               const std::optional<std::string>& preferred) {
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  ASSIGN_OR_RETURN(const std::optional<std::string> fallback, choose_fallback_sensor(connection, target, preferred));
  for (std::string_view table : kProfileTables) {
    RETURN_IF_ERROR(run_with(connection, move_profiles_sql(table), target, &fallback));
  }
  for (const BatchTables& tables : kBatchTables) {
    // This must run before the steps move: its subquery finds combinations through steps that
    // still name the target, and after the move it would match none of them.
    RETURN_IF_ERROR(run_with(connection, reset_combinations_sql(tables), target, nullptr));
    RETURN_IF_ERROR(run_with(connection, move_steps_sql(tables), target, &fallback));
  }
  RETURN_IF_ERROR(run_with(connection, kDeleteSql, target, nullptr));
  return transaction.commit();
}

}  // namespace kestrane::sensors
