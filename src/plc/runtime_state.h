#pragma once

// The controller runtime state kept across restarts (the singleton row of `controller_runtime_state`: the active
// batch combination and the tool lock) and the batch queries that go with it.
//
// A runnable step is a step of the combination with `step_number` above 0, a schedule row (joined by combination
// and step id) whose `expected_count` is above 0, and one of the four step categories; every aggregate here runs
// over the runnable steps only.
//
// The queries run on the caller's connection, under the "SQLite connection" lock the caller holds, and take no lock;
// the tool lock's store and the restore into the controller state take the locks they need themselves. Failures are
// kinds (`ControllerErrorKind`) with the values their texts show; the texts, the ones a controller shows, are
// written in one table (runtime_state.cpp) and given by `controller_error_text`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/named_lock.h"
#include "db/connection.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

enum class ControllerErrorKind : std::uint8_t {
  PsetNotFound,         // number: the parameter-set id
  PsetNotSetUp,         // number: the parameter-set id
  PsetWithoutSteps,     // number: the parameter-set id; the combination has no runnable step
  NoActivePset,         // no combination is active, or the active one's row is gone
  ControllerBusy,       // the controller's work or database is taken by someone else
  NoRfReceiver,         // no RF receiver answers where the controller looks for one
  UnknownBatchId,       // no combination has the id
  MissingRuntimeRow,    // the activation changed no row: the singleton row is missing
  Database,             // value: the database's message
  ColumnOutOfRange,     // value: the column's name; number: the value read
  RuntimeRowNotFound,   // the tool lock's read found no singleton row
  BatchSizeOutOfRange,  // number: the sum of the expected counts
  BatchSizeDatabase,    // value: the database's message, as the batch size reports it (without the "SQLite: " label)
};

inline constexpr std::size_t kControllerErrorKindCount =
    static_cast<std::size_t>(ControllerErrorKind::BatchSizeDatabase) + 1;

// A refusal of a controller command (a PLC's or a line controller's) or of the runtime state's operations: its kind
// and the values its text shows.
struct ControllerError {
  ControllerErrorKind kind = ControllerErrorKind::Database;
  std::int64_t number = 0;
  std::string value;

  friend bool operator==(const ControllerError&, const ControllerError&) = default;
};

// What the PLC and line controllers' workers report when they find the database lock poisoned.
inline constexpr std::string_view kSqliteLockPoisonedText = "SQLite lock was poisoned";
// What a line controller's snapshot reports when it finds "PLC state" poisoned.
inline constexpr std::string_view kPlcControllerStateLockPoisonedText = "PLC controller state lock was poisoned";

// The text a controller shows for `error` ("Pset 007 不存在", "SQLite: " followed by the database's text, ...).
std::string controller_error_text(const ControllerError& error);

// The error code a line controller receives in MID 0004 for a refusal of `kind`: 2 for a parameter set that is not
// there (or none active), 3 for one that cannot run, 16 for a busy controller, 27 without an RF receiver, and 79 for
// every failure that carries a text (the database, a poisoned lock, a batch size beyond 32 bits, ...).
std::uint16_t controller_error_code(ControllerErrorKind kind);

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
std::expected<BatchCombinationRef, ControllerError> find_batch_combination(db::Connection& connection,
                                                                           const BatchSelector& selector);

// The lowest step number among the combination's runnable steps; none when it has no runnable step.
std::expected<std::optional<std::uint16_t>, ControllerError> first_open_batch_step(db::Connection& connection,
                                                                                   std::string_view combination_id);

// The progress of the active combination; none (no failure) when no combination is active. The combination must
// have a runnable step (PsetWithoutSteps).
std::expected<std::optional<ActiveBatchProgress>, ControllerError> read_active_batch_progress(
    db::Connection& connection);

// The sum of the expected counts of the combination's runnable steps, 0 without one; a sum outside 32 bits fails
// with BatchSizeOutOfRange.
std::expected<std::uint32_t, ControllerError> query_batch_size(db::Connection& connection,
                                                               std::string_view combination_id);

// The tool lock and the active combination's progress and size as the row and the schedules hold them now.
std::expected<RestoredControllerState, ControllerError> restore_controller_runtime_state(db::Connection& connection);

// Makes `combination_id` the active combination of the singleton row without touching any schedule count: the
// combination must exist (UnknownBatchId), be set up and have a runnable step; `data_sequence` advances (from
// 4294967295 back to 1) and the time stamp is renewed. Answers the restored state afterwards, which must have a
// progress (NoActivePset otherwise). Runs inside the caller's transaction; the caller commits.
std::expected<RestoredControllerState, ControllerError> make_batch_combination_active(db::Connection& connection,
                                                                                      std::string_view combination_id);

// A combination just selected: its fresh progress (every counter 0, the active step its first runnable step) and
// its batch size, checked before the selection was committed.
struct BatchSelection {
  ActiveBatchProgress progress;
  std::uint32_t batch_size = 0;

  bool operator==(const BatchSelection&) const = default;
};

// Selects the combination `selector` names (by parameter-set id for a selection, the current one for a batch reset)
// in one immediate transaction: it must exist, be set up (PsetNotSetUp) and have a runnable step
// (PsetWithoutSteps); the counters of all its schedules are reset, it becomes the active combination of the
// singleton row (MissingRuntimeRow without one) and its batch size must fit 32 bits. Any failure rolls everything
// back, so a refused selection leaves the active combination and every counter as they were.
std::expected<BatchSelection, ControllerError> set_active_batch_combination(db::Connection& connection,
                                                                            const BatchSelector& selector);

// Stores the tool lock: first in the singleton row (one immediate transaction under "SQLite connection", the change
// counter advancing), then, with the database lock released, in `PlcState` under "PLC state", whose `data_sequence`
// rises only when the value changes. The texts: kSqliteLockPoisonedText, the missing row's, SQLite's own message,
// or "PLC state lock was poisoned"; a failure before the commit leaves both the row and the state unchanged.
std::expected<void, std::string> store_controller_tool_lock(base::NamedLock<db::Connection>& database,
                                                            ControllerState& controller, bool locked);

// The restore at start-up, on the connection the caller holds: the stored tool lock, active batch and batch size,
// and the PLC settings revision, into `PlcState` (under "PLC state"; `data_sequence` rises for a changed batch, a
// changed tool lock and a changed revision, once each) and into the `Reply.Revision` registers of both command
// blocks. Stops at the first failure and gives its text; what was stored before it stays.
std::expected<void, std::string> restore_controller_state(db::Connection& connection, ControllerState& controller);

// The active batch `PlcState` keeps for a progress and its batch size.
PlcActiveBatch plc_active_batch_of(const ActiveBatchProgress& progress, std::uint32_t batch_size);

// Takes "PLC state" and stores the active batch of `progress` and `batch_size` there (`set_plc_active_batch`). A
// poisoned lock changes nothing and fails with its text ("PLC state lock was poisoned").
std::expected<void, std::string> publish_plc_active_batch(ControllerState& controller,
                                                          const ActiveBatchProgress& progress,
                                                          std::uint32_t batch_size);

// The parameter-set ids a line controller may select, ascending: every set-up combination numbered 1 to 999 with
// at least one runnable step. One query; an id is read as an unsigned 16-bit number.
std::expected<std::vector<std::uint16_t>, ControllerError> list_runnable_pset_ids(db::Connection& connection);

// Tries "PLC work transition" for a controller command that changes the active batch or what work runs with, and
// gives its guard while no work is defined (a work target, read under "PLC state", released again). Held by someone
// else or a work defined: ControllerBusy. A poisoned lock: Database with "PLC work transition lock was poisoned" or
// "PLC state lock was poisoned". Never waits for the transition.
std::expected<base::NamedLock<>::Guard, ControllerError> try_idle_work_transition(ControllerState& controller);

// Runs on the held connection before a selection; its refusal ends the selection with nothing changed.
using BatchSelectionCheck = std::function<std::expected<void, ControllerError>(db::Connection&)>;

// A controller's selection or batch reset: under "SQLite connection" (poisoned: Database with
// kSqliteLockPoisonedText) `check`, when given, then `set_active_batch_combination`; with the database released, the
// selected batch is published into `PlcState` (`publish_plc_active_batch`; poisoned: Database with its text, the
// selection staying committed). The caller holds the work transition.
std::expected<BatchSelection, ControllerError> select_and_publish_batch(base::NamedLock<db::Connection>& database,
                                                                        ControllerState& controller,
                                                                        const BatchSelector& selector,
                                                                        const BatchSelectionCheck& check = {});

}  // namespace kestrane::plc
