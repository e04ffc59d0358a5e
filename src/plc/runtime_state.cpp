/*
 * Keeps the active batch combination and the tool lock in a single database row and mirrors them
 * into the in-memory controller state. Selecting a batch checks it, restarts its schedules and
 * stores it in one transaction, and only then publishes it; restoring reads the stored rows back
 * and fills the controller state from them. Failures travel as a kind with a value and a number,
 * and one table gives each kind its text and its line controller code. Database locks are released
 * before the controller's are taken.
 */
#include "plc/runtime_state.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "batch/step_schedule.h"
#include "plc/settings_revision.h"

namespace kestrane::plc {

namespace {

// find_batch_combination appends one of the three tails below, so whichever selector it is given,
// it reads the same four columns by the same positions.
constexpr std::string_view kCombinationColumns = "SELECT c.id, c.pset_id, c.name, c.setup_completed ";
constexpr std::string_view kByPset = "FROM batch_combinations c WHERE c.pset_id = ?1";
constexpr std::string_view kById = "FROM batch_combinations c WHERE c.id = ?1";
// The inner join gives no row when no combination is referenced, and equally when the runtime row
// itself is missing; this query cannot tell the two apart.
constexpr std::string_view kCurrent =
    "FROM controller_runtime_state s JOIN batch_combinations c ON c.id = s.active_batch_combination_id "
    "WHERE s.id = 1";

// The runnable steps with their schedules, for the combination that the text between the two parts names.
constexpr std::string_view kRunnableStepsOf =
    " FROM batch_steps s JOIN batch_step_schedules sc ON sc.combination_id = s.combination_id AND sc.step_id = s.id "
    "WHERE s.combination_id = ";
// The join already drops steps without a schedule, and this condition drops those numbered 0 or
// expecting nothing. The progress, the batch size, the first step and the list of selectable
// parameter sets share it, so they agree on which steps count.
constexpr std::string_view kRunnableStepsCondition =
    " AND s.step_number > 0 AND sc.expected_count > 0 "
    "AND s.category IN ('static_torque', 'torque_angle', 'dynamic_torque', 'torque_test')";

constexpr std::string_view kFirstRunnableStep = "SELECT MIN(s.step_number)";
// The CASE gives NULL for a completed step and MIN skips NULL: with step 1 at 5 of 5 and step 2 at
// 3 of 5 the result is 2, and with every step complete it is NULL. A SUM over no rows is NULL as
// well, hence the COALESCE to 0.
constexpr std::string_view kProgressAggregate =
    "SELECT MIN(CASE WHEN sc.detected_count < sc.expected_count THEN s.step_number END), "
    "COALESCE(SUM(sc.detected_count), 0), COALESCE(SUM(sc.nok_count), 0), COALESCE(SUM(sc.rehit_count), 0)";
constexpr std::string_view kBatchSize = "SELECT COALESCE(SUM(sc.expected_count), 0)";

// `select` over the runnable steps of the combination ?1; follows the select list of each aggregate.
std::string over_runnable_steps(std::string_view select) {
  return std::string(select) + std::string(kRunnableStepsOf) + "?1" + std::string(kRunnableStepsCondition);
}

// The parameter sets a line controller may select: set up, numbered 1 to 999, with a runnable step.
std::string runnable_pset_ids_sql() {
  // The shared step text ends right before the combination's id so that it can be tied to the
  // outer row by c.id here, where over_runnable_steps puts a bound parameter.
  return "SELECT c.pset_id FROM batch_combinations c WHERE c.setup_completed = 1 AND c.pset_id BETWEEN 1 AND 999 "
         "AND EXISTS (SELECT 1" +
         std::string(kRunnableStepsOf) + "c.id" + std::string(kRunnableStepsCondition) + ") ORDER BY c.pset_id";
}

// Every update of the singleton row sets one column to ?1 and advances the row's change counter, which wraps at ?2
// back to 1 (the schema allows no 0).
constexpr std::string_view kUpdateSingleton = "UPDATE controller_runtime_state SET ";
constexpr std::string_view kAdvanceSingleton =
    " = ?1, data_sequence = CASE WHEN data_sequence >= ?2 THEN 1 ELSE data_sequence + 1 END, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 1";
// The counter goes from 4294967295 to 1 and so fits 32 unsigned bits. The update compares with >=,
// so a stored value above this also returns to 1.
constexpr std::int64_t kDataSequenceWrap = std::numeric_limits<std::uint32_t>::max();

using enum ControllerErrorKind;

// The texts of the runtime state's failures, byte for byte, and the error code a line controller receives for each
// in MID 0004 (a refusal of the command itself keeps its own code; every failure that carries a text is a storage
// failure, 79); row i for the kind of value i. "{0}" is the value and "{1}" the number of the error; the
// parameter-set id shows with at least three digits.
struct ControllerErrorRow {
  ControllerErrorKind kind;
  std::string_view text;
  std::uint16_t code;
};

constexpr std::uint16_t kStorageCode = 79;

constexpr std::array<ControllerErrorRow, kControllerErrorKindCount> kControllerErrorTexts{{
    {PsetNotFound, "Pset {1:03} 不存在", 2},
    {PsetNotSetUp, "Pset {1:03} 尚未完成設定", 3},
    {PsetWithoutSteps, "Pset {1:03} 沒有有效步驟", 3},
    {NoActivePset, "目前沒有作用中的 Pset", 2},
    {ControllerBusy, "控制器忙碌", 16},
    {NoRfReceiver, "找不到可用的 RF 接收器", 27},
    {UnknownBatchId, "批次 ID 不存在", kStorageCode},
    {MissingRuntimeRow, "缺少 controller_runtime_state 單例資料", kStorageCode},
    {Database, "SQLite: {0}", kStorageCode},
    {ColumnOutOfRange, "SQLite: {0} {1} is out of range", kStorageCode},
    {RuntimeRowNotFound, "SQLite: Query returned no rows", kStorageCode},
    {BatchSizeOutOfRange, "批次數量超出 u32 範圍：{1}", kStorageCode},
    {BatchSizeDatabase, "{0}", kStorageCode},
}};

// The text and code lookups use the kind as an index, so a misplaced row would give a failure the
// text of another. A row left out at the end is caught too: it is filled with kind 0, which
// differs from its index.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kControllerErrorTexts.size(); ++i) {
    if (static_cast<std::size_t>(kControllerErrorTexts[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "a row for every kind, in the kind's order");

std::unexpected<ControllerError> fail(ControllerErrorKind kind, std::int64_t number = 0, std::string value = {}) {
  return std::unexpected(ControllerError{kind, number, std::move(value)});
}

// Turns a database result into this module's error type, as kind Database with the message kept. A
// void result needs its own branch because it has no value to move out.
template <class T>
std::expected<T, ControllerError> database(db::Result<T> result) {
  if (!result) return fail(Database, 0, std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// `value` as an unsigned integer of `Narrow`, or the failure naming the column `what`.
template <class Narrow>
std::expected<Narrow, ControllerError> narrow(std::int64_t value, std::string_view what) {
  // Casting the maximum to a signed 64-bit integer works for the 16-bit and 32-bit types used
  // here; the maximum of a 64-bit unsigned type would turn into -1 and refuse every value. A
  // pset_id of 70000 is reported as "SQLite: pset_id 70000 is out of range".
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<Narrow>::max())) {
    return fail(ColumnOutOfRange, value, std::string(what));
  }
  return static_cast<Narrow>(value);
}

std::expected<db::Statement, ControllerError> prepare_for(db::Connection& connection, std::string_view sql,
                                                          std::string_view parameter) {
  ASSIGN_OR_RETURN(db::Statement statement, database(connection.prepare(sql)));
  RETURN_IF_ERROR(database(statement.bind(1, parameter)));
  return statement;
}

}  // namespace

std::string controller_error_text(const ControllerError& error) {
  // The text is picked at run time, so the compiler does not check its placeholders: a table text
  // may use only {0} and {1}. Number 7 shows as 007 in the parameter-set texts. Braces inside a
  // database message do no harm, since it is passed as an argument and not as the format.
  return fmt::format(fmt::runtime(kControllerErrorTexts.at(static_cast<std::size_t>(error.kind)).text), error.value,
                     error.number);
}

std::uint16_t controller_error_code(ControllerErrorKind kind) {
  return kControllerErrorTexts.at(static_cast<std::size_t>(kind)).code;
}

std::expected<BatchCombinationRef, ControllerError> find_batch_combination(db::Connection& connection,
                                                                           const BatchSelector& selector) {
  std::string sql(kCombinationColumns);
  ControllerError missing;
  // Each branch of the lambda hands back a statement ready to step and first notes in `missing`
  // what an empty result means for that selector: an unknown parameter set, an unknown id or no
  // active batch. A selector that is neither by parameter set nor by id is read as the current
  // batch. Database failures return with their own error and leave `missing` unused.
  ASSIGN_OR_RETURN(db::Statement statement, ([&]() -> std::expected<db::Statement, ControllerError> {
                     if (const auto* by_pset = std::get_if<BatchByPset>(&selector)) {
                       missing = ControllerError{PsetNotFound, by_pset->pset_id, {}};
                       ASSIGN_OR_RETURN(db::Statement s, database(connection.prepare(sql + std::string(kByPset))));
                       RETURN_IF_ERROR(database(s.bind(1, static_cast<std::int64_t>(by_pset->pset_id))));
                       return s;
                     }
                     if (const auto* by_id = std::get_if<BatchById>(&selector)) {
                       missing = ControllerError{UnknownBatchId, 0, {}};
                       return prepare_for(connection, sql + std::string(kById), by_id->id);
                     }
                     missing = ControllerError{NoActivePset, 0, {}};
                     return database(connection.prepare(sql + std::string(kCurrent)));
                   }()));
  ASSIGN_OR_RETURN(const bool found, database(statement.step()));
  if (!found) return std::unexpected(std::move(missing));
  BatchCombinationRef combination;
  ASSIGN_OR_RETURN(combination.id, database(statement.column_text(0)));
  ASSIGN_OR_RETURN(const std::int64_t pset_id, database(statement.column_int64(1)));
  ASSIGN_OR_RETURN(combination.pset_id, narrow<std::uint16_t>(pset_id, "pset_id"));
  ASSIGN_OR_RETURN(combination.name, database(statement.column_text(2)));
  ASSIGN_OR_RETURN(const std::int64_t setup, database(statement.column_int64(3)));
  combination.setup_completed = setup != 0;
  return combination;
}

// Gives the lowest runnable step number whether or not that step is already complete, as the
// counts are not looked at. The callers use it as the starting step of a new selection and as the
// test that a combination has any runnable step.
std::expected<std::optional<std::uint16_t>, ControllerError> first_open_batch_step(db::Connection& connection,
                                                                                   std::string_view combination_id) {
  ASSIGN_OR_RETURN(db::Statement statement,
                   prepare_for(connection, over_runnable_steps(kFirstRunnableStep), combination_id));
  ASSIGN_OR_RETURN(const bool found, database(statement.step()));
  if (!found) return std::optional<std::uint16_t>();
  ASSIGN_OR_RETURN(const std::optional<std::int64_t> step, database(statement.column_optional_int64(0)));
  // An aggregate without grouping returns one row even when no step matches, with NULL in it, so
  // this test is the one that finds a combination without runnable steps.
  if (!step.has_value()) return std::optional<std::uint16_t>();
  ASSIGN_OR_RETURN(const std::uint16_t number, narrow<std::uint16_t>(*step, "step_number"));
  return std::optional<std::uint16_t>(number);
}

std::expected<std::optional<ActiveBatchProgress>, ControllerError> read_active_batch_progress(
    db::Connection& connection) {
  auto found = find_batch_combination(connection, CurrentBatch{});
  if (!found) {
    // Having no active batch is a normal state and becomes an empty optional; other failures are
    // passed on.
    if (found.error().kind == NoActivePset) return std::optional<ActiveBatchProgress>();
    return std::unexpected(std::move(found.error()));
  }
  BatchCombinationRef& combination = *found;
  ActiveBatchProgress progress;
  ASSIGN_OR_RETURN(db::Statement statement,
                   prepare_for(connection, over_runnable_steps(kProgressAggregate), combination.id));
  ASSIGN_OR_RETURN(const bool has_row, database(statement.step()));
  std::optional<std::int64_t> open_step;
  // The sums stand in the select list's order, detected, NOK and REHIT, one column further on
  // because column 0 is the open step.
  std::int64_t sums[3] = {0, 0, 0};
  if (has_row) {
    ASSIGN_OR_RETURN(open_step, database(statement.column_optional_int64(0)));
    for (int i = 0; i < 3; ++i) {
      ASSIGN_OR_RETURN(sums[i], database(statement.column_int64(i + 1)));
    }
  }
  // A finished batch and one without runnable steps both give a NULL open step, and this second
  // query tells them apart. Without steps the read fails; a finished batch succeeds and leaves
  // active_step at its default.
  ASSIGN_OR_RETURN(const std::optional<std::uint16_t> first, first_open_batch_step(connection, combination.id));
  if (!first.has_value()) return fail(PsetWithoutSteps, combination.pset_id);
  if (open_step.has_value()) {
    ASSIGN_OR_RETURN(progress.active_step, narrow<std::uint16_t>(*open_step, "step_number"));
  }
  ASSIGN_OR_RETURN(progress.completed_ok, narrow<std::uint32_t>(sums[0], "detected_count"));
  ASSIGN_OR_RETURN(progress.nok_count, narrow<std::uint32_t>(sums[1], "nok_count"));
  ASSIGN_OR_RETURN(progress.rehit_count, narrow<std::uint32_t>(sums[2], "rehit_count"));
  progress.pset_id = combination.pset_id;
  // The strings are moved out only here, after the last query that needs the id.
  progress.combination_id = std::move(combination.id);
  progress.combination_name = std::move(combination.name);
  return std::optional<ActiveBatchProgress>(std::move(progress));
}

std::expected<std::uint32_t, ControllerError> query_batch_size(db::Connection& connection,
                                                               std::string_view combination_id) {
  // Failures here get a kind of their own whose text is the bare database message, without the
  // "SQLite: " prefix. That is why each call below is checked by hand instead of through
  // database().
  auto bare = [](db::Error error) { return fail(BatchSizeDatabase, 0, std::move(error.message)); };
  auto statement = connection.prepare(over_runnable_steps(kBatchSize));
  if (!statement) return bare(std::move(statement.error()));
  if (auto bound = statement->bind(1, combination_id); !bound) return bare(std::move(bound.error()));
  auto found = statement->step();
  if (!found) return bare(std::move(found.error()));
  if (!*found) return 0U;
  auto sum = statement->column_int64(0);
  if (!sum) return bare(std::move(sum.error()));
  // A sum of 4294967296 is refused; a plain cast would turn it into 0.
  if (*sum < 0 || *sum > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return fail(BatchSizeOutOfRange, *sum);
  }
  return static_cast<std::uint32_t>(*sum);
}

std::expected<RestoredControllerState, ControllerError> restore_controller_runtime_state(db::Connection& connection) {
  RestoredControllerState restored;
  {
    // Reading the lock first also settles that the runtime row exists. The progress query alone
    // would take a missing row for no active batch and hide the failure.
    ASSIGN_OR_RETURN(db::Statement statement,
                     database(connection.prepare("SELECT tool_locked FROM controller_runtime_state WHERE id = 1")));
    ASSIGN_OR_RETURN(const bool found, database(statement.step()));
    if (!found) return fail(RuntimeRowNotFound);
    ASSIGN_OR_RETURN(const std::int64_t locked, database(statement.column_int64(0)));
    restored.tool_locked = locked != 0;
  }
  ASSIGN_OR_RETURN(restored.progress, read_active_batch_progress(connection));
  const std::optional<ActiveBatchProgress>& progress = restored.progress;
  // Without an active batch the size is not queried and keeps its default.
  if (progress.has_value()) {
    ASSIGN_OR_RETURN(restored.batch_size, query_batch_size(connection, progress->combination_id));
  }
  return restored;
}

namespace {

// A combination that may become the active one, with its first runnable step.
struct RunnableCombination {
  BatchCombinationRef combination;
  std::uint16_t first_step = 0;
};

std::expected<RunnableCombination, ControllerError> runnable_combination(db::Connection& connection,
                                                                         const BatchSelector& selector) {
  ASSIGN_OR_RETURN(BatchCombinationRef combination, find_batch_combination(connection, selector));
  // The setup is checked before the steps, so a combination that fails both is reported as not set
  // up. Selecting and activating both pass through here and refuse the same combinations.
  if (!combination.setup_completed) return fail(PsetNotSetUp, combination.pset_id);
  ASSIGN_OR_RETURN(const std::optional<std::uint16_t> first, first_open_batch_step(connection, combination.id));
  if (!first.has_value()) return fail(PsetWithoutSteps, combination.pset_id);
  return RunnableCombination{std::move(combination), *first};
}

// Sets `column` of the singleton row to `value`; a row that is not there is MissingRuntimeRow.
template <class Value>
std::expected<void, ControllerError> update_singleton(db::Connection& connection, std::string_view column,
                                                      const Value& value) {
  {
    // A column name cannot be bound as a parameter, so it is joined into the SQL text; it must be
    // a fixed name from the code, as both callers pass, and never outside input. The value itself
    // is bound.
    ASSIGN_OR_RETURN(db::Statement update,
                     database(connection.prepare(std::string(kUpdateSingleton) + std::string(column) +
                                                 std::string(kAdvanceSingleton))));
    RETURN_IF_ERROR(database(update.bind(1, value)));
    RETURN_IF_ERROR(database(update.bind(2, kDataSequenceWrap)));
    RETURN_IF_ERROR(database(update.run()));
  }
  // An UPDATE that matches no row still succeeds, so the count of changed rows is the only sign of
  // a missing row. It must be read before another write on this connection replaces it.
  if (connection.changes() != 1) return fail(MissingRuntimeRow);
  return {};
}

std::expected<void, ControllerError> store_active_combination(db::Connection& connection,
                                                              std::string_view combination_id) {
  return update_singleton(connection, "active_batch_combination_id", combination_id);
}

// Unlike set_active_batch_combination, this opens no transaction and does not restart the
// schedules: the counts reached so far are read back as they stand. A caller that needs the check,
// the write and the reading back to be one unit must bring its own transaction.
std::expected<RestoredControllerState, ControllerError> activate_batch_combination(db::Connection& connection,
                                                                                   std::string_view combination_id) {
  ASSIGN_OR_RETURN(const RunnableCombination runnable,
                   runnable_combination(connection, BatchById{std::string(combination_id)}));
  RETURN_IF_ERROR(store_active_combination(connection, runnable.combination.id));
  ASSIGN_OR_RETURN(RestoredControllerState restored, restore_controller_runtime_state(connection));
  // The combination was stored just above, so an empty progress means that it could not be found
  // again. Reporting that as a failure lets callers rely on a progress being there on success.
  if (!restored.progress.has_value()) return fail(NoActivePset);
  return restored;
}

// The tool lock as `PlcState` keeps it; a PLC sees a change only when there is one.
void store_plc_tool_locked(PlcState& state, bool locked) {
  if (state.tool_locked == locked) return;
  state.tool_locked = locked;
  ++state.data_sequence;
}

// A database failure as the tool lock reports it: SQLite's own message; the missing row by its text.
std::string tool_lock_failure_text(ControllerError error) {
  // controller_error_text would put "SQLite: " before this message.
  if (error.kind == Database) return std::move(error.value);
  return controller_error_text(error);
}

}  // namespace

std::expected<BatchSelection, ControllerError> set_active_batch_combination(db::Connection& connection,
                                                                            const BatchSelector& selector) {
  // Immediate: the write lock is taken before the first read, so nothing changes between the checks and the writes.
  ASSIGN_OR_RETURN(db::Transaction transaction, database(connection.begin(db::TransactionMode::Immediate)));
  ASSIGN_OR_RETURN(RunnableCombination runnable, runnable_combination(connection, selector));
  BatchCombinationRef& combination = runnable.combination;
  RETURN_IF_ERROR(database(batch::restart_batch_schedules(connection, combination.id)));
  RETURN_IF_ERROR(store_active_combination(connection, combination.id));
  // Inside the transaction: a size that a controller cannot be shown refuses the selection as a whole, rather than
  // leaving the new combination active with its counters reset while the controller still shows the old one.
  ASSIGN_OR_RETURN(const std::uint32_t batch_size, query_batch_size(connection, combination.id));
  RETURN_IF_ERROR(database(transaction.commit()));
  // The progress is put together from values at hand instead of being read back. The counts that
  // are not named keep their defaults, since the schedules have just been restarted, and the
  // active step is the first runnable one.
  return BatchSelection{.progress = ActiveBatchProgress{.combination_id = std::move(combination.id),
                                                        .combination_name = std::move(combination.name),
                                                        .pset_id = combination.pset_id,
                                                        .active_step = runnable.first_step},
                        .batch_size = batch_size};
}

std::expected<void, std::string> store_controller_tool_lock(base::NamedLock<db::Connection>& database_lock,
                                                            ControllerState& controller, bool locked) {
  {
    ASSIGN_OR_RETURN(auto connection, database_lock.lock_reporting(kSqliteLockPoisonedText));
    // The steps inside fail with a ControllerError while the function itself returns a string, so
    // the early returns need a function of their own. The transaction also ends with the lambda,
    // before its error is turned into text.
    auto stored = [&]() -> std::expected<void, ControllerError> {
      ASSIGN_OR_RETURN(db::Transaction transaction, database(connection->begin(db::TransactionMode::Immediate)));
      RETURN_IF_ERROR(update_singleton(*connection, "tool_locked", std::int64_t{locked ? 1 : 0}));
      return database(transaction.commit());
    }();
    if (!stored) return std::unexpected(tool_lock_failure_text(std::move(stored.error())));
  }
  // One lock at a time: the database's is released before the controller's is taken.
  ASSIGN_OR_RETURN(auto state, controller.plc_state.lock());
  // Reached only after the commit, so a lock value that failed to be stored is not shown to the
  // PLC.
  store_plc_tool_locked(*state, locked);
  return {};
}

std::expected<void, std::string> restore_controller_state(db::Connection& connection, ControllerState& controller) {
  // Both database reads are finished before a controller lock is taken, so a failed read leaves
  // the controller state as it was.
  auto restored = restore_controller_runtime_state(connection);
  if (!restored) return std::unexpected(controller_error_text(restored.error()));
  auto revision = read_plc_settings_revision(connection);
  if (!revision) return std::unexpected(controller_error_text(ControllerError{Database, 0, revision.error().message}));
  {
    ASSIGN_OR_RETURN(auto state, controller.plc_state.lock());
    const std::optional<ActiveBatchProgress>& progress = restored->progress;
    std::optional<PlcActiveBatch> batch;
    if (progress.has_value()) batch = plc_active_batch_of(*progress, restored->batch_size);
    // Called with an empty batch too, so that the state also learns that no batch is active.
    set_plc_active_batch(*state, batch);
    store_plc_tool_locked(*state, restored->tool_locked);
    store_plc_settings_revision(*state, *revision);
  }
  // The guard of the PLC state ended with the block above, so the two locks are not held at once.
  // The revision goes to both places, and both get the same value because it was read once.
  ASSIGN_OR_RETURN(auto block, controller.command_block.lock());
  show_plc_settings_revision(*block, *revision);
  return {};
}

std::expected<RestoredControllerState, ControllerError> make_batch_combination_active(db::Connection& connection,
                                                                                      std::string_view combination_id) {
  return activate_batch_combination(connection, combination_id);
}

PlcActiveBatch plc_active_batch_of(const ActiveBatchProgress& progress, std::uint32_t batch_size) {
  // The combination's id and its NOK and REHIT counts are not passed on; the batch size has to
  // come from the caller because the progress does not hold it.
  return PlcActiveBatch{.combination_name = progress.combination_name,
                        .completed_ok = progress.completed_ok,
                        .batch_size = batch_size,
                        .pset_id = progress.pset_id,
                        .active_step = progress.active_step};
}

std::expected<void, std::string> publish_plc_active_batch(ControllerState& controller,
                                                          const ActiveBatchProgress& progress,
                                                          std::uint32_t batch_size) {
  ASSIGN_OR_RETURN(auto state, controller.plc_state.lock());
  set_plc_active_batch(*state, plc_active_batch_of(progress, batch_size));
  return {};
}

std::expected<std::vector<std::uint16_t>, ControllerError> list_runnable_pset_ids(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement statement, database(connection.prepare(runnable_pset_ids_sql())));
  std::vector<std::uint16_t> ids;
  while (true) {
    ASSIGN_OR_RETURN(const bool found, database(statement.step()));
    // Running out of rows is the only successful way out; a step that fails halfway drops the ids
    // collected so far. With no selectable parameter set the list is empty, which is not a
    // failure.
    if (!found) return ids;
    ASSIGN_OR_RETURN(const std::int64_t pset_id, database(statement.column_int64(0)));
    // The query keeps the ids between 1 and 999, so this narrowing serves the type and is not
    // expected to refuse a value.
    ASSIGN_OR_RETURN(const std::uint16_t narrowed, narrow<std::uint16_t>(pset_id, "pset_id"));
    ids.push_back(narrowed);
  }
}

std::expected<base::NamedLock<>::Guard, ControllerError> try_idle_work_transition(ControllerState& controller) {
  // The attempt does not wait and has three outcomes: an error of the lock itself, an empty
  // optional when someone else holds it, which is reported as busy, or the guard. On success the
  // guard goes to the caller, who keeps other transitions out for as long as it lives.
  auto transition = controller.work_transition.try_lock();
  if (!transition) return fail(Database, 0, std::move(transition.error()));
  std::optional<base::NamedLock<>::Guard>& held = *transition;
  if (!held.has_value()) return fail(ControllerBusy);
  {
    auto state = controller.plc_state.lock();
    if (!state) return fail(Database, 0, std::move(state.error()));
    // Holding the transition lock does not yet mean idle: a work target in the state is reported
    // as busy as well. The transition guard is then released by the return. The state is locked
    // after the transition and only for this look.
    if (copy_plc_work_target(**state)) return fail(ControllerBusy);
  }
  return std::move(*held);
}

std::expected<BatchSelection, ControllerError> select_and_publish_batch(base::NamedLock<db::Connection>& database,
                                                                        ControllerState& controller,
                                                                        const BatchSelector& selector,
                                                                        const BatchSelectionCheck& check) {
  // A starting value is needed because the result must outlive the block that holds the
  // connection; it is replaced before it is read.
  std::expected<BatchSelection, ControllerError> selected = fail(Database);
  {
    auto connection = database.lock_reporting(kSqliteLockPoisonedText);
    // The parameter `database` hides the helper of that name in this function, so the error is
    // built directly.
    if (!connection) return fail(Database, 0, std::move(connection.error()));
    // The optional check runs under the same connection lock as the selection, so other users of
    // that lock cannot get in between. It runs before the selection's transaction begins, and a
    // refusal leaves the active batch as it was.
    if (check) RETURN_IF_ERROR(check(**connection));
    selected = set_active_batch_combination(**connection, selector);
  }
  if (!selected) return selected;
  // Published only after a committed selection and with the connection lock released. An error
  // from this step comes after the commit, so it does not tell the caller that the selection was
  // left unstored.
  auto published = publish_plc_active_batch(controller, selected->progress, selected->batch_size);
  if (!published) return fail(Database, 0, std::move(published.error()));
  return selected;
}

}  // namespace kestrane::plc
