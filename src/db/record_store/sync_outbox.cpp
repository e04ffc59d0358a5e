/*
 * Fills the sync outbox and counts what waits in it. queue_sync_event writes one row per enabled
 * target kind, and enqueue_events_for_target_kind later copies events to a kind that lacks them.
 * PendingCountMemo spares the full count after a write: count_after_write stages a number inside
 * the transaction, and committed adopts it once the commit has succeeded. No function here opens a
 * transaction, so when a loop of inserts fails midway, undoing the earlier ones is up to the
 * caller.
 */
#include "db/record_store/sync_outbox.h"

#include <sqlite3.h>

#include "base/expected_macros.h"
#include "db/record_store/record_rows.h"

namespace kestrane::record_store {

db::Result<std::vector<std::string>> list_enabled_sync_target_kinds(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("SELECT DISTINCT adapter_type FROM sync_targets WHERE enabled = 1"));
  std::vector<std::string> kinds;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(auto kind, statement.column_text(0));
    kinds.push_back(std::move(kind));
  }
  // The list is never empty: with no enabled target an event still gets one row, under the default
  // kind.
  if (kinds.empty()) kinds.emplace_back(kDefaultSyncTargetKind);
  return kinds;
}

db::Result<void> insert_sync_outbox_entry(db::Connection& connection, const SyncOutboxEntry& entry) {
  ASSIGN_OR_RETURN(
      auto statement,
      connection.prepare_cached(
          "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
          "target_kind, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, strftime('%Y-%m-%dT%H:%M:%fZ', "
          "'now'))"));
  // The order must follow ?1 to ?8. All are string views, so two exchanged entries would compile
  // and land in the wrong columns. The statement sets no sync_state, which is left to the table.
  const std::string_view values[] = {entry.id,           entry.entity_type, entry.entity_id,      entry.operation,
                                     entry.payload_json, entry.status,      entry.source_node_id, entry.target_kind};
  int index = 1;
  for (std::string_view value : values) {
    if (auto bound = statement.bind(index++, value); !bound) return bound;
  }
  return statement.run();
}

db::Result<void> queue_sync_event(db::Connection& connection, std::string_view entity_type, std::string_view entity_id,
                                  std::string_view operation, std::string_view payload_json,
                                  std::string_view source_node_id) {
  ASSIGN_OR_RETURN(auto kinds, list_enabled_sync_target_kinds(connection));
  // The empty id and target kind are filled in for each row by the loop below; the other fields
  // are shared by all of them.
  SyncOutboxEntry entry{{},
                        std::string(entity_type),
                        std::string(entity_id),
                        std::string(operation),
                        std::string(payload_json),
                        "pending",
                        std::string(source_node_id),
                        {}};
  for (std::string& kind : kinds) {
    // Each row needs its own id, as outcomes are written by id: an event for two kinds becomes two
    // rows that are delivered and retried separately.
    ASSIGN_OR_RETURN(entry.id, detail::new_row_id());
    entry.target_kind = std::move(kind);
    if (auto inserted = insert_sync_outbox_entry(connection, entry); !inserted) return inserted;
  }
  return {};
}

db::Result<void> enqueue_events_for_target_kind(db::Connection& connection, std::string_view target_kind) {
  // The sources are listed before the first copy, so that no copy is ever read as a source.
  std::vector<std::int64_t> sources;
  {
    // Picks rows of other kinds whose entity and operation have no row of this kind yet, whatever
    // their sync state, so events already synced elsewhere are copied too. Oldest first matters
    // for equal creation times, where the claim falls back on the rowid.
    ASSIGN_OR_RETURN(auto select,
                     connection.prepare_cached(
                         "SELECT source.rowid FROM sync_outbox AS source WHERE source.target_kind <> ?1 AND NOT EXISTS "
                         "(SELECT 1 FROM sync_outbox AS existing WHERE existing.entity_type = source.entity_type AND "
                         "existing.entity_id = source.entity_id AND existing.operation = source.operation AND "
                         "existing.target_kind = ?1) ORDER BY source.created_at_utc, source.rowid"));
    RETURN_IF_ERROR(select.bind(1, target_kind));
    while (true) {
      ASSIGN_OR_RETURN(const bool has_row, select.step());
      if (!has_row) break;
      ASSIGN_OR_RETURN(const std::int64_t rowid, select.column_int64(0));
      sources.push_back(rowid);
    }
  }
  if (sources.empty()) return {};
  // An event queued for two other kinds is listed twice, say as rowids 3 and 8: the copy of 3 is
  // inserted and that of 8 meets the conflict clause and does nothing. The creation time is
  // copied, not renewed, so the claim still sees an entity's events in their original order.
  ASSIGN_OR_RETURN(
      auto copy,
      connection.prepare_cached(
          "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
          "target_kind, sync_state, created_at_utc, updated_at_utc) SELECT ?1, entity_type, entity_id, operation, "
          "payload_json, 'pending', source_node_id, ?2, 'pending', created_at_utc, "
          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM sync_outbox WHERE rowid = ?3 "
          "ON CONFLICT (entity_type, entity_id, operation, target_kind) DO NOTHING"));
  RETURN_IF_ERROR(copy.bind(2, target_kind));
  for (const std::int64_t rowid : sources) {
    ASSIGN_OR_RETURN(const std::string id, detail::new_row_id());
    // SQLite refuses to bind a statement that has been stepped and not reset. The reset keeps
    // bindings, so ?2, bound once before the loop, holds for every copy.
    copy.reset();
    RETURN_IF_ERROR(copy.bind(1, id));
    RETURN_IF_ERROR(copy.bind(3, rowid));
    RETURN_IF_ERROR(copy.run());
  }
  return {};
}

db::Result<void> insert_system_log(db::Connection& connection, std::string_view id, std::string_view level,
                                   std::string_view message, std::string_view entity_id) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("INSERT INTO system_logs (id, level, message, entity_id, created_at_utc) "
                                             "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"));
  const std::string_view values[] = {id, level, message, entity_id};
  int index = 1;
  for (std::string_view value : values) {
    if (auto bound = statement.bind(index++, value); !bound) return bound;
  }
  return statement.run();
}

db::Result<std::int64_t> count_pending_sync_events(db::Connection& connection) {
  // Counts across all target kinds, due or not. The states must stay the same as in the per-entity
  // count of count_after_write, which is added to this total.
  return db::query_int64(connection, "SELECT COUNT(*) FROM sync_outbox WHERE sync_state IN ('pending', 'in_progress')");
}

// `changes_at_begin` must be the connection's total change count from before the transaction's
// first write. The short path also needs the entity to have had no waiting rows in the remembered
// total, and the transaction to have altered the waiting rows of no other entity, or the sum would
// be off.
db::Result<std::int64_t> PendingCountMemo::count_after_write(db::Connection& connection, std::int64_t changes_at_begin,
                                                             std::string_view entity_type, std::string_view entity_id) {
  // Cleared first, so that an error return leaves nothing for committed to adopt.
  staged_.reset();
  // Read inside the transaction, which holds the write lock by now: no other commit can come between this version
  // and the commit, and the version does not move with this connection's own commit.
  ASSIGN_OR_RETURN(const db::ChangeMark now, db::change_mark(connection));
  Staged staged{now.data_version, 0};
  // The remembered total holds only if it came from this connection, which has changed no row
  // since, and no other connection has committed since. Any mismatch leads to the full count.
  if (mark_.has_value() && mark_->connection == now.connection && mark_->own_changes == changes_at_begin &&
      mark_->data_version == now.data_version) {
    ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(
                                         "SELECT COUNT(*) FROM sync_outbox WHERE entity_type = ?1 AND entity_id = ?2 "
                                         "AND sync_state IN ('pending', 'in_progress')"));
    RETURN_IF_ERROR(statement.bind(1, entity_type));
    RETURN_IF_ERROR(statement.bind(2, entity_id));
    RETURN_IF_ERROR(statement.step());
    ASSIGN_OR_RETURN(const std::int64_t queued, statement.column_int64(0));
    // With 40 remembered and a new record queued for two kinds, this gives 42.
    staged.pending = pending_ + queued;
  } else {
    ASSIGN_OR_RETURN(staged.pending, count_pending_sync_events(connection));
  }
  // Only staged: pending_ and mark_ stay untouched until committed, so a rollback cannot leave its
  // rows in the remembered total.
  staged_ = staged;
  return staged.pending;
}

// Call only after a successful commit and before further writes on the connection, since the
// change total read here must be the one the next transaction begins with.
void PendingCountMemo::committed(db::Connection& connection) {
  if (!staged_.has_value()) return;
  // The data version is the staged one, not read anew: another connection may have committed in
  // the meantime, and a fresh version would hide that from the next comparison.
  mark_ = db::ChangeMark{connection.handle(), sqlite3_total_changes64(connection.handle()), staged_->data_version};
  pending_ = staged_->pending;
  staged_.reset();
}

db::Result<SyncStatus> count_sync_outbox_backlog(db::Connection& connection) {
  // Both counts come from one statement and so from one state of the database; a row moving from
  // pending to attention cannot be counted twice or missed.
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached(
                       "SELECT (SELECT COUNT(*) FROM sync_outbox WHERE sync_state IN ('pending', 'in_progress')), "
                       "(SELECT COUNT(*) FROM sync_outbox WHERE sync_state = 'attention')"));
  RETURN_IF_ERROR(statement.step());
  SyncStatus status;
  ASSIGN_OR_RETURN(status.pending_outbox_count, statement.column_int64(0));
  ASSIGN_OR_RETURN(status.attention_outbox_count, statement.column_int64(1));
  return status;
}

}  // namespace kestrane::record_store
