#pragma once

// The controller runtime state kept across restarts (the singleton row of `controller_runtime_state`: the active
// batch combination and the tool lock) and the batch queries that go with it.
//
// A runnable step is a step of the combination with `step_number` above 0, a schedule row (joined by combination
// and step id) whose `expected_count` is above 0, and one of the four step categories; every aggregate here runs
// over the runnable steps only.
//
// Everything here runs on the caller's connection, under the "SQLite connection" lock the caller holds, and takes
// no lock. Failures are kinds (`RuntimeStateErrorKind`) with the values their texts show; the texts, the ones a
// controller shows, are written in one table (runtime_state.cpp) and given by `runtime_state_error_text`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/connection.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

enum class RuntimeStateErrorKind : std::uint8_t {
  PsetNotFound,         // number: the parameter-set id
  PsetNotSetUp,         // number: the parameter-set id
  PsetWithoutSteps,     // number: the parameter-set id; the combination has no runnable step
  NoActivePset,         // no combination is active, or the active one's row is gone
  UnknownBatchId,       // no combination has the id
  MissingRuntimeRow,    // the activation changed no row: the singleton row is missing
  Database,             // value: the database's message
  ColumnOutOfRange,     // value: the column's name; number: the value read
  RuntimeRowNotFound,   // the tool lock's read found no singleton row
  BatchSizeOutOfRange,  // number: the sum of the expected counts
  BatchSizeDatabase,    // value: the database's message, as the batch size reports it (without the "SQLite: " label)
};

inline constexpr std::size_t kRuntimeStateErrorKindCount =
    static_cast<std::size_t>(RuntimeStateErrorKind::BatchSizeDatabase) + 1;

// A failure of the runtime state's operations: its kind and the values its text shows.
struct RuntimeStateError {
  RuntimeStateErrorKind kind = RuntimeStateErrorKind::Database;
  std::int64_t number = 0;
  std::string value;

  friend bool operator==(const RuntimeStateError&, const RuntimeStateError&) = default;
};

// The text a controller shows for `error` ("Pset 007 不存在", "SQLite: " followed by the database's text, ...).
std::string runtime_state_error_text(const RuntimeStateError& error);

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

// The combination `selector` names. No row: PsetNotFound by parameter-set id, NoActivePset for the active one
// (none active, or its row is gone), UnknownBatchId by id.
std::expected<BatchCombinationRef, RuntimeStateError> find_batch_combination(db::Connection& connection,
                                                                             const BatchSelector& selector);

// The lowest step number among the combination's runnable steps; none when it has no runnable step.
std::expected<std::optional<std::uint16_t>, RuntimeStateError> first_open_batch_step(db::Connection& connection,
                                                                                     std::string_view combination_id);

// The progress of the active combination; none (no failure) when no combination is active. The combination must
// have a runnable step (PsetWithoutSteps).
std::expected<std::optional<ActiveBatchProgress>, RuntimeStateError> read_active_batch_progress(
    db::Connection& connection);

// The sum of the expected counts of the combination's runnable steps, 0 without one; a sum outside 32 bits fails
// with BatchSizeOutOfRange.
std::expected<std::uint32_t, RuntimeStateError> query_batch_size(db::Connection& connection,
                                                                 std::string_view combination_id);

// The tool lock and the active combination's progress and size as the row and the schedules hold them now.
std::expected<RestoredControllerState, RuntimeStateError> restore_controller_runtime_state(db::Connection& connection);

// Makes `combination_id` the active combination of the singleton row without touching any schedule count: the
// combination must exist (UnknownBatchId), be set up and have a runnable step; `data_sequence` advances (from
// 4294967295 back to 1) and the time stamp is renewed. Answers the restored state afterwards, which must have a
// progress (NoActivePset otherwise). Runs inside the caller's transaction; the caller commits. The batch start, which
// reports its failures as texts, receives the failure's text.
std::expected<RestoredControllerState, std::string> make_batch_combination_active(db::Connection& connection,
                                                                                  std::string_view combination_id);

// The active batch `PlcState` keeps for a progress and its batch size.
PlcActiveBatch plc_active_batch_of(const ActiveBatchProgress& progress, std::uint32_t batch_size);

// Takes "PLC state" and stores the active batch of `progress` and `batch_size` there (`set_plc_active_batch`). A
// poisoned lock changes nothing and fails with its text ("PLC state lock was poisoned").
std::expected<void, std::string> publish_plc_active_batch(ControllerState& controller,
                                                          const ActiveBatchProgress& progress,
                                                          std::uint32_t batch_size);

}  // namespace kestrane::plc
