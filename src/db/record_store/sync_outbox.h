#pragma once

// The sync outbox rows and system log rows that the record store writes beside its records, and the outbox counts
// the captures answer with. Everything runs on the caller's connection (the caller holds "SQLite connection") and,
// for the writes, inside the caller's transaction; nothing here takes a lock, begins or commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/change_mark.h"
#include "db/connection.h"

namespace kestrane::record_store {

// The target kind that new outbox rows are queued for when no sync target is enabled.
inline constexpr std::string_view kDefaultSyncTargetKind = "mysql";

// One `sync_outbox` row as the record store writes it. `created_at_utc` is SQLite's time stamp of the insert; the
// delivery columns (`sync_state` 'pending', attempts, claim generation, lease, errors) keep their schema defaults.
struct SyncOutboxEntry {
  std::string id;
  std::string entity_type;  // e.g. "torque_test_record"
  std::string entity_id;
  std::string operation;  // "create" for a new record
  std::string payload_json;
  std::string status;  // "pending" for a new row
  std::string source_node_id;
  std::string target_kind;
};

// The kinds new events are queued for: the distinct `adapter_type` of the enabled `sync_targets` rows, in the
// order the database yields them, or the single kind "mysql" when none is enabled. A value that is not text fails.
db::Result<std::vector<std::string>> list_enabled_sync_target_kinds(db::Connection& connection);

// Inserts one outbox row. A second row for the same entity type, entity, operation and target kind is refused by
// the schema's unique index (the error passes through unchanged).
db::Result<void> insert_sync_outbox_entry(db::Connection& connection, const SyncOutboxEntry& entry);

// Queues one event for every kind of list_enabled_sync_target_kinds (read inside the caller's transaction): one
// row per kind, each with a fresh id, status "pending" and the same payload text.
db::Result<void> queue_sync_event(db::Connection& connection, std::string_view entity_type, std::string_view entity_id,
                                  std::string_view operation, std::string_view payload_json,
                                  std::string_view source_node_id);

// Copies to `target_kind` every outbox event that rows of the other kinds hold and `target_kind` has not: for each
// source row (`target_kind` <> the kind, no row of the kind with its entity type, entity and operation), oldest
// `created_at_utc` first, then rowid, a new row with a fresh id, the source's entity type, entity, operation,
// payload, source node and `created_at_utc` (so the copy keeps its place in the order), status and sync state
// 'pending', `updated_at_utc` SQLite's time, the delivery columns their defaults. When several kinds hold one
// event, the oldest source is copied and the others skipped (the unique index's conflict inserts nothing). Every
// state is copied, synced and attention rows too. Runs inside the caller's transaction; the first database error
// ends it, the caller rolls back.
db::Result<void> enqueue_events_for_target_kind(db::Connection& connection, std::string_view target_kind);

// Inserts one `system_logs` row stamped with SQLite's time.
db::Result<void> insert_system_log(db::Connection& connection, std::string_view id, std::string_view level,
                                   std::string_view message, std::string_view entity_id);

// Rows of `sync_outbox` waiting for sync ('pending' or 'in_progress'), of every entity type and target kind. Inside
// a transaction it counts the rows the transaction has written.
db::Result<std::int64_t> count_pending_sync_events(db::Connection& connection);

// The waiting count of the last measurement write on the writing connection, kept so that the next write need not
// count every waiting row again (at 10^5 waiting rows that scan took about a third of a capture's CPU time). While
// nothing has written the file since that write's commit (the connection's change count and the file's data version
// are as they were then), the count after the next write is the kept one plus the waiting rows that write queued;
// any other write in between (a sync round, a deletion, another program) sets the next write counting again.
// Touched only while "SQLite connection" is held.
class PendingCountMemo {
 public:
  // Inside the caller's transaction, after its rows: what count_pending_sync_events would answer there.
  // `changes_at_begin` is the connection's total change count when the transaction began, before its first write;
  // the rows the transaction queued are all those of `entity_type` and `entity_id`, an entity new with it.
  db::Result<std::int64_t> count_after_write(db::Connection& connection, std::int64_t changes_at_begin,
                                             std::string_view entity_type, std::string_view entity_id);
  // After that transaction committed: its count is kept.
  void committed(db::Connection& connection);
  // After it rolled back: the kept count stays as it was (the rolled-back rows moved the change count, so the next
  // write counts again).
  void rolled_back() { staged_.reset(); }

 private:
  struct Staged {
    std::int64_t data_version = 0;
    std::int64_t pending = 0;
  };
  std::optional<db::ChangeMark> mark_;  // the file as the kept count saw it, right after that commit
  std::int64_t pending_ = 0;
  std::optional<Staged> staged_;  // the count of the open transaction, until it commits
};

// How much of the outbox still waits: rows pending or in progress, and rows in attention. The two planned-adapter
// flags are always true.
struct SyncStatus {
  std::int64_t pending_outbox_count = 0;
  std::int64_t attention_outbox_count = 0;
  bool mysql_sync_planned = true;
  bool mssql_adapter_planned = true;
};

db::Result<SyncStatus> count_sync_outbox_backlog(db::Connection& connection);

}  // namespace kestrane::record_store
