#pragma once

// The one shared state of the back end, composed of the owners of its parts (the database, the event sink, the
// controller state, the receivers, the work runtime, the inspection registry, the servers, ...). Setup builds it
// once, after the database has been opened and migrated, and hands it to the dispatcher; from then on every command
// body, background thread and the shutdown reach the same value, and pass each module the owners it works on. Each
// piece of runtime state that more than one thread touches lies behind a named lock of its own, and is read and
// written only under it.
//
// Lock discipline: every lock has its place in the fixed order of base/named_lock.cpp (`lock_order_table`, shown
// in docs/architecture.md); a function that needs two locks against that order releases the first before it takes
// the second. "SQLite connection" is held only for the statements of one task: a query, or one transaction. The
// record queries read on a connection of the read pool instead, in one read transaction each (`read_database`).
// Debug builds check the order at run time.
//
// A poisoned lock stays poisoned for the rest of the run: every later use of that member fails with its text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/login_throttle.h"
#include "auth/session.h"
#include "base/event_sink.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "db/read_pool.h"
#include "inspection/collection_registry.h"
#include "open_protocol/server.h"
#include "open_protocol/services.h"
#include "plc/controller_state.h"
#include "plc/modbus_rtu_server.h"
#include "plc/modbus_tcp_server.h"
#include "plc/runtime_state.h"
#include "plc/services.h"
#include "read_api/read_api_service.h"
#include "receivers/receiver_runtime.h"
#include "sync/sync_targets.h"
#include "work/work_runtime.h"

namespace kestrane::app {

// The texts under which some sites report a lock other than by its own name.
using plc::kPlcControllerStateLockPoisonedText;  // "PLC state" in the Open Protocol snapshot
using plc::kSqliteLockPoisonedText;              // PLC and Open Protocol workers
using receivers::kDatabaseConnectionLockPoisonedText;
using receivers::kRfReceiverRegistryLockName;
using receivers::kRfReceiverStateLockPoisonedText;

using receivers::DatabaseLock;

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  // Builds the state around the opened and migrated connection to the database at `database_path` (whose folder
  // also holds "read-api.json"), with a new controller state.
  static std::shared_ptr<AppState> create(db::Connection connection, const std::filesystem::path& database_path);

  // As `create`, with the controller state that the server threads already share.
  AppState(db::Connection connection, const std::filesystem::path& database_path,
           std::shared_ptr<plc::ControllerState> controller);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Takes "SQLite connection": the guard of the one connection, or "SQLite connection lock was poisoned".
  std::expected<DatabaseLock::Guard, std::string> lock_database() { return database.lock(); }

  // Why a read did not answer: a poisoned lock (the writer's or a read connection's) or the database's failure.
  using ReadFailure = std::variant<base::PoisonedLock, db::Error>;

  // Runs `work(connection)` in one read transaction on a connection of the read pool, so that everything it reads
  // is one snapshot and no write waits for it. A poisoned "SQLite connection" still refuses the read, as every use
  // of the database has answered since the writer failed half-way. Without a pool (a database in memory) the work
  // runs on the writing connection under "SQLite connection", as one hold gives one snapshot there too. The value
  // is handed out after the lock is released.
  template <class Work>
  auto read_database(Work&& work)
      -> std::expected<typename std::invoke_result_t<Work&, db::Connection&>::value_type, ReadFailure> {
    if (database.poisoned()) return std::unexpected(ReadFailure(base::PoisonedLock{database.name()}));
    if (!reads.shared()) {
      auto held = database.take();
      if (!held) return std::unexpected(ReadFailure(std::move(held.error())));
      auto result = db::read_in_snapshot(**held, work);
      if (!result) return std::unexpected(ReadFailure(std::move(result.error())));
      return std::move(*result);
    }
    auto slot = reads.take();
    if (!slot) return std::unexpected(ReadFailure(std::move(slot.error())));
    auto connection = reads.connection(*slot);
    if (!connection) return std::unexpected(ReadFailure(std::move(connection.error())));
    auto result = db::read_in_snapshot(**connection, work);
    if (!result) return std::unexpected(ReadFailure(std::move(result.error())));
    return std::move(*result);
  }

  // Whether the RF receiver is logically connected; a poisoned "RF connection state" counts as not connected.
  bool is_rf_connected();

  // Where back-end threads queue their events for the pages ("kestrane://rf-connection-status",
  // "kestrane://diagnostic", ...). Emitting only queues and never waits for the window's main loop. None: events
  // go nowhere.
  std::shared_ptr<base::EventSink> event_sink;

  // 64 locks without content; a login holds the one its user name falls on for the whole attempt.
  auth::LoginAttemptLocks login_attempt_locks;
  // The controller state, shared with the Modbus, Open Protocol and read API server threads.
  std::shared_ptr<plc::ControllerState> controller;
  read_api::ReadApiService read_api;
  // The Open Protocol server's status, stop and start over `open_protocol_server`, which the server commands, the
  // settings save, start-up and the shutdown call with no lock held.
  std::shared_ptr<open_protocol::OpenProtocolService> open_protocol_service;
  // The Modbus RTU slave's state, shared with its auto-retry worker, which opens the slave again while it is not
  // alive; held only for its changes, a slave is joined outside it.
  std::shared_ptr<plc::ModbusRtuServiceLock> modbus_rtu_server;
  DatabaseLock database;
  // The read-only connections of the record queries, on the file `database` has open. Declared after it, so that
  // they close first and the writing connection, closing last, folds the write-ahead log into the file.
  db::ReadConnectionPool reads;
  // The sync's targets, over `database`, with the data folder (the database's, where the data key's store is
  // chosen); the folder is kept nowhere else in the state but in the read API's settings path.
  sync::SyncService sync;
  // The receivers: the registry of receiver ports, their sessions, the connection state and the tool faults.
  receivers::ReceiverRuntime receivers;
  // The work: the RF work context, the automatic session, the latest sample, the START and sample-processing locks
  // and the active work mode.
  work::WorkRuntime work;
  auth::LoginSessionStore login_sessions;
  auth::LoginThrottle login_throttle;
  // The tool inspection collection each login session is filling.
  base::NamedLock<inspection::InspectionCollectionRegistry> capability_inspection_collection{
      "Capability inspection collection", base::LockClass::CapabilityInspectionCollection};
  // The Modbus TCP server's state, held only for its changes (and a status copy of its run's record); a run is
  // stopped and joined outside it.
  plc::ModbusTcpServiceLock modbus_tcp_server{"Modbus TCP server", base::LockClass::ModbusTcpServer};
  // The RTU auto-retry worker and the port it waits for; held only to swap them, the worker is joined outside it.
  // Declared after `modbus_rtu_server`, so that the worker is joined before the slave's state goes.
  plc::ModbusRtuRetryLock modbus_rtu_retry{"Modbus RTU retry", base::LockClass::ModbusRtuRetry};
  // Serialises manual sync runs.
  base::NamedLock<> manual_sync_run{"Manual sync run", base::LockClass::ManualSyncRun};
  // The Open Protocol server's slot (stopped, starting, running or stopping), held only to look at or change it,
  // and never under the database. Declared last, so that a server still held here is shut down first.
  open_protocol::OpenProtocolServerSlotLock open_protocol_server{
      std::string(open_protocol::kOpenProtocolServerLockName), base::LockClass::OpenProtocolServer};
};

}  // namespace kestrane::app
