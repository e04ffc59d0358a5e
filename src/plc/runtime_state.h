#pragma once

// The controller runtime state kept across restarts (the singleton row of `controller_runtime_state`: the active
// batch combination and the tool lock) and the batch queries that go with it.
//
// A runnable step is a step of the combination with `step_number` above 0, a schedule row (joined by combination
// and step id) whose `expected_count` is above 0, and one of the four step categories; every aggregate here runs
// over the runnable steps only.
//
// Everything here runs on the caller's connection, under the "SQLite connection" lock the caller holds, and takes
// no lock. Failures are the texts a controller shows: "Pset 007 不存在", "Pset 007 尚未完成設定",
// "Pset 007 沒有有效步驟", "目前沒有作用中的 Pset", "批次 ID 不存在", "缺少 controller_runtime_state 單例資料", and
// "SQLite: " followed by the database's text (or a conversion's) for every other failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/connection.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

inline constexpr std::string_view kNoActivePsetText = "目前沒有作用中的 Pset";
inline constexpr std::string_view kUnknownBatchIdText = "批次 ID 不存在";
inline constexpr std::string_view kMissingRuntimeRowText = "缺少 controller_runtime_state 單例資料";

// Which combination an operation means: the one with a parameter-set id, the active one, or the one with an id.
struct BatchByPset {
  std::uint16_t pset_id = 0;
};
struct CurrentBatch {};
struct BatchById {
  std::string id;
};
using BatchSelector = std::variant<BatchByPset, CurrentBatch, BatchById>;

struct BatchCombinationRef {
  std::string id;
  std::uint16_t pset_id = 0;
  std::string name;
  bool setup_completed = false;
};

// The counts of the active combination's runnable steps: the sums of the detected, NOK and rehit counts and the
// lowest step number still below its expected count (0 when every runnable step is complete).
struct ActiveBatchProgress {
  std::string combination_id;
  std::string combination_name;
  std::uint32_t completed_ok = 0;
  std::uint32_t nok_count = 0;
  std::uint32_t rehit_count = 0;
  std::uint16_t pset_id = 0;
  std::uint16_t active_step = 0;

  bool operator==(const ActiveBatchProgress&) const = default;
};

struct RestoredControllerState {
  std::optional<ActiveBatchProgress> progress;  // none while no combination is active
  std::uint32_t batch_size = 0;                 // 0 without a progress
  bool tool_locked = false;

  bool operator==(const RestoredControllerState&) const = default;
};

// "Pset " followed by the parameter-set id with at least three digits and `tail` (" 不存在" and the like).
std::string pset_text(std::int64_t pset_id, std::string_view tail);

// The combination `selector` names. No row: "Pset {:03} 不存在" by parameter-set id, the no-active-pset text for the
// active one (none active, or its row is gone), "批次 ID 不存在" by id.
std::expected<BatchCombinationRef, std::string> find_batch_combination(db::Connection& connection,
                                                                       const BatchSelector& selector);

// The lowest step number among the combination's runnable steps; none when it has no runnable step.
std::expected<std::optional<std::uint16_t>, std::string> first_open_batch_step(db::Connection& connection,
                                                                               std::string_view combination_id);

// The progress of the active combination; none (no failure) when no combination is active. The combination must
// have a runnable step ("Pset {:03} 沒有有效步驟").
std::expected<std::optional<ActiveBatchProgress>, std::string> read_active_batch_progress(db::Connection& connection);

// The sum of the expected counts of the combination's runnable steps, 0 without one; a sum outside 32 bits fails
// with "批次數量超出 u32 範圍：" followed by the sum.
std::expected<std::uint32_t, std::string> query_batch_size(db::Connection& connection, std::string_view combination_id);

// The tool lock and the active combination's progress and size as the row and the schedules hold them now.
std::expected<RestoredControllerState, std::string> restore_controller_runtime_state(db::Connection& connection);

// Makes `combination_id` the active combination of the singleton row without touching any schedule count: the
// combination must exist ("批次 ID 不存在"), be set up and have a runnable step; `data_sequence` advances (from
// 4294967295 back to 1) and the time stamp is renewed. Answers the restored state afterwards, which must have a
// progress (the no-active-pset text otherwise). Runs inside the caller's transaction; the caller commits.
std::expected<RestoredControllerState, std::string> make_batch_combination_active(db::Connection& connection,
                                                                                  std::string_view combination_id);

// The active batch `PlcState` keeps for a progress and its batch size.
PlcActiveBatch plc_active_batch_of(const ActiveBatchProgress& progress, std::uint32_t batch_size);

}  // namespace kestrane::plc
