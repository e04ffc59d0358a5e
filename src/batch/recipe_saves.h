#pragma once

// The writers of the batch catalogue: a group, a category and a whole recipe (one combination with its steps and
// their schedules). Each checks its input before it touches the database, writes in one transaction under "SQLite
// connection", commits, releases the lock and reads the saved record back with the lock taken again; a failure
// before the commit rolls everything back, a failure of the read-back comes after the commit (the save stays).
// A check refuses with its kind (the sensor check with its own text), a database failure with its error, a poisoned
// lock with its text as Unavailable.
//
// The session check is the caller's and comes first; the caller holds no lock when it calls these.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/record.h"
#include "batch/recipe_queries.h"
#include "batch/recipe_records.h"

namespace kestrane::batch {

// A group to save: `id` absent, null or blank creates a new group. As an object (unknown keys skipped) or an array
// of exactly these three values in this order.
struct BatchGroupInput {
  std::optional<std::string> id;
  std::string work_serial;
  std::string name;
};

// A category to save: by `id` (a rename), else found by its name or created. As an object or an array of two.
struct BatchCategoryInput {
  std::optional<std::string> id;
  std::string name;
};

// One step of a recipe to save, with the settings its row stores (record_store::BatchStepSettings). The three
// multiplier keys are also read under their older names (`double_force_enabled`, `double_force_ratio`,
// `double_force_stage`); a step holding a key and its older name together is refused as "duplicate field `<key>`".
struct BatchStepInput : record_store::BatchStepSettings {
  std::string category;
  std::int64_t expected_count = 0;
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<std::string> torque_unit;
  std::optional<std::string> sensor_id;
  std::optional<std::int64_t> pulse_threshold;  // read, never stored
  std::optional<bool> torque_multiplier_enabled;
  std::optional<double> torque_multiplier_ratio;
  std::optional<std::int64_t> torque_multiplier_stage;

  static std::expected<BatchStepInput, std::string> from_json(const base::Json& json);
};

struct BatchOperationRecipeInput {
  std::optional<std::string> combination_id;
  std::optional<bool> create_new_combination;
  std::optional<std::string> group_id;
  std::string group_name;
  std::string work_serial;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::string name;
  std::string completion_action;
  std::vector<BatchStepInput> steps;
};

// Saves a group: the trimmed name, then the trimmed code must not be blank; an update by trimmed id keeps the
// group's number and creation time, a new group takes one more than the highest number. Answers the group as listed
// after the commit.
std::expected<BatchGroup, WorkSettingsError> save_batch_group(DatabaseLock& database, const BatchGroupInput& input);

// Saves a category: renamed by trimmed id, else the stored category of that exact name, else a new one; every
// combination linked to it takes its name, and it is queued for sync. Answers the category as listed after the
// commit.
std::expected<BatchCategory, WorkSettingsError> save_batch_category(DatabaseLock& database,
                                                                    const BatchCategoryInput& input);

// Checks the recipe (head, then each step in order; the first failure answers), then in one transaction checks
// each step's target against its sensor, resolves the group and the category, creates or updates the combination
// and replaces its steps and schedules (every count back to 0). Answers the saved recipe as read back.
std::expected<BatchOperationRecipe, WorkSettingsError> save_batch_operation_recipe(
    DatabaseLock& database, const BatchOperationRecipeInput& input);

}  // namespace kestrane::batch

namespace kestrane::base {

template <>
struct RecordTable<batch::BatchGroupInput> {
  using T = batch::BatchGroupInput;
  static constexpr auto table =
      record<T>("BatchGroupInput", field("id", &T::id), field("work_serial", &T::work_serial), field("name", &T::name));
};

template <>
struct RecordTable<batch::BatchCategoryInput> {
  using T = batch::BatchCategoryInput;
  static constexpr auto table = record<T>("BatchCategoryInput", field("id", &T::id), field("name", &T::name));
};

template <>
struct RecordTable<batch::BatchOperationRecipeInput> {
  using T = batch::BatchOperationRecipeInput;
  static constexpr auto table =
      record<T>("BatchOperationRecipeInput", field("combination_id", &T::combination_id),
                field("create_new_combination", &T::create_new_combination), field("group_id", &T::group_id),
                field("group_name", &T::group_name), field("work_serial", &T::work_serial),
                field("category_id", &T::category_id), field("category_name", &T::category_name),
                field("name", &T::name), field("completion_action", &T::completion_action), field("steps", &T::steps));
};

}  // namespace kestrane::base
