#pragma once

// The capability statistics of one collection of tool inspection captures (one row of `tool_inspection_results`),
// recomputed from its newest live captures after each capture and after a capture's deletion.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kestrane::inspection {

// What the capture writes onto itself and answers.
struct CollectionIndices {
  std::optional<double> cp;
  std::optional<double> cpk;
  std::optional<double> cm;
  std::optional<double> cmk;
  std::size_t recent_sample_count = 0;  // capture values read (at most L, below)
};

// What the statistics read of the collection row: its two window sizes and its 30-point limits.
struct CollectionWindows {
  std::optional<std::int64_t> sample_count;
  std::optional<std::int64_t> cpk_sample_window;
  std::optional<double> lower;
  std::optional<double> upper;
};

// Recomputes the statistics of collection `result_id` on the caller's connection, inside the caller's transaction
// (the caller holds "SQLite connection"; nothing here begins, commits or takes a lock).
//
// The Cpk window is the newest `cpk_sample_window` live captures (W), the sample-count window the newest
// `sample_count` (S); a window size that is absent or not above 0 counts as 0. L = max(W, S), 1 when both are 0,
// values read newest first (`captured_at` descending, then rowid descending). A window has statistics only with
// both 30-point limits stored, a size above 0 and at least that many values; its statistics are those of
// `core::capability_statistics` over its values in that order. One UPDATE writes average, sigma, cpk and cmk of the
// Cpk window into the columns ending in 5 and of the sample-count window into those ending in 30 (NULL for a window
// without statistics); no other column is touched. Cp and Cm are (USL − LSL) ÷ (6 σ) of their window when its σ is
// above 2^-52.
//
// No collection row: "Query returned no rows". A capture value that is not a number, or any database failure:
// that failure as the database gave it, and nothing is written.
db::Result<CollectionIndices> update_tool_inspection_result_statistics(db::Connection& connection,
                                                                       std::string_view result_id);

// The same for a caller that holds the collection row's windows and limits as they are stored (the capture that
// has just written or matched them in its transaction), so that the row is not read again. Nothing is written when
// no row has the id.
db::Result<CollectionIndices> update_tool_inspection_result_statistics(db::Connection& connection,
                                                                       std::string_view result_id,
                                                                       const CollectionWindows& windows);

}  // namespace kestrane::inspection
