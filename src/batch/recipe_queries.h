#pragma once

// The read side of batch recipes and the small services of their save paths.
//
// Row reads are strict: a text field takes TEXT only, an integer field INTEGER only, a number field REAL or
// INTEGER, a flag INTEGER (true when not 0); an optional field also takes NULL. The first column that its field
// refuses fails the whole read with its database error; no partial list is ever returned.
//
// Locks: the functions taking a `DatabaseLock&` take "SQLite connection" themselves and release it before they
// return, so the caller must not hold it. The functions taking a `db::Connection&` take no lock: the caller holds
// "SQLite connection" (and, for the writers, its open transaction, which they neither begin nor commit).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/named_lock.h"
#include "batch/recipe_records.h"
#include "db/connection.h"
#include "profiles/work_settings_error.h"

namespace kestrane::batch {

using DatabaseLock = base::NamedLock<db::Connection>;

inline constexpr std::string_view kDefaultGroupId = "default-batch-group";
// The batch recipes answer through the work-settings family: their refusals are its kinds.
using WorkSettingsError = profiles::WorkSettingsError;
using WorkSettingsErrorKind = profiles::WorkSettingsErrorKind;

// True exactly for "static_torque", "dynamic_torque", "torque_angle" and "torque_test" (byte for byte).
bool is_batch_step_category(std::string_view category);

// The group and the combination of one row of the inner join of the two tables: the combination whose id equals
// `combination_id` exactly, or without an id the one with the lowest `pset_id` whose group exists. No row fails with
// the no-row failure (SQLITE_DONE, "Query returned no rows"). This read and the steps' are the work start's and the
// batch completion's, whose families map the database failure themselves.
db::Result<std::pair<BatchGroup, BatchCombination>> query_batch_group_and_combination(
    db::Connection& connection, const std::optional<std::string>& combination_id);

// The combination's steps in ascending step number, each with its schedule's counts (a step without a schedule:
// expected 1, the other counts 0).
db::Result<std::vector<BatchStep>> query_batch_steps(db::Connection& connection, std::string_view combination_id);

// Total steps, steps whose detected count reaches their expected count, and a copy of the first step that does not.
BatchOperationProgress compute_batch_progress(const std::vector<BatchStep>& steps);

// The recipe of `combination_id` (used as given) or of the first combination, read under one hold of "SQLite
// connection" without a transaction. A combination that is not set up is answered with first-setup values in its
// steps (start torque and target from the sensor's capacity where it is known, precisions 10, no multiplier);
// nothing is written back. A step whose sensor row is missing keeps the fixed first-setup values only.
std::expected<BatchOperationRecipe, WorkSettingsError> build_batch_operation_recipe(
    DatabaseLock& database, const std::optional<std::string>& combination_id);

// Every group in ascending `group_no`.
std::expected<std::vector<BatchGroup>, WorkSettingsError> query_batch_groups(DatabaseLock& database);

// The stored categories and the legacy ones, equal entries once, ordered by name byte for byte.
std::expected<std::vector<BatchCategory>, WorkSettingsError> query_batch_categories(DatabaseLock& database);

// Every combination, with or without a group row, in ascending `pset_id`.
std::expected<std::vector<BatchCombinationSummary>, WorkSettingsError> query_batch_combinations(DatabaseLock& database);

// The combination tables whose `pset_id` a parameter-set id is drawn from: the name is always one of these
// constants and never a caller's text, since it is written into the statement.
enum class PsetTable : std::uint8_t { BatchCombinations };

// The lowest of 1 to 999 that no row of `table` uses as `pset_id`; PsetIdsExhausted when every one is used.
std::expected<std::int64_t, WorkSettingsError> allocate_batch_pset_id(db::Connection& connection, PsetTable table);

// Queues the category `category_id` for sync: one "upsert" entry per enabled sync target kind ("mysql" when none is
// enabled) carrying the row's id, name and time stamps with schema version 1. An entry already queued for the
// category and kind takes the new payload and returns to pending with no attempt and a raised claim generation; it
// keeps its id only while it was pending and never attempted. A category id without a row fails with
// "Query returned no rows" and writes nothing.
db::Result<void> enqueue_batch_category_sync(db::Connection& connection, std::string_view category_id);

}  // namespace kestrane::batch
