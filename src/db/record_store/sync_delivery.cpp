/*
 * Claims due outbox rows, computes when failed ones may be tried again, and writes back how each
 * delivery ended. The id and claim generation read by claim_sync_outbox_rows must travel unchanged
 * in the SyncEventOutcome to write_sync_outcome, which finds the row by both. The text from
 * sync_next_attempt_time is the `next_attempt` of that call. The first database error ends a
 * function and is returned to the caller.
 */
#include "db/record_store/sync_delivery.h"

#include <algorithm>

#include "base/expected_macros.h"

namespace kestrane::record_store {

db::Result<std::int64_t> count_sync_backlog_of_kind(db::Connection& connection, std::string_view target_kind) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached("SELECT COUNT(*) FROM sync_outbox WHERE target_kind = ?1 "
                                                             "AND sync_state IN ('pending', 'in_progress')"));
  RETURN_IF_ERROR(statement.bind(1, target_kind));
  // COUNT(*) without GROUP BY yields exactly one row, 0 when nothing matches, so the step's row
  // flag needs no test.
  RETURN_IF_ERROR(statement.step());
  return statement.column_int64(0);
}

db::Result<std::vector<ClaimedOutboxRow>> claim_sync_outbox_rows(db::Connection& connection,
                                                                 std::string_view target_kind, std::string_view now,
                                                                 std::int64_t limit) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSyncClaimSql));
  RETURN_IF_ERROR(statement.bind(1, target_kind));
  RETURN_IF_ERROR(statement.bind(2, now));
  RETURN_IF_ERROR(statement.bind(3, limit));
  std::vector<ClaimedOutboxRow> rows;
  // A negative limit cast to size_t would ask for a huge reservation; the clamp makes it 0 here,
  // while the statement is bound to the limit as given.
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  for (;;) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ClaimedOutboxRow row;
    ASSIGN_OR_RETURN(row.id, statement.column_text(0));
    ASSIGN_OR_RETURN(row.entity_type, statement.column_text(1));
    ASSIGN_OR_RETURN(row.entity_id, statement.column_text(2));
    ASSIGN_OR_RETURN(row.operation, statement.column_text(3));
    ASSIGN_OR_RETURN(row.payload_json, statement.column_text(4));
    ASSIGN_OR_RETURN(row.target_kind, statement.column_text(5));
    ASSIGN_OR_RETURN(row.sync_state, statement.column_text(6));
    ASSIGN_OR_RETURN(row.attempt_count, statement.column_int64(7));
    ASSIGN_OR_RETURN(row.updated_at_utc, statement.column_optional_text(8));
    // RETURNING reports values after the update: a row stored with generation 4 comes back as 5,
    // and 5 is what its outcome must carry.
    ASSIGN_OR_RETURN(row.claim_generation, statement.column_int64(9));
    ASSIGN_OR_RETURN(row.created_at_utc, statement.column_text(10));
    ASSIGN_OR_RETURN(row.rowid, statement.column_int64(11));
    rows.push_back(std::move(row));
  }
  return rows;
}

db::Result<std::string> sync_next_attempt_time(db::Connection& connection, std::string_view now,
                                               std::optional<std::uint64_t> delay_seconds) {
  std::string modifier = "+0.001 seconds";
  if (delay_seconds) {
    modifier = "+";
    // A delay of 7200 gives "+3600 seconds"; a delay of 0 gives "+0 seconds", which the claim's
    // `<=` test treats as due at `now` itself.
    modifier += std::to_string(std::min(*delay_seconds, kSyncRetryAfterCapSeconds));
    modifier += " seconds";
  }
  // The format matches the one the claim uses for leases, fixed in width, so comparing the texts
  // also compares the times.
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, ?2)"));
  RETURN_IF_ERROR(statement.bind(1, now));
  RETURN_IF_ERROR(statement.bind(2, modifier));
  RETURN_IF_ERROR(statement.step());
  return statement.column_text(0);
}

db::Result<bool> write_sync_outcome(db::Connection& connection, const SyncEventOutcome& outcome, std::string_view now,
                                    std::string_view next_attempt) {
  db::Statement statement;
  switch (outcome.kind) {
    case SyncOutcomeKind::Synced: {
      ASSIGN_OR_RETURN(statement, connection.prepare_cached(kSyncSyncedSql));
      RETURN_IF_ERROR(statement.bind(1, outcome.id));
      RETURN_IF_ERROR(statement.bind(2, now));
      RETURN_IF_ERROR(statement.bind(3, outcome.claim_generation));
      break;
    }
    case SyncOutcomeKind::Retry: {
      ASSIGN_OR_RETURN(statement, connection.prepare_cached(kSyncRetrySql));
      RETURN_IF_ERROR(statement.bind(1, outcome.id));
      RETURN_IF_ERROR(statement.bind(2, outcome.message));
      // The retry takes the next attempt as ?3 and `now` as ?4, while the attention statement
      // takes `now` as ?3. Both are string views, so a swap would still compile.
      RETURN_IF_ERROR(statement.bind(3, next_attempt));
      RETURN_IF_ERROR(statement.bind(4, now));
      RETURN_IF_ERROR(statement.bind(5, outcome.claim_generation));
      break;
    }
    case SyncOutcomeKind::Attention: {
      ASSIGN_OR_RETURN(statement, connection.prepare_cached(kSyncAttentionSql));
      RETURN_IF_ERROR(statement.bind(1, outcome.id));
      RETURN_IF_ERROR(statement.bind(2, outcome.message));
      RETURN_IF_ERROR(statement.bind(3, now));
      RETURN_IF_ERROR(statement.bind(4, outcome.claim_generation));
      break;
    }
  }
  RETURN_IF_ERROR(statement.run());
  // Read directly after the run, because a later write would replace the count. An outcome of
  // generation 5 for a row since claimed as 6 matches nothing: the run succeeds, the count is 0
  // and the result is false.
  return connection.changes() == 1;
}

}  // namespace kestrane::record_store
