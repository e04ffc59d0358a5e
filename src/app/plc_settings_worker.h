#pragma once

// The one thread that carries out PLC commands. The Modbus servers only check and queue a command in its block and
// answer the PLC at once; this worker takes the queued command out, carries it out against the database, the batch
// state and the RF link, and writes the reply registers. About ten times a second it also copies the database's
// settings revision into both blocks' reply registers and the controller state, so that a PLC always finds the
// current revision there.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/shutdown.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "plc/command_block.h"
#include "plc/controller_state.h"
#include "plc/runtime_state.h"
#include "receivers/receiver_runtime.h"

namespace kestrane::app {

class AppState;

// What the worker carries out its commands on; each must outlive it.
struct PlcSettingsWorkerOwners {
  base::NamedLock<db::Connection>& database;
  plc::ControllerState& controller;
  // The receivers' registry and connection state, for the tool lock's disconnect and the unlock's reconnection.
  receivers::ReceiverRuntime& receivers;
  LockedRfPort& locked_rf_port;
};

// The reply code of a controller's refusal: the missing combinations 4, a combination that cannot run 3, a busy
// controller 1, no receiver 7, and every failure that carries a text (the database, a poisoned lock, a batch size
// beyond 32 bits, a missing singleton row) 6.
plc::PlcCommandError plc_command_error_of(const plc::ControllerError& error);

class PlcSettingsWorker {
 public:
  // Runs just before a taken v2 command is carried out. Tests make it throw or poison a lock there.
  using CommandHook = std::function<void(const plc::PlcCommand& command)>;

  explicit PlcSettingsWorker(PlcSettingsWorkerOwners owners, ErrorLineSink error_line = write_error_line,
                             CommandHook before_command = {});

  // One cycle: the revision refresh and at most one command of each block. Holds no lock when it returns.
  void run_cycle();

  // Cycles until `stop` is requested, waiting up to 100 ms for it between two cycles.
  void run(const std::stop_token& stop);

 private:
  std::optional<plc::PlcCommandError> v1_section();
  std::optional<plc::PlcCommandError> v2_section();
  plc::PlcCommandOutcome execute(const plc::PlcCommand& command);
  plc::PlcCommandOutcome apply_work_parameters(const plc::PlcWorkParameters& parameters);
  plc::PlcCommandOutcome select_batch(const plc::BatchSelector& selector);
  plc::PlcCommandOutcome lock_tool();
  plc::PlcCommandOutcome unlock_tool();
  void report(std::optional<plc::PlcCommandError> result);

  PlcSettingsWorkerOwners owners_;
  ErrorLineSink error_line_;
  CommandHook before_command_;
  // The code last written to standard error, so that a repeated failure is written once.
  std::optional<plc::PlcCommandError> last_reported_;
};

// The worker's body for the run-event handler: each start runs a new worker over the owners of `state` and the
// handler's port slot until it is stopped.
PlcSettingsWorkerBody plc_settings_worker_body(const std::shared_ptr<AppState>& state);

}  // namespace kestrane::app
