#include "plc/runtime_state.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"

namespace kestrane::plc {

namespace {

constexpr std::string_view kCombinationColumns = "SELECT c.id, c.pset_id, c.name, c.setup_completed ";
constexpr std::string_view kByPset = "FROM batch_combinations c WHERE c.pset_id = ?1";
constexpr std::string_view kById = "FROM batch_combinations c WHERE c.id = ?1";
constexpr std::string_view kCurrent =
    "FROM controller_runtime_state s JOIN batch_combinations c ON c.id = s.active_batch_combination_id "
    "WHERE s.id = 1";

// The runnable steps of the combination ?1 with their schedules; follows the select list of each aggregate.
constexpr std::string_view kRunnableSteps =
    " FROM batch_steps s JOIN batch_step_schedules sc ON sc.combination_id = s.combination_id AND sc.step_id = s.id "
    "WHERE s.combination_id = ?1 AND s.step_number > 0 AND sc.expected_count > 0 "
    "AND s.category IN ('static_torque', 'torque_angle', 'dynamic_torque', 'torque_test')";

constexpr std::string_view kFirstRunnableStep = "SELECT MIN(s.step_number)";
constexpr std::string_view kProgressAggregate =
    "SELECT MIN(CASE WHEN sc.detected_count < sc.expected_count THEN s.step_number END), "
    "COALESCE(SUM(sc.detected_count), 0), COALESCE(SUM(sc.nok_count), 0), COALESCE(SUM(sc.rehit_count), 0)";
constexpr std::string_view kBatchSize = "SELECT COALESCE(SUM(sc.expected_count), 0)";

std::string over_runnable_steps(std::string_view select) {
  return std::string(select) + std::string(kRunnableSteps);
}

constexpr std::string_view kActivate =
    "UPDATE controller_runtime_state SET active_batch_combination_id = ?1, "
    "data_sequence = CASE WHEN data_sequence >= ?2 THEN 1 ELSE data_sequence + 1 END, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 1";

std::string sqlite_text(std::string_view text) {
  return fmt::format("SQLite: {}", text);
}

template <class T>
std::expected<T, std::string> database(db::Result<T> result) {
  if (!result) return std::unexpected(sqlite_text(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// `value` as an unsigned integer of `Narrow`, or the database failure naming `what`.
template <class Narrow>
std::expected<Narrow, std::string> narrow(std::int64_t value, std::string_view what) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<Narrow>::max())) {
    return std::unexpected(sqlite_text(fmt::format("{} {} is out of range", what, value)));
  }
  return static_cast<Narrow>(value);
}

std::expected<db::Statement, std::string> prepare_for(db::Connection& connection, std::string_view sql,
                                                      std::string_view parameter) {
  ASSIGN_OR_RETURN(db::Statement statement, database(connection.prepare(sql)));
  RETURN_IF_ERROR(database(statement.bind(1, parameter)));
  return statement;
}

}  // namespace

std::string pset_text(std::int64_t pset_id, std::string_view tail) {
  return fmt::format("Pset {:03}{}", pset_id, tail);
}

std::expected<BatchCombinationRef, std::string> find_batch_combination(db::Connection& connection,
                                                                       const BatchSelector& selector) {
  std::string sql(kCombinationColumns);
  std::string missing;
  ASSIGN_OR_RETURN(db::Statement statement, ([&]() -> std::expected<db::Statement, std::string> {
                     if (const auto* by_pset = std::get_if<BatchByPset>(&selector)) {
                       missing = pset_text(by_pset->pset_id, " 不存在");
                       ASSIGN_OR_RETURN(db::Statement s, database(connection.prepare(sql + std::string(kByPset))));
                       RETURN_IF_ERROR(database(s.bind(1, static_cast<std::int64_t>(by_pset->pset_id))));
                       return s;
                     }
                     if (const auto* by_id = std::get_if<BatchById>(&selector)) {
                       missing = std::string(kUnknownBatchIdText);
                       return prepare_for(connection, sql + std::string(kById), by_id->id);
                     }
                     missing = std::string(kNoActivePsetText);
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

std::expected<std::optional<std::uint16_t>, std::string> first_open_batch_step(db::Connection& connection,
                                                                               std::string_view combination_id) {
  ASSIGN_OR_RETURN(db::Statement statement,
                   prepare_for(connection, over_runnable_steps(kFirstRunnableStep), combination_id));
  ASSIGN_OR_RETURN(const bool found, database(statement.step()));
  if (!found) return std::optional<std::uint16_t>();
  ASSIGN_OR_RETURN(const std::optional<std::int64_t> step, database(statement.column_optional_int64(0)));
  if (!step.has_value()) return std::optional<std::uint16_t>();
  ASSIGN_OR_RETURN(const std::uint16_t number, narrow<std::uint16_t>(*step, "step_number"));
  return std::optional<std::uint16_t>(number);
}

std::expected<std::optional<ActiveBatchProgress>, std::string> read_active_batch_progress(db::Connection& connection) {
  auto found = find_batch_combination(connection, CurrentBatch{});
  if (!found) {
    if (found.error() == kNoActivePsetText) return std::optional<ActiveBatchProgress>();
    return std::unexpected(std::move(found.error()));
  }
  BatchCombinationRef& combination = *found;
  ActiveBatchProgress progress;
  ASSIGN_OR_RETURN(db::Statement statement,
                   prepare_for(connection, over_runnable_steps(kProgressAggregate), combination.id));
  ASSIGN_OR_RETURN(const bool has_row, database(statement.step()));
  std::optional<std::int64_t> open_step;
  std::int64_t sums[3] = {0, 0, 0};
  if (has_row) {
    ASSIGN_OR_RETURN(open_step, database(statement.column_optional_int64(0)));
    for (int i = 0; i < 3; ++i) {
      ASSIGN_OR_RETURN(sums[i], database(statement.column_int64(i + 1)));
    }
  }
  ASSIGN_OR_RETURN(const std::optional<std::uint16_t> first, first_open_batch_step(connection, combination.id));
  if (!first.has_value()) return std::unexpected(pset_text(combination.pset_id, " 沒有有效步驟"));
  if (open_step.has_value()) {
    ASSIGN_OR_RETURN(progress.active_step, narrow<std::uint16_t>(*open_step, "step_number"));
  }
  ASSIGN_OR_RETURN(progress.completed_ok, narrow<std::uint32_t>(sums[0], "detected_count"));
  ASSIGN_OR_RETURN(progress.nok_count, narrow<std::uint32_t>(sums[1], "nok_count"));
  ASSIGN_OR_RETURN(progress.rehit_count, narrow<std::uint32_t>(sums[2], "rehit_count"));
  progress.pset_id = combination.pset_id;
  progress.combination_id = std::move(combination.id);
  progress.combination_name = std::move(combination.name);
  return std::optional<ActiveBatchProgress>(std::move(progress));
}

std::expected<std::uint32_t, std::string> query_batch_size(db::Connection& connection,
                                                           std::string_view combination_id) {
  auto statement = connection.prepare(over_runnable_steps(kBatchSize));
  if (!statement) return std::unexpected(std::move(statement.error().message));
  if (auto bound = statement->bind(1, combination_id); !bound) return std::unexpected(std::move(bound.error().message));
  auto found = statement->step();
  if (!found) return std::unexpected(std::move(found.error().message));
  if (!*found) return 0U;
  auto sum = statement->column_int64(0);
  if (!sum) return std::unexpected(std::move(sum.error().message));
  if (*sum < 0 || *sum > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(fmt::format("批次數量超出 u32 範圍：{}", *sum));
  }
  return static_cast<std::uint32_t>(*sum);
}

std::expected<RestoredControllerState, std::string> restore_controller_runtime_state(db::Connection& connection) {
  RestoredControllerState restored;
  {
    ASSIGN_OR_RETURN(db::Statement statement,
                     database(connection.prepare("SELECT tool_locked FROM controller_runtime_state WHERE id = 1")));
    ASSIGN_OR_RETURN(const bool found, database(statement.step()));
    if (!found) return std::unexpected(sqlite_text("Query returned no rows"));
    ASSIGN_OR_RETURN(const std::int64_t locked, database(statement.column_int64(0)));
    restored.tool_locked = locked != 0;
  }
  ASSIGN_OR_RETURN(restored.progress, read_active_batch_progress(connection));
  const std::optional<ActiveBatchProgress>& progress = restored.progress;
  if (progress.has_value()) {
    ASSIGN_OR_RETURN(restored.batch_size, query_batch_size(connection, progress->combination_id));
  }
  return restored;
}

std::expected<RestoredControllerState, std::string> make_batch_combination_active(db::Connection& connection,
                                                                                  std::string_view combination_id) {
  ASSIGN_OR_RETURN(const BatchCombinationRef combination,
                   find_batch_combination(connection, BatchById{std::string(combination_id)}));
  if (!combination.setup_completed) return std::unexpected(pset_text(combination.pset_id, " 尚未完成設定"));
  ASSIGN_OR_RETURN(const std::optional<std::uint16_t> first, first_open_batch_step(connection, combination.id));
  if (!first.has_value()) return std::unexpected(pset_text(combination.pset_id, " 沒有有效步驟"));
  {
    ASSIGN_OR_RETURN(db::Statement update, prepare_for(connection, kActivate, combination.id));
    RETURN_IF_ERROR(database(update.bind(2, static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))));
    RETURN_IF_ERROR(database(update.run()));
  }
  if (connection.changes() != 1) return std::unexpected(std::string(kMissingRuntimeRowText));
  ASSIGN_OR_RETURN(RestoredControllerState restored, restore_controller_runtime_state(connection));
  if (!restored.progress.has_value()) return std::unexpected(std::string(kNoActivePsetText));
  return restored;
}

PlcActiveBatch plc_active_batch_of(const ActiveBatchProgress& progress, std::uint32_t batch_size) {
  return PlcActiveBatch{.combination_name = progress.combination_name,
                        .completed_ok = progress.completed_ok,
                        .batch_size = batch_size,
                        .pset_id = progress.pset_id,
                        .active_step = progress.active_step};
}

}  // namespace kestrane::plc
