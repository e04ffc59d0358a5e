#pragma once

// One batch step as its completion reads it (the step with its combination and group) and the writes to the
// step schedules that count a completion. Everything runs on the caller's connection inside its transaction (the
// caller holds "SQLite connection"); nothing here begins or commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/record_store/batch_records.h"

namespace kestrane::batch {

// The step with its combination and group, as one query reads it for the step id. The step's settings
// (record_store::BatchStepSettings) are the ones its record stores.
struct BatchStepContext : record_store::BatchStepSettings {
  std::string group_id;
  std::string group_name;
  std::string combination_id;
  std::string combination_name;
  std::string step_id;
  std::int64_t step_number = 0;
  std::string category;
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<std::string> torque_unit;
  std::optional<double> target_angle;
  std::optional<std::string> sensor_id;
  std::int64_t pset_id = 0;
  std::string completion_action;
};

// The step `step_id` of `batch_steps` joined with its combination and group, the step's settings read between its
// sensor and the combination's parameter set id; "Query returned no rows" when the step, its combination or its group
// has no row.
db::Result<BatchStepContext> load_batch_step_context(db::Connection& connection, std::string_view step_id);

// Raises the step's detected count by one while it is below its expected count and answers how many schedule rows
// changed (0 or 1).
db::Result<std::int64_t> count_batch_step_ok(db::Connection& connection, std::string_view step_id);

// Raises the step's NOK count by one.
db::Result<void> count_batch_step_nok(db::Connection& connection, std::string_view step_id);

// Sets every count of the combination's schedules back to 0: a "cycle" combination starts again.
db::Result<void> restart_batch_schedules(db::Connection& connection, std::string_view combination_id);

}  // namespace kestrane::batch
