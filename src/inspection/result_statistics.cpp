/*
 * Recomputes the capability figures stored on one collection row from its newest live captures and
 * returns the indices derived from them. Both public overloads end in the same recomputation; they
 * differ only in whether the window sizes and limits are read from the row or handed in by the
 * caller. A single newest-first read serves both windows, because the shorter one is a prefix of
 * the longer. Reads come before the UPDATE, so a failed read returns with the row untouched.
 */
#include "inspection/result_statistics.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/expected_macros.h"
#include "core/capability_statistics.h"
#include "db/record_store/record_rows.h"

namespace kestrane::inspection {

namespace {

// 2^-52, about 2.2e-16. A sigma at or below it counts as no spread, which keeps the Cp and Cm
// division away from zero.
constexpr double kSpreadFloor = std::numeric_limits<double>::epsilon();

using CollectionSettings = CollectionWindows;

// The column indexes follow the SELECT order. NULL columns come back as empty optionals and later
// mean "no window" or "no statistics", whereas a missing row is an error.
db::Result<CollectionSettings> read_settings(db::Connection& connection, std::string_view result_id) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("SELECT sample_count, cpk_sample_window, lower_specification30, "
                                             "upper_specification30 FROM tool_inspection_results WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, result_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  CollectionSettings settings;
  ASSIGN_OR_RETURN(settings.sample_count, statement.column_optional_int64(0));
  ASSIGN_OR_RETURN(settings.cpk_sample_window, statement.column_optional_int64(1));
  ASSIGN_OR_RETURN(settings.lower, statement.column_optional_double(2));
  ASSIGN_OR_RETURN(settings.upper, statement.column_optional_double(3));
  return settings;
}

// The newest `limit` live capture values of the collection, newest first.
db::Result<std::vector<double>> read_newest_values(db::Connection& connection, std::string_view result_id,
                                                   std::int64_t limit) {
  // The rowid breaks ties between captures with the same time, so the choice of the newest values
  // stays repeatable.
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(
                                       "SELECT actual_torque FROM tool_inspection_details WHERE result_id = ?1 AND "
                                       "deleted_at_utc IS NULL ORDER BY captured_at DESC, rowid DESC LIMIT ?2"));
  RETURN_IF_ERROR(statement.bind(1, result_id));
  RETURN_IF_ERROR(statement.bind(2, limit));
  std::vector<double> values;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(const double value, statement.column_double(0));
    values.push_back(value);
  }
  return values;
}

// Folds NULL, zero and negative sizes into 0, so that the caller can compare plain integers: a
// stored -5 gives 0, a stored 30 gives 30.
std::int64_t window_size(const std::optional<std::int64_t>& stored) {
  return stored.has_value() && *stored > 0 ? *stored : 0;
}

// The statistics of the newest `size` values, none when the window is not complete or a limit is missing.
std::optional<core::CapabilityStatistics> window_statistics(const std::vector<double>& values, std::int64_t size,
                                                            const CollectionSettings& settings) {
  // The size must be known to be positive before the cast below, since a negative one would turn
  // into a huge unsigned count.
  if (!settings.lower.has_value() || !settings.upper.has_value() || size <= 0) return std::nullopt;
  // A partly filled window gives nothing: with 12 values, a size of 5 uses the first five and a
  // size of 30 has no statistics.
  if (values.size() < static_cast<std::size_t>(size)) return std::nullopt;
  return core::capability_statistics(std::span<const double>(values.data(), static_cast<std::size_t>(size)),
                                     *settings.lower, *settings.upper);
}

// (USL − LSL) ÷ (6 σ) of a window that has statistics and spreads.
std::optional<double> spread_index(const std::optional<core::CapabilityStatistics>& window,
                                   const CollectionSettings& settings) {
  // Written as a negated "greater than" so that a NaN sigma is turned away too. With limits 9 and
  // 11 and a sigma of 0.2 the result is 2 / 1.2, about 1.67.
  if (!window.has_value() || !(window->sigma > kSpreadFloor)) return std::nullopt;
  if (!settings.lower.has_value() || !settings.upper.has_value()) return std::nullopt;
  return (*settings.upper - *settings.lower) / (window->sigma * 6.0);
}

// Fills four consecutive parameters starting at `first`, in the order mean, sigma, cpk, cmk that
// the UPDATE lists. A window without statistics binds NULLs, which clears figures left by an
// earlier computation.
db::Result<void> bind_window(db::Statement& statement, int first, const std::optional<core::CapabilityStatistics>& w) {
  if (!w.has_value()) {
    for (int i = 0; i < 4; ++i) RETURN_IF_ERROR(statement.bind(first + i, nullptr));
    return {};
  }
  RETURN_IF_ERROR(statement.bind(first, w->mean));
  RETURN_IF_ERROR(statement.bind(first + 1, w->sigma));
  RETURN_IF_ERROR(statement.bind(first + 2, w->cpk));
  return statement.bind(first + 3, w->cmk);
}

db::Result<CollectionIndices> recompute(db::Connection& connection, std::string_view result_id,
                                        const CollectionSettings& settings) {
  const std::int64_t cpk_window = window_size(settings.cpk_sample_window);
  const std::int64_t sample_window = window_size(settings.sample_count);
  // Sizes of 5 and 30 read up to 30 values. The floor of 1 still reads one capture when neither
  // window is set.
  const std::int64_t limit = std::max<std::int64_t>(std::max(cpk_window, sample_window), 1);
  ASSIGN_OR_RETURN(const std::vector<double> values, read_newest_values(connection, result_id, limit));

  const std::optional<core::CapabilityStatistics> cpk_stats = window_statistics(values, cpk_window, settings);
  const std::optional<core::CapabilityStatistics> sample_stats = window_statistics(values, sample_window, settings);

  ASSIGN_OR_RETURN(auto update, connection.prepare_cached(
                                    "UPDATE tool_inspection_results SET average5 = ?2, sigma5 = ?3, cpk5 = ?4, "
                                    "cmk5 = ?5, average30 = ?6, sigma30 = ?7, cpk30 = ?8, cmk30 = ?9 WHERE id = ?1"));
  RETURN_IF_ERROR(update.bind(1, result_id));
  RETURN_IF_ERROR(bind_window(update, 2, cpk_stats));
  RETURN_IF_ERROR(bind_window(update, 6, sample_stats));
  RETURN_IF_ERROR(update.run());

  CollectionIndices indices;
  // Cp and Cm pass the spread floor, while cpk and cmk are taken as computed, so a window without
  // spread can lack the former and still report the latter.
  indices.cp = spread_index(cpk_stats, settings);
  if (cpk_stats.has_value()) indices.cpk = cpk_stats->cpk;
  indices.cm = spread_index(sample_stats, settings);
  if (sample_stats.has_value()) indices.cmk = sample_stats->cmk;
  // Counts the values read, not those used: three captures against windows of 5 and 30 give 3 with
  // no indices.
  indices.recent_sample_count = values.size();
  return indices;
}

}  // namespace

db::Result<CollectionIndices> update_tool_inspection_result_statistics(db::Connection& connection,
                                                                       std::string_view result_id) {
  ASSIGN_OR_RETURN(const CollectionSettings settings, read_settings(connection, result_id));
  return recompute(connection, result_id, settings);
}

// Skips the row read, and with it the missing-row error. The windows passed must equal the stored
// ones, or the written figures would not match the row's own limits.
db::Result<CollectionIndices> update_tool_inspection_result_statistics(db::Connection& connection,
                                                                       std::string_view result_id,
                                                                       const CollectionWindows& windows) {
  return recompute(connection, result_id, windows);
}

}  // namespace kestrane::inspection
