/*
 * Reads batch groups, categories, combinations and steps through SQLite, builds a recipe with its
 * progress from them, and queues categories for sync. Functions that take a DatabaseLock lock it
 * for the length of their read; those that take a db::Connection run on the caller's connection
 * and take no lock. Each select list is paired with a row spec that is matched by column position,
 * so the two must change together. A recipe is read head first, then its steps by the combination
 * id found there; first-setup values and progress are worked out in memory afterwards.
 */
#include "batch/recipe_queries.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <string_view>

#include "base/expected_macros.h"
#include "core/torque_unit.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_outbox.h"
#include "sensors/sensor_registry.h"

namespace kestrane::batch {

namespace {

namespace rows = record_store::detail;

// apply_first_setup_values compares against three of these names as literals, so a renamed
// category must change there too.
constexpr std::array<std::string_view, 4> kStepCategories{"static_torque", "dynamic_torque", "torque_angle",
                                                          "torque_test"};

// The columns of the combination row in their statement order, `combination_no` included (the JSON form leaves it
// out, the read does not).
constexpr auto kCombinationRow = base::answer<BatchCombination>(
    base::out("id", &BatchCombination::id), base::out("group_id", &BatchCombination::group_id),
    base::out("work_serial", &BatchCombination::work_serial),
    base::out("combination_no", &BatchCombination::combination_no), base::out("pset_id", &BatchCombination::pset_id),
    base::out("name", &BatchCombination::name), base::out("category_id", &BatchCombination::category_id),
    base::out("category_name", &BatchCombination::category_name),
    base::out("completion_action", &BatchCombination::completion_action),
    base::out("setup_completed", &BatchCombination::setup_completed));

using S = BatchCombinationSummary;
// Follows the column order of kCombinationsSql: completion_action is in neither, and group_name
// stands last because it comes from the joined group.
constexpr auto kSummaryRow = base::answer<S>(
    base::out("id", &S::id), base::out("group_id", &S::group_id), base::out("work_serial", &S::work_serial),
    base::out("combination_no", &S::combination_no), base::out("pset_id", &S::pset_id), base::out("name", &S::name),
    base::out("category_id", &S::category_id), base::out("category_name", &S::category_name),
    base::out("setup_completed", &S::setup_completed), base::out("group_name", &S::group_name));

constexpr rows::RowShape<0, 0> kEveryField{};
// The step row: every field but `pulse_threshold`, which no read fills.
constexpr rows::RowShape<0, 1> kStepShape{{}, {"pulse_threshold"}};

// The group takes columns 0 to 3 and the combination starts at column 4, the offset that
// read_group_and_combination passes to map_row. The trailing space lets either FROM clause below
// be appended directly.
constexpr std::string_view kGroupAndCombinationColumns =
    "SELECT g.id, g.work_serial, g.group_no, g.name, c.id, c.group_id, c.work_serial, c.combination_no, c.pset_id, "
    "c.name, c.category_id, c.category_name, c.completion_action, c.setup_completed ";
constexpr std::string_view kCombinationById =
    "FROM batch_combinations c JOIN batch_groups g ON g.id = c.group_id WHERE c.id = ?1";
// The default when no id is given: the combination with the lowest pset_id. The inner join passes
// over groups without combinations and combinations without a group.
constexpr std::string_view kFirstCombination =
    "FROM batch_groups g JOIN batch_combinations c ON c.group_id = g.id ORDER BY c.pset_id LIMIT 1";

// The left join keeps a step that has no schedule row. Its counts then read as 1 expected and 0
// detected, so compute_batch_progress takes it as open, not as completed.
constexpr std::string_view kStepsSql =
    "SELECT s.id, s.combination_id, s.step_number, s.category, s.start_torque, s.target_torque, s.target_angle, "
    "s.torque_unit, s.sensor_id, s.torque_condition, s.torque_precision, s.angle_condition, s.angle_precision, "
    "s.time_condition, s.time_precision, s.control_mode, s.tool_type, s.double_force_enabled, "
    "s.double_force_ratio, s.double_force_stage, COALESCE(sc.expected_count, 1), COALESCE(sc.detected_count, 0), "
    "COALESCE(sc.nok_count, 0), COALESCE(sc.rehit_count, 0) "
    "FROM batch_steps s LEFT JOIN batch_step_schedules sc ON sc.step_id = s.id "
    "WHERE s.combination_id = ?1 ORDER BY s.step_number";

constexpr std::string_view kGroupsSql = "SELECT id, work_serial, group_no, name FROM batch_groups ORDER BY group_no";

// Lists the stored categories plus the names that occur only as text in combinations. Such a name
// gets a derived id: "Wheels" becomes "combination:Wheels". UNION drops equal rows, so a name
// shared by several combinations appears once. A derived id is not taken from batch_categories, so
// it is no key for kCategoryRowSql.
constexpr std::string_view kCategoriesSql =
    "SELECT id, name FROM batch_categories "
    "UNION SELECT 'combination:' || category_name, category_name FROM batch_combinations "
    "WHERE category_name IS NOT NULL AND TRIM(category_name) <> '' "
    "AND category_name NOT IN (SELECT name FROM batch_categories) "
    "ORDER BY name";

// The left join lists a combination even when its group row does not exist, with an empty group
// name. The recipe read uses an inner join and does not find such a combination.
constexpr std::string_view kCombinationsSql =
    "SELECT c.id, c.group_id, c.work_serial, c.combination_no, c.pset_id, c.name, c.category_id, c.category_name, "
    "c.setup_completed, COALESCE(g.name, '') FROM batch_combinations c LEFT JOIN batch_groups g ON g.id = c.group_id "
    "ORDER BY c.pset_id";

// Counts from 1 to 999 and takes the lowest number that no combination uses: with 1, 2 and 4 taken
// it gives 3. With all 999 taken it gives no row, which first_free_pset_id turns into
// PsetIdsExhausted.
constexpr std::string_view kPsetSqlBatchCombinations =
    "WITH RECURSIVE ids(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM ids WHERE value < 999) "
    "SELECT value FROM ids WHERE NOT EXISTS (SELECT 1 FROM batch_combinations WHERE pset_id = ids.value) "
    "ORDER BY value LIMIT 1";

constexpr std::string_view kCategoryRowSql =
    "SELECT id, name, created_at_utc, updated_at_utc FROM batch_categories WHERE id = ?1";

// Keeps one outbox row per entity, operation and target kind; the conflict clause needs a unique
// index on exactly those four columns. A row still pending and never attempted keeps its id and
// gets the new payload. One that was attempted or has left the pending state takes the new id,
// since the CASE sees the old values even though the same statement resets them. Raising
// claim_generation means a number noted at an earlier claim no longer matches the row.
constexpr std::string_view kCategoryUpsertSql =
    "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
    "target_kind, sync_state, created_at_utc, updated_at_utc) "
    "VALUES (?1, 'batch_category', ?2, 'upsert', ?3, 'pending', 'local-node', ?4, 'pending', "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
    "ON CONFLICT (entity_type, entity_id, operation, target_kind) DO UPDATE SET "
    "id = CASE WHEN sync_outbox.sync_state <> 'pending' OR sync_outbox.attempt_count > 0 "
    "THEN excluded.id ELSE sync_outbox.id END, "
    "payload_json = excluded.payload_json, status = 'pending', sync_state = 'pending', attempt_count = 0, "
    "last_error = NULL, next_retry_at_utc = NULL, lease_expires_at_utc = NULL, "
    "claim_generation = sync_outbox.claim_generation + 1, updated_at_utc = excluded.updated_at_utc";

// Every row of `statement` mapped by `spec` and `shape`; the first row that fails to map fails the whole list.
template <class Record, class Spec, class Shape>
db::Result<std::vector<Record>> collect_rows(db::Statement& statement, const Spec& spec, const Shape& shape) {
  std::vector<Record> records;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    // The end of the rows is the normal way out, so a query that matches nothing gives an empty
    // list and no error.
    if (!has_row) return records;
    ASSIGN_OR_RETURN(Record record, rows::map_row<Record>(spec, shape, statement));
    records.push_back(std::move(record));
  }
}

template <class Record, class Spec, class Shape>
std::expected<std::vector<Record>, WorkSettingsError> read_list(DatabaseLock& database, std::string_view sql,
                                                                const Spec& spec, const Shape& shape) {
  // The connection is declared before the statement and so outlives it; the rows are all collected
  // before either is destroyed.
  ASSIGN_OR_RETURN(auto connection, database.lock());
  ASSIGN_OR_RETURN(auto statement, connection->prepare(sql));
  return collect_rows<Record>(statement, spec, shape);
}

db::Result<std::pair<BatchGroup, BatchCombination>> read_group_and_combination(
    db::Connection& connection, const std::optional<std::string>& combination_id) {
  std::string sql(kGroupAndCombinationColumns);
  sql += combination_id ? kCombinationById : kFirstCombination;
  ASSIGN_OR_RETURN(auto statement, connection.prepare(sql));
  // Only kCombinationById has a ?1; SQLite reports a range error for a bind to a parameter that
  // the statement lacks.
  if (combination_id) RETURN_IF_ERROR(statement.bind(1, *combination_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(rows::no_rows_error());
  ASSIGN_OR_RETURN(BatchGroup group,
                   rows::map_row<BatchGroup>(base::AnswerTable<BatchGroup>::table, kEveryField, statement));
  ASSIGN_OR_RETURN(BatchCombination combination,
                   rows::map_row<BatchCombination>(kCombinationRow, kEveryField, statement, 4));
  return std::pair(std::move(group), std::move(combination));
}

db::Result<std::vector<BatchStep>> read_steps(db::Connection& connection, std::string_view combination_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(kStepsSql));
  RETURN_IF_ERROR(statement.bind(1, combination_id));
  return collect_rows<BatchStep>(statement, base::AnswerTable<BatchStep>::table, kStepShape);
}

// The values a step of a combination that is not set up is answered with (in memory only).
db::Result<void> apply_first_setup_values(db::Connection& connection, BatchStep& step) {
  const bool angle_like = step.category == "torque_test" || step.category == "torque_angle";
  step.start_torque.reset();
  step.torque_precision = 10.0;
  step.target_angle = angle_like ? std::optional<double>(1.0) : std::nullopt;
  step.angle_precision = step.category == "torque_angle" ? std::optional<double>(10.0) : std::nullopt;
  step.time_condition = step.category == "dynamic_torque" ? std::optional<std::string>("Off") : std::nullopt;
  step.pulse_threshold.reset();
  step.torque_multiplier_enabled = false;
  step.torque_multiplier_ratio = 1.0;
  step.torque_multiplier_stage.reset();
  // Without a sensor or a unit no torque can be derived. That is no error: the step keeps its
  // stored target_torque, and start_torque stays empty.
  if (!step.sensor_id || !step.torque_unit) return {};
  ASSIGN_OR_RETURN(const std::optional<double> ability, sensors::read_sensor_capacity(connection, *step.sensor_id));
  const std::optional<double> factor = core::is_supported_torque_unit(*step.torque_unit);
  if (!ability || !std::isfinite(*ability) || *ability <= 0.0 || !factor) return {};
  // The capacity is divided by the unit's factor to express it in the step's unit. With capacity
  // 50 and factor 2 the target is 50 * 0.4 / 2 = 10, and an angle-like step starts at 50 * 0.1 / 2
  // = 2.5; the other categories keep an empty start_torque.
  if (angle_like) step.start_torque = *ability * 0.1 / *factor;
  step.target_torque = *ability * 0.4 / *factor;
  return {};
}

db::Result<BatchOperationRecipe> read_recipe(db::Connection& connection,
                                             const std::optional<std::string>& combination_id) {
  ASSIGN_OR_RETURN(auto head, read_group_and_combination(connection, combination_id));
  BatchOperationRecipe recipe{std::move(head.first), std::move(head.second), {}, {}};
  // The id is read from the recipe because head has been moved from, and because combination_id
  // may be empty when the first combination was chosen.
  ASSIGN_OR_RETURN(recipe.steps, read_steps(connection, recipe.combination.id));
  if (!recipe.combination.setup_completed) {
    for (BatchStep& step : recipe.steps) RETURN_IF_ERROR(apply_first_setup_values(connection, step));
  }
  // Comes after the first-setup values, so that active_step shows the same values as its entry in
  // steps.
  recipe.progress = compute_batch_progress(recipe.steps);
  return recipe;
}

// Finds a number but does not reserve it: until the caller inserts a row with it, a second call
// gives the same one.
std::expected<std::int64_t, WorkSettingsError> first_free_pset_id(db::Connection& connection, std::string_view sql) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(sql));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(WorkSettingsErrorKind::PsetIdsExhausted);
  return statement.column_int64(0);
}

// Queues the category as its row reads on this connection, so a change must be written before the
// call. It begins no transaction: if a later target kind fails, the rows queued for earlier kinds
// stay unless the caller rolls back. With no target kind enabled it succeeds and queues nothing.
db::Result<void> queue_category(db::Connection& connection, std::string_view category_id) {
  ASSIGN_OR_RETURN(auto row, connection.prepare(kCategoryRowSql));
  RETURN_IF_ERROR(row.bind(1, category_id));
  ASSIGN_OR_RETURN(const bool has_row, row.step());
  if (!has_row) return std::unexpected(rows::no_rows_error());
  std::array<std::string, 4> columns;
  for (int i = 0; i < 4; ++i) RETURN_IF_ERROR(rows::read_column(row, i, "", columns[static_cast<std::size_t>(i)]));
  base::Json payload = base::Json::object();
  payload["id"] = columns[0];
  payload["name"] = columns[1];
  payload["created_at_utc"] = columns[2];
  payload["updated_at_utc"] = columns[3];
  payload["schema_version"] = 1;
  const std::string payload_text = payload.dump();

  ASSIGN_OR_RETURN(const auto kinds, record_store::list_enabled_sync_target_kinds(connection));
  for (const std::string& kind : kinds) {
    // Each kind gets its own id; when the upsert meets an unattempted pending row, this id is
    // dropped and the row's own stays.
    ASSIGN_OR_RETURN(const std::string id, rows::new_row_id());
    ASSIGN_OR_RETURN(auto upsert, connection.prepare(kCategoryUpsertSql));
    RETURN_IF_ERROR(upsert.bind(1, id));
    RETURN_IF_ERROR(upsert.bind(2, category_id));
    RETURN_IF_ERROR(upsert.bind(3, payload_text));
    RETURN_IF_ERROR(upsert.bind(4, kind));
    RETURN_IF_ERROR(upsert.run());
  }
  return {};
}

}  // namespace

bool is_batch_step_category(std::string_view category) {
  for (std::string_view known : kStepCategories) {
    if (category == known) return true;
  }
  return false;
}

db::Result<std::pair<BatchGroup, BatchCombination>> query_batch_group_and_combination(
    db::Connection& connection, const std::optional<std::string>& combination_id) {
  return read_group_and_combination(connection, combination_id);
}

// Gives the steps as stored, without the first-setup values that a recipe applies. An unknown
// combination gives an empty list, not an error.
db::Result<std::vector<BatchStep>> query_batch_steps(db::Connection& connection, std::string_view combination_id) {
  return read_steps(connection, combination_id);
}

// Expects the steps in working order, since the first unfinished one becomes active. Detected of
// expected counts 2/2, 0/1 and 3/3 give 3 total, 2 completed and the second step active. When
// every step is complete, or there are none, active_step stays empty.
BatchOperationProgress compute_batch_progress(const std::vector<BatchStep>& steps) {
  BatchOperationProgress progress;
  progress.total_steps = static_cast<std::int64_t>(steps.size());
  for (const BatchStep& step : steps) {
    if (step.detected_count >= step.expected_count) {
      ++progress.completed_steps;
    } else if (!progress.active_step) {
      progress.active_step = step;
    }
  }
  return progress;
}

std::expected<BatchOperationRecipe, WorkSettingsError> build_batch_operation_recipe(
    DatabaseLock& database, const std::optional<std::string>& combination_id) {
  // One lock spans the head, step and sensor reads, which run as separate statements.
  ASSIGN_OR_RETURN(auto connection, database.lock());
  return read_recipe(*connection, combination_id);
}

std::expected<std::vector<BatchGroup>, WorkSettingsError> query_batch_groups(DatabaseLock& database) {
  return read_list<BatchGroup>(database, kGroupsSql, base::AnswerTable<BatchGroup>::table, kEveryField);
}

std::expected<std::vector<BatchCategory>, WorkSettingsError> query_batch_categories(DatabaseLock& database) {
  return read_list<BatchCategory>(database, kCategoriesSql, base::AnswerTable<BatchCategory>::table, kEveryField);
}

std::expected<std::vector<BatchCombinationSummary>, WorkSettingsError> query_batch_combinations(
    DatabaseLock& database) {
  return read_list<BatchCombinationSummary>(database, kCombinationsSql, kSummaryRow, kEveryField);
}

std::expected<std::int64_t, WorkSettingsError> allocate_batch_pset_id(db::Connection& connection, PsetTable table) {
  switch (table) {
    case PsetTable::BatchCombinations:
      return first_free_pset_id(connection, kPsetSqlBatchCombinations);
  }
  return std::unexpected(WorkSettingsErrorKind::PsetIdsExhausted);  // unreachable: every table has its case
}

db::Result<void> enqueue_batch_category_sync(db::Connection& connection, std::string_view category_id) {
  return queue_category(connection, category_id);
}

}  // namespace kestrane::batch
