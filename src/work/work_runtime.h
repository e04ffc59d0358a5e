#pragma once

// The work runtime's own state: the one RF work context with its counter, the automatic static-torque session, the
// latest torque sample, the locks that serialise work starts and sample processing, and the work mode of the open
// page. It is built with what the rest of the program provides (the database, the controller state and the
// receivers it writes to). Every work operation takes this runtime, never the whole application state; the
// receivers reach it back only through `rf::WorkRuntimeLink`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/named_lock.h"
#include "core/work_mode_kind.h"
#include "plc/controller_state.h"
#include "receivers/receiver_runtime.h"
#include "work/work_state.h"

namespace kestrane::record_store {
class PendingCountMemo;
}  // namespace kestrane::record_store

namespace kestrane::work {

using receivers::DatabaseLock;

class InspectionSetupCache;

class WorkRuntime {
 public:
  // `database` and `receivers` are the application's own and must outlive the runtime.
  WorkRuntime(DatabaseLock& database_lock, std::shared_ptr<plc::ControllerState> controller_state,
              receivers::ReceiverRuntime& receiver_runtime)
      : database(database_lock), controller(std::move(controller_state)), receivers(receiver_runtime) {}
  WorkRuntime(const WorkRuntime&) = delete;
  WorkRuntime& operator=(const WorkRuntime&) = delete;

  // Takes "SQLite connection": the guard of the one connection, or "SQLite connection lock was poisoned".
  std::expected<DatabaseLock::Guard, std::string> lock_database() { return database.lock(); }

  // What the rest of the program provides.
  DatabaseLock& database;
  // The controller state the work definition, the live sample and the published results go to.
  std::shared_ptr<plc::ControllerState> controller;
  // The receivers a work start binds to and writes START_WORK through.
  receivers::ReceiverRuntime& receivers;

  // Leaf: a counter, read and bumped with nothing taken meanwhile.
  base::NamedLock<std::uint64_t> rf_work_context_counter{"RF work context counter", base::LockClass::Unordered, 0u};
  // Leaf: a value, copied in or out with nothing taken meanwhile.
  base::NamedLock<std::optional<LatestTorqueSample>> latest_torque_sample{"Latest torque sample",
                                                                          base::LockClass::Unordered};
  base::NamedLock<StaticTorqueAutomaticSession> static_torque_automatic_session{
      "Static torque automatic session", base::LockClass::StaticTorqueAutomaticSession};
  base::NamedLock<std::optional<RfWorkContext>> rf_work_context{"RF work context", base::LockClass::RfWorkContext};
  // Serialises work starts.
  base::NamedLock<> rf_start_command{"RF START command", base::LockClass::RfStartCommand};
  // Taken first whenever sample processing and the work or automatic-session state change together.
  base::NamedLock<> rf_sample_processing{"RF sample processing", base::LockClass::RfSampleProcessing};
  // The work mode of the page the operator has open: a `WorkModeKind` code, or 255 for none.
  base::NamedLock<std::uint8_t> active_work_mode{"Active work mode", base::LockClass::ActiveWorkMode,
                                                 core::kNoWorkModeCode};
  // What the tool inspection capture read of its profile, sensor and factors, made by the first capture; only ever
  // touched while "SQLite connection" is held (work/inspection_capture.cpp).
  std::shared_ptr<InspectionSetupCache> inspection_setup;
  // The outbox's waiting count after the last capture's write, made by the first capture; only ever touched while
  // "SQLite connection" is held (work/mode_capture.h).
  std::shared_ptr<record_store::PendingCountMemo> pending_count;
};

}  // namespace kestrane::work
