/*
 * Checks and stores batch recipes, groups and categories, and answers each save with the record
 * read back from the database. A recipe first passes the checks that need no database; then one
 * transaction checks its sensors, settles group and category, inserts or updates the combination
 * and replaces its steps. The write helpers work on a connection that is already locked. The three
 * save functions at the end take the lock, release it and only then read back, because the read
 * functions lock for themselves. A failing step returns early, before commit() is reached.
 */
#include "batch/recipe_saves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "db/record_store/record_rows.h"
#include "sensors/sensor_registry.h"

namespace kestrane::batch {

namespace {

namespace rows = record_store::detail;
using enum WorkSettingsErrorKind;

// ---- Reading a step -------------------------------------------------------------------------------------------

using I = BatchStepInput;

// The array form: the nineteen values in this order.
constexpr auto kStepTable = base::record<I>(
    "BatchStepInput", base::field("category", &I::category), base::field("expected_count", &I::expected_count),
    base::field("start_torque", &I::start_torque), base::field("target_torque", &I::target_torque),
    base::field("target_angle", &I::target_angle), base::field("torque_unit", &I::torque_unit),
    base::field("sensor_id", &I::sensor_id), base::field("torque_condition", step_setting<I>(&I::torque_condition)),
    base::field("torque_precision", step_setting<I>(&I::torque_precision)),
    base::field("angle_condition", step_setting<I>(&I::angle_condition)),
    base::field("angle_precision", step_setting<I>(&I::angle_precision)),
    base::field("time_condition", step_setting<I>(&I::time_condition)),
    base::field("time_precision", step_setting<I>(&I::time_precision)),
    base::field("pulse_threshold", &I::pulse_threshold), base::field("control_mode", step_setting<I>(&I::control_mode)),
    base::field("tool_type", step_setting<I>(&I::tool_type)),
    base::field("torque_multiplier_enabled", &I::torque_multiplier_enabled),
    base::field("torque_multiplier_ratio", &I::torque_multiplier_ratio),
    base::field("torque_multiplier_stage", &I::torque_multiplier_stage));

// The object form: the nineteen keys and the three older names.
struct OlderName {
  // The name that kStepTable knows. An older name in an object is translated to it before the
  // reader runs.
  std::string_view key;
  std::string_view older;
};
constexpr std::array<OlderName, 3> kOlderNames{{{"torque_multiplier_enabled", "double_force_enabled"},
                                                {"torque_multiplier_ratio", "double_force_ratio"},
                                                {"torque_multiplier_stage", "double_force_stage"}}};

}  // namespace

// An array, or any other value that is not an object, goes straight to the reader, since it has no
// keys to rename. An object is copied with its older keys replaced first, so the table needs just
// one name for each value.
std::expected<BatchStepInput, std::string> BatchStepInput::from_json(const base::Json& json) {
  if (!json.is_object()) return base::read_record(kStepTable, json);
  for (const OlderName& name : kOlderNames) {
    // An object giving both names of one value is refused even when the two values agree. Without
    // this test the renaming below would let one of them silently overwrite the other.
    if (json.contains(name.key) && json.contains(name.older)) {
      return std::unexpected(base::duplicate_field_message(name.key));
    }
  }
  // The older names are read into the three members in place of the current ones.
  base::Json renamed = base::Json::object();
  for (auto it = json.begin(); it != json.end(); ++it) {
    const auto older = std::ranges::find(kOlderNames, it.key(), &OlderName::older);
    // For example, "double_force_ratio" with 2.5 becomes "torque_multiplier_ratio" with 2.5. A key
    // that is no older name, known or unknown, is copied unchanged and left for the reader to
    // judge.
    renamed[older == kOlderNames.end() ? it.key() : std::string(older->key)] = *it;
  }
  return base::read_record(kStepTable, renamed);
}

namespace {

// ---- Checks -----------------------------------------------------------------------------------------------------

std::string trimmed(std::string_view text) {
  return std::string(core::trim_white_space(text));
}
// The text trimmed, or empty when it is absent.
std::string filled(const std::optional<std::string>& text) {
  return text ? trimmed(*text) : std::string();
}

// NaN and both infinities fail the first test; 0 itself passes.
bool finite_at_least_zero(double value) {
  return std::isfinite(value) && value >= 0.0;
}

// The result converts to any std::expected with this error type, so every check and helper can
// return it whatever its own value type is.
std::unexpected<WorkSettingsError> fail(WorkSettingsErrorKind kind) {
  return std::unexpected(WorkSettingsError(kind));
}

// One of work serial and name is enough: insert_combination can generate a serial, and
// update_combination keeps the stored one. Both are judged trimmed, so a name made of blanks
// counts as missing.
std::expected<void, WorkSettingsError> check_head(const BatchOperationRecipeInput& input) {
  if (core::trim_white_space(input.work_serial).empty() && core::trim_white_space(input.name).empty()) {
    return fail(BatchNameOrNumber);
  }
  // Compared byte for byte and untrimmed, because the text is later stored exactly as given:
  // "Next" or "stop " is refused.
  const std::string& action = input.completion_action;
  if (action != "stop" && action != "next" && action != "cycle") return fail(CompletionAction);
  // replace_steps deletes the old steps before it inserts the new ones, so an empty list would
  // leave the combination with no steps at all.
  if (input.steps.empty()) return fail(NoBatchSteps);
  return {};
}

// Only an absent unit becomes "Nm"; an empty text stays empty and reaches the unit check as it is.
// The check, the sensor comparison and the insert all ask here, so they work with the same unit.
std::string unit_of(const BatchStepInput& step) {
  return step.torque_unit.value_or("Nm");
}

// The first failing test decides which refusal is answered, so reordering the tests changes what
// the caller sees. Later code leans on them: the batch sum needs a positive count, and insert_step
// assumes a condition name that was accepted here.
std::expected<void, WorkSettingsError> check_step(const BatchStepInput& step) {
  if (!is_batch_step_category(step.category)) {
    return std::unexpected(WorkSettingsError(StepCategoryUnsupported, step.category));
  }
  // The controller counts a batch in 32 bits: a larger count would refuse every completion of the step.
  if (step.expected_count < 1 || step.expected_count > std::numeric_limits<std::uint32_t>::max()) {
    return fail(BatchJobCount);
  }
  // The finite test is needed beside the comparison: NaN <= 0.0 is false, so NaN would otherwise
  // pass as a target.
  if (!step.target_torque || !std::isfinite(*step.target_torque) || *step.target_torque <= 0.0) {
    return fail(TargetTorque);
  }
  if (!core::is_supported_torque_unit(unit_of(step))) {
    return std::unexpected(WorkSettingsError(TorqueUnitUnsupported, unit_of(step)));
  }
  if (filled(step.sensor_id).empty()) return fail(StepSensorRequired);
  const bool torque_angle = step.category == "torque_angle";
  if (torque_angle || step.category == "torque_test") {
    // A missing angle becomes NaN and so fails the same test as one out of range. Both ends are
    // included: 1 and 360 pass, 0.5 and 361 do not.
    const double angle = step.target_angle.value_or(NAN);
    if (!std::isfinite(angle) || angle < 1.0 || angle > 360.0) return fail(TargetAngle);
    // The start torque must be given but may be 0. insert_step stores it for just these two
    // categories.
    if (!step.start_torque || !finite_at_least_zero(*step.start_torque)) return fail(AngleStartTorque);
  }
  // An absent condition is accepted, and insert_step then stores "plus_minus". A value for which
  // condition_name has no name is refused like one with an unsupported name.
  if (step.torque_condition) {
    const std::optional<std::string_view> name = core::condition_name(*step.torque_condition);
    if (!name || (*name != "plus_minus" && *name != "greater_than")) return fail(TorqueCondition);
  }
  if (step.torque_precision && !finite_at_least_zero(*step.torque_precision)) return fail(TorqueTolerance);
  const std::string control = trimmed(step.control_mode.value_or(""));
  // The range is tested here for steps that are not "torque_angle" and for those under "Torque"
  // control. Under another control mode the precision is left to the judgement below, which
  // receives it as given.
  if (step.angle_precision && (!torque_angle || control == "Torque") && !finite_at_least_zero(*step.angle_precision)) {
    return fail(AngleRange);
  }
  if (torque_angle) {
    if (control.empty()) return fail(StepControlModeRequired);
    const std::string condition = trimmed(step.angle_condition.value_or(""));
    if (condition.empty()) return fail(StepAngleConditionRequired);
    const double angle = step.target_angle.value_or(0.0);
    // A trial judgement with the target angle as both first and last argument shows whether angle,
    // precision, control mode and condition go together; a result that tests false refuses the
    // step. The angle was already found between 1 and 360, so its 0.0 fallback is not reached,
    // while a missing precision does enter as 0.
    if (!core::judge_torque_angle(angle, step.angle_precision.value_or(0.0), control, condition, angle)) {
      return fail(AngleCompatibility);
    }
  }
  if (step.time_precision && !finite_at_least_zero(*step.time_precision)) return fail(StepTimeRange);
  // Ratio and stage are checked whenever they are given, even with the multiplier switched off.
  // Absent ones pass and are filled in by insert_step.
  if (step.torque_multiplier_ratio &&
      (!std::isfinite(*step.torque_multiplier_ratio) || *step.torque_multiplier_ratio <= 0.0)) {
    return fail(StepMultiplierRatio);
  }
  if (step.torque_multiplier_stage && (*step.torque_multiplier_stage < 1 || *step.torque_multiplier_stage > 3)) {
    return fail(StepMultiplierStage);
  }
  return {};
}

// ---- Writing ----------------------------------------------------------------------------------------------------

// `sql` prepared with `values` bound to ?1, ?2, ... in order.
template <class... Values>
db::Result<db::Statement> bound(db::Connection& connection, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare(sql));
  // The fold below runs left to right and counts up before each bind, so the first value goes to
  // ?1. After a failure the remaining binds are skipped and the first error is kept: if ?2 of
  // three values fails, ?3 is not tried.
  int index = 0;
  db::Result<void> result;
  ((result = result ? statement.bind(++index, values) : result), ...);
  if (!result) return std::unexpected(std::move(result.error()));
  return statement;
}

// Runs a writing statement with its values.
template <class... Values>
db::Result<void> run(db::Connection& connection, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, bound(connection, sql, values...));
  return statement.run();
}

// The first column of the first row as text, or none without a row.
template <class... Values>
db::Result<std::optional<std::string>> first_text(db::Connection& connection, std::string_view sql,
                                                  const Values&... values) {
  ASSIGN_OR_RETURN(auto statement, bound(connection, sql, values...));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  // An empty optional says that no row matched, while a database failure travels as the error.
  // write_category needs the difference: the first means insert, the second means stop.
  if (!has_row) return std::optional<std::string>();
  std::string text;
  RETURN_IF_ERROR(rows::read_column(statement, 0, "", text));
  return std::optional<std::string>(std::move(text));
}

// A text that one row must give: no row is the database layer's no-rows failure.
template <class... Values>
db::Result<std::string> required_text(db::Connection& connection, std::string_view sql, const Values&... values) {
  ASSIGN_OR_RETURN(std::optional<std::string> found, first_text(connection, sql, values...));
  if (!found) return std::unexpected(rows::no_rows_error());
  return std::move(*found);
}

// A text that one row must give, with any failure answered as `refusal`.
std::expected<std::string, WorkSettingsError> found_or(db::Connection& connection, std::string_view sql,
                                                       std::string_view value, WorkSettingsErrorKind refusal) {
  auto text = required_text(connection, sql, value);
  if (!text) return fail(refusal);
  return std::move(*text);
}

db::Result<std::string> new_id() {
  return rows::new_row_id();
}

// The group comes from the first source that applies: the given group id, then the group of the
// combination being updated, then the default group. The id is read from a row each time, so a
// group that does not exist is caught before anything refers to it.
std::expected<std::string, WorkSettingsError> resolve_group(db::Connection& connection,
                                                            const BatchOperationRecipeInput& input) {
  if (const std::string group_id = filled(input.group_id); !group_id.empty()) {
    return found_or(connection, "SELECT id FROM batch_groups WHERE id = ?1", group_id, RecipeGroupNotFound);
  }
  const std::string combination_id = filled(input.combination_id);
  // When a new combination is asked for, a combination id in the input is ignored and does not
  // lend its group. The join also requires the group row, so a combination whose group is missing
  // is refused as not found.
  if (!input.create_new_combination.value_or(false) && !combination_id.empty()) {
    return found_or(connection,
                    "SELECT c.group_id FROM batch_combinations c JOIN batch_groups g ON g.id = c.group_id "
                    "WHERE c.id = ?1",
                    combination_id, CombinationNotFound);
  }
  // The default group is not created here; without its row the save ends with the no-rows failure.
  return required_text(connection, "SELECT id FROM batch_groups WHERE id = ?1", kDefaultGroupId);
}

// The pair that the combination row stores side by side, so that its name matches the category row
// at the time of the save.
struct ResolvedCategory {
  std::string id;
  std::string name;
};

// An id wins over a name, and the stored name then replaces any name in the input. A name alone
// finds its category or creates it. With neither, the result is empty and nothing is queued for
// sync.
std::expected<std::optional<ResolvedCategory>, WorkSettingsError> resolve_category(
    db::Connection& connection, const BatchOperationRecipeInput& input) {
  std::optional<ResolvedCategory> category;
  const std::string category_id = filled(input.category_id);
  const std::string category_name = filled(input.category_name);
  if (!category_id.empty()) {
    const std::string& id = category_id;
    ASSIGN_OR_RETURN(std::string name,
                     found_or(connection, "SELECT name FROM batch_categories WHERE id = ?1", id, CategoryIdNotFound));
    category = ResolvedCategory{id, std::move(name)};
  } else if (!category_name.empty()) {
    const std::string& name = category_name;
    ASSIGN_OR_RETURN(const std::string fresh_id, new_id());
    // OR IGNORE skips the insert when it would break a uniqueness rule, so the fresh id may end up
    // unused. That is why the id is read back by name instead of being assumed.
    RETURN_IF_ERROR(run(connection,
                        "INSERT OR IGNORE INTO batch_categories (id, name, created_at_utc, updated_at_utc) VALUES "
                        "(?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                        fresh_id, name));
    ASSIGN_OR_RETURN(std::string id,
                     required_text(connection, "SELECT id FROM batch_categories WHERE name = ?1", name));
    category = ResolvedCategory{std::move(id), name};
  }
  // Queued after the insert, because the queue entry is built from the category's row, and inside
  // the caller's transaction, so that both are committed together. This also happens for a
  // category that already existed.
  if (category) RETURN_IF_ERROR(enqueue_batch_category_sync(connection, category->id));
  return category;
}

// No category gives an empty value in both functions. The insert stores it as NULL, and the update
// takes a NULL id as the sign to keep the stored pair.
std::optional<std::string> category_id_of(const std::optional<ResolvedCategory>& category) {
  return category ? std::optional(category->id) : std::nullopt;
}
std::optional<std::string> category_name_of(const std::optional<ResolvedCategory>& category) {
  return category ? std::optional(category->name) : std::nullopt;
}

// "BATCH-001" to "BATCH-999": the lowest whose text no combination's space-trimmed work serial equals, ignoring
// ASCII case. None free is the no-rows failure.
constexpr std::string_view kGeneratedSerialSql =
    "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 999) "
    "SELECT printf('BATCH-%03d', n.value) FROM n WHERE NOT EXISTS (SELECT 1 FROM batch_combinations "
    "WHERE TRIM(work_serial) = printf('BATCH-%03d', n.value) COLLATE NOCASE) ORDER BY n.value LIMIT 1";

// Numbers count up within one group and gaps are not refilled: with 1, 2 and 5 stored the next is
// 6. MAX over no rows is NULL, which COALESCE turns into 0, so the first combination of a group
// gets 1.
db::Result<std::int64_t> next_combination_no(db::Connection& connection, const std::string& group_id) {
  ASSIGN_OR_RETURN(
      auto statement,
      bound(connection, "SELECT COALESCE(MAX(combination_no), 0) + 1 FROM batch_combinations WHERE group_id = ?1",
            group_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(rows::no_rows_error());
  return statement.column_int64(0);
}

// Allocates pset_id, serial and number by reading what is in use, then inserts. These reads and
// the insert must stay in the same transaction under the lock, or another save could take the same
// values in between.
std::expected<std::string, WorkSettingsError> insert_combination(db::Connection& connection,
                                                                 const BatchOperationRecipeInput& input,
                                                                 const std::string& group_id,
                                                                 const std::optional<ResolvedCategory>& category) {
  ASSIGN_OR_RETURN(std::string id, new_id());
  ASSIGN_OR_RETURN(const std::int64_t pset_id, allocate_batch_pset_id(connection, PsetTable::BatchCombinations));
  std::string serial = trimmed(input.work_serial);
  // A blank serial gets the lowest free one: with "BATCH-001" and " batch-002 " stored, the new
  // serial is "BATCH-003". A given serial is used as it is, without a test for duplicates.
  if (serial.empty()) {
    ASSIGN_OR_RETURN(serial, required_text(connection, kGeneratedSerialSql));
  }
  ASSIGN_OR_RETURN(const std::int64_t number, next_combination_no(connection, group_id));
  RETURN_IF_ERROR(run(connection,
                      "INSERT INTO batch_combinations (id, group_id, work_serial, combination_no, pset_id, name, "
                      "category_id, category_name, completion_action, created_at_utc, updated_at_utc, "
                      "setup_completed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 1)",
                      id, group_id, serial, number, pset_id, trimmed(input.name), category_id_of(category),
                      category_name_of(category), input.completion_action));
  return id;
}

std::expected<std::string, WorkSettingsError> update_combination(db::Connection& connection,
                                                                 const BatchOperationRecipeInput& input,
                                                                 const std::string& group_id,
                                                                 const std::optional<ResolvedCategory>& category) {
  // Without a combination id the update goes to the group's combination with the lowest pset_id; a
  // group that has none ends in the no-rows failure. The row moves to the resolved group, while
  // its pset_id and combination_no stay as they are. Unlike the serial, a blank name is written.
  std::string id = filled(input.combination_id);
  if (id.empty()) {
    ASSIGN_OR_RETURN(
        id, required_text(connection, "SELECT id FROM batch_combinations WHERE group_id = ?1 ORDER BY pset_id LIMIT 1",
                          group_id));
  }
  // An empty work serial keeps the stored one; no category keeps the stored pair.
  RETURN_IF_ERROR(run(connection,
                      "UPDATE batch_combinations SET group_id = ?2, "
                      "work_serial = CASE WHEN ?3 = '' THEN work_serial ELSE ?3 END, name = ?4, "
                      "category_id = CASE WHEN ?5 IS NULL THEN category_id ELSE ?5 END, "
                      "category_name = CASE WHEN ?5 IS NULL THEN category_name ELSE ?6 END, completion_action = ?7, "
                      "setup_completed = 1, updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                      id, group_id, trimmed(input.work_serial), trimmed(input.name), category_id_of(category),
                      category_name_of(category), input.completion_action));
  // SQLite counts a matched row as changed even when its values stay the same, so 0 can only mean
  // that no row has this id.
  if (connection.changes() == 0) return fail(CombinationNotFound);
  return id;
}

// pulse_threshold is written as a literal NULL, so it takes no parameter: ?15 is time_precision
// and ?16 already control_mode. The multiplier columns carry the older names. A new column must be
// added here and at the same place in insert_step's argument list.
constexpr std::string_view kInsertStepSql =
    "INSERT INTO batch_steps (id, combination_id, step_number, category, start_torque, target_torque, target_angle, "
    "torque_unit, sensor_id, torque_condition, torque_precision, angle_condition, angle_precision, time_condition, "
    "time_precision, pulse_threshold, control_mode, tool_type, double_force_enabled, double_force_ratio, "
    "double_force_stage, created_at_utc, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, NULL, ?16, ?17, ?18, ?19, ?20, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";
// The detected count starts at 0, so a freshly saved step has no progress.
constexpr std::string_view kInsertScheduleSql =
    "INSERT INTO batch_step_schedules (id, combination_id, step_id, expected_count, detected_count, created_at_utc, "
    "updated_at_utc) VALUES (?1, ?2, ?3, ?4, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

// Writes the step and then its schedule, which refers to it by step_id. The values are those
// check_step accepted, with defaults for what was left out.
db::Result<void> insert_step(db::Connection& connection, const std::string& combination_id, std::int64_t number,
                             const BatchStepInput& step) {
  ASSIGN_OR_RETURN(const std::string step_id, new_id());
  const bool angle_like = step.category == "torque_angle" || step.category == "torque_test";
  const bool multiplier = step.torque_multiplier_enabled.value_or(false);
  // check_step let through just "plus_minus" and "greater_than", so the inner fallback serves only
  // a value without a name, which a checked step does not have.
  const std::string condition = step.torque_condition
                                    ? std::string(core::condition_name(*step.torque_condition).value_or("plus_minus"))
                                    : std::string("plus_minus");
  // The start torque is dropped for categories other than the two angle ones, and a missing torque
  // precision becomes 5.0. With the multiplier on and nothing else given, 1, ratio 1.0 and stage 1
  // are stored; with it off, ratio 2.5 and stage 2 become 0, 2.5 and NULL.
  RETURN_IF_ERROR(run(connection, kInsertStepSql, step_id, combination_id, number, step.category,
                      angle_like ? step.start_torque : std::nullopt, step.target_torque, step.target_angle,
                      unit_of(step), trimmed(step.sensor_id.value_or("")), condition,
                      step.torque_precision.value_or(5.0), step.angle_condition, step.angle_precision,
                      step.time_condition, step.time_precision, step.control_mode, step.tool_type,
                      std::int64_t{multiplier ? 1 : 0}, step.torque_multiplier_ratio.value_or(1.0),
                      multiplier ? std::optional(step.torque_multiplier_stage.value_or(1)) : std::nullopt));
  ASSIGN_OR_RETURN(const std::string schedule_id, new_id());
  return run(connection, kInsertScheduleSql, schedule_id, combination_id, step_id, step.expected_count);
}

// Saving never edits a step in place: the old rows go and each step is inserted with a new id.
// Step ids read before the save therefore no longer match, and the detected counts start over,
// even when the input equals what was stored.
db::Result<void> replace_steps(db::Connection& connection, const std::string& combination_id,
                               const std::vector<BatchStepInput>& steps) {
  // Schedules are deleted before the steps they refer to. For a combination just inserted both
  // deletes find nothing.
  RETURN_IF_ERROR(run(connection, "DELETE FROM batch_step_schedules WHERE combination_id = ?1", combination_id));
  RETURN_IF_ERROR(run(connection, "DELETE FROM batch_steps WHERE combination_id = ?1", combination_id));
  // The position in the input decides the step number, starting at 1.
  std::int64_t number = 0;
  for (const BatchStepInput& step : steps) RETURN_IF_ERROR(insert_step(connection, combination_id, ++number, step));
  return {};
}

// The recipe's writes in one transaction on the locked connection; answers the saved combination's id.
std::expected<std::string, WorkSettingsError> write_recipe(db::Connection& connection,
                                                           const BatchOperationRecipeInput& input) {
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  // Every step is compared with its sensor before the first write, so a target the sensor refuses
  // stops the save while the tables are still untouched.
  for (const BatchStepInput& step : input.steps) {
    // Checked present and positive before the transaction began.
    RETURN_IF_ERROR(sensors::check_target_torque_for_sensor(connection, step.sensor_id.value_or(""),
                                                            step.target_torque.value_or(0.0), unit_of(step)),
                    profiles::sensor_target_refused);
  }
  ASSIGN_OR_RETURN(const std::string group_id, resolve_group(connection, input));
  // A blank group name keeps the stored one. The change count needs no test, since resolve_group
  // has just read this id from the table in the same transaction.
  if (const std::string group_name = trimmed(input.group_name); !group_name.empty()) {
    RETURN_IF_ERROR(run(connection,
                        "UPDATE batch_groups SET name = ?2, updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                        "WHERE id = ?1",
                        group_id, group_name));
  }
  // Settled before the combination, whose row stores the category's id and name.
  ASSIGN_OR_RETURN(const auto category, resolve_category(connection, input));
  std::string combination_id;
  if (input.create_new_combination.value_or(false)) {
    ASSIGN_OR_RETURN(combination_id, insert_combination(connection, input, group_id, category));
  } else {
    ASSIGN_OR_RETURN(combination_id, update_combination(connection, input, group_id, category));
  }
  // The steps need the combination's id, so they follow it. The commit comes last and makes group
  // name, category, sync entry, combination and steps visible together.
  RETURN_IF_ERROR(replace_steps(connection, combination_id, input.steps));
  RETURN_IF_ERROR(transaction.commit());
  return combination_id;
}

// ---- Groups and categories --------------------------------------------------------------------------------------

std::expected<std::string, WorkSettingsError> write_group(db::Connection& connection, const BatchGroupInput& input,
                                                          const std::string& work_serial, const std::string& name) {
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  // A given id updates that group and leaves its group_no alone; a blank one creates a group with
  // a new id.
  std::string id = filled(input.id);
  if (!id.empty()) {
    RETURN_IF_ERROR(run(connection,
                        "UPDATE batch_groups SET work_serial = ?2, name = ?3, updated_at_utc = "
                        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                        id, work_serial, name));
    if (connection.changes() == 0) return fail(GroupNotFound);
  } else {
    ASSIGN_OR_RETURN(id, new_id());
    // The number is read inside this transaction, under the lock: one more than the highest, 1 for the first.
    RETURN_IF_ERROR(run(connection,
                        "INSERT INTO batch_groups (id, work_serial, group_no, name, created_at_utc, updated_at_utc) "
                        "VALUES (?1, ?2, (SELECT COALESCE(MAX(group_no), 0) + 1 FROM batch_groups), ?3, "
                        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                        id, work_serial, name));
  }
  RETURN_IF_ERROR(transaction.commit());
  return id;
}

std::expected<std::string, WorkSettingsError> write_category(db::Connection& connection,
                                                             const BatchCategoryInput& input, const std::string& name) {
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  // A given id renames that category. Without one, the name decides between reusing a row and
  // inserting a new one.
  std::string id = filled(input.id);
  if (!id.empty()) {
    RETURN_IF_ERROR(run(connection,
                        "UPDATE batch_categories SET name = ?2, updated_at_utc = "
                        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                        id, name));
    if (connection.changes() == 0) return fail(CategoryNotFound);
  } else {
    ASSIGN_OR_RETURN(auto found, first_text(connection, "SELECT id FROM batch_categories WHERE name = ?1", name));
    // Saving a known name again answers the existing category instead of adding a second one with
    // that name.
    if (found) {
      id = std::move(*found);
    } else {
      ASSIGN_OR_RETURN(id, new_id());
      RETURN_IF_ERROR(run(connection,
                          "INSERT INTO batch_categories (id, name, created_at_utc, updated_at_utc) VALUES (?1, ?2, "
                          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                          id, name));
    }
  }
  // Combinations hold their own copy of the category name, so a rename has to be carried over to
  // them. Rows are matched by category_id; those that carry just a name are not touched. For a
  // category inserted above nothing matches.
  RETURN_IF_ERROR(run(connection,
                      "UPDATE batch_combinations SET category_name = ?2, updated_at_utc = "
                      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE category_id = ?1",
                      id, name));
  // Must follow the insert or rename, because the queue entry takes the name and time stamps from
  // the row as it stands now.
  RETURN_IF_ERROR(enqueue_batch_category_sync(connection, id));
  RETURN_IF_ERROR(transaction.commit());
  return id;
}

}  // namespace

// The input is checked before the lock is taken, so a refused save does not hold up other users of
// the connection.
std::expected<BatchGroup, WorkSettingsError> save_batch_group(DatabaseLock& database, const BatchGroupInput& input) {
  const std::string name = trimmed(input.name);
  const std::string work_serial = trimmed(input.work_serial);
  if (name.empty()) return fail(GroupNameRequired);
  if (work_serial.empty()) return fail(GroupCodeRequired);
  std::string id;
  {
    // The inner block ends the hold on the connection before the read below, which takes the same
    // lock itself; calling it while still holding the lock would break its contract.
    ASSIGN_OR_RETURN(auto connection, database.lock());
    ASSIGN_OR_RETURN(id, write_group(*connection, input, work_serial, name));
  }
  ASSIGN_OR_RETURN(const auto groups, query_batch_groups(database));
  const auto saved = std::ranges::find(groups, id, &BatchGroup::id);
  // The lock was free between the write and this read, so the group may have been removed
  // meanwhile. For the same reason the answer can include a later change.
  if (saved == groups.end()) return fail(GroupNotFound);
  return *saved;
}

// Takes the same course as save_batch_group: check, write under the lock, release, then find the
// saved id in a fresh list. When the name was already known, the id found is that of the existing
// category.
std::expected<BatchCategory, WorkSettingsError> save_batch_category(DatabaseLock& database,
                                                                    const BatchCategoryInput& input) {
  const std::string name = trimmed(input.name);
  if (name.empty()) return fail(CategoryNameRequired);
  std::string id;
  {
    ASSIGN_OR_RETURN(auto connection, database.lock());
    ASSIGN_OR_RETURN(id, write_category(*connection, input, name));
  }
  ASSIGN_OR_RETURN(const auto categories, query_batch_categories(database));
  const auto saved = std::ranges::find(categories, id, &BatchCategory::id);
  if (saved == categories.end()) return fail(CategoryNotFound);
  return *saved;
}

// Checks that need no database run first, so most wrong input is refused without touching the lock
// or opening a transaction.
std::expected<BatchOperationRecipe, WorkSettingsError> save_batch_operation_recipe(
    DatabaseLock& database, const BatchOperationRecipeInput& input) {
  RETURN_IF_ERROR(check_head(input));
  std::uint64_t batch_size = 0;  // each step is at most 2^32 - 1: the sum cannot overflow
  for (const BatchStepInput& step : input.steps) {
    RETURN_IF_ERROR(check_step(step));
    // The cast needs the check before it: a negative count would turn into a huge unsigned one.
    batch_size += static_cast<std::uint64_t>(step.expected_count);
  }
  // Counts that are fine one by one can still be too large together: two steps of 3,000,000,000
  // each pass, but their sum of 6,000,000,000 is above 4,294,967,295 and is refused.
  if (batch_size > std::numeric_limits<std::uint32_t>::max()) return fail(BatchJobCount);
  std::string combination_id;
  {
    ASSIGN_OR_RETURN(auto connection, database.lock());
    ASSIGN_OR_RETURN(combination_id, write_recipe(*connection, input));
  }
  // Runs after the lock is released, since it takes the lock itself. The answer is built from the
  // stored rows, so it shows generated serials, new step ids and filled-in defaults. A failure
  // here does not undo the save, which is already committed.
  return build_batch_operation_recipe(database, combination_id);
}

}  // namespace kestrane::batch
