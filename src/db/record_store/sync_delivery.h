#pragma once

// The delivery of the sync outbox: the statements a sync run uses to claim rows and to write each row's outcome.
// Everything runs on the caller's connection (the caller holds "SQLite connection"); nothing here takes a lock or
// opens a transaction. Each statement is atomic on its own; the outcomes of a batch are separate statements.
//
// A row moves pending -> in_progress by a claim (its claim generation raised, a lease of 120 s from the run's
// start), and in_progress -> synced, pending (retry) or attention by an outcome, which lands only while the row is
// still in progress with the generation that its claim returned: a writer that queued the event again, or a later
// claim, raised the generation, and the stale outcome then changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kestrane::record_store {

inline constexpr std::int64_t kSyncClaimLeaseSeconds = 120;
inline constexpr std::uint64_t kSyncRetryAfterCapSeconds = 3600;

// One claimed row, in the column order of the claim's RETURNING list.
struct ClaimedOutboxRow {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  std::string payload_json;
  std::string target_kind;
  std::string sync_state;
  std::int64_t attempt_count = 0;
  std::optional<std::string> updated_at_utc;
  std::int64_t claim_generation = 0;
  std::string created_at_utc;
  std::int64_t rowid = 0;
};

// The statements of the claim and of the three outcomes, bound as the functions below bind them (a bench times the
// same texts on a bare connection). In the claim, the entity's line is its own type, or that type with the older and
// the newer inspection names exchanged.
inline constexpr std::string_view kSyncClaimSql =
    "UPDATE sync_outbox SET sync_state = 'in_progress', status = 'in_progress', "
    "claim_generation = claim_generation + 1, "
    "lease_expires_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', ?2, '+120 seconds') "
    "WHERE rowid IN ("
    "SELECT candidate.rowid FROM sync_outbox AS candidate "
    "WHERE candidate.target_kind = ?1 "
    "AND ((candidate.sync_state = 'pending' AND (candidate.next_retry_at_utc IS NULL "
    "OR candidate.next_retry_at_utc <= ?2)) "
    "OR (candidate.sync_state = 'in_progress' AND (candidate.lease_expires_at_utc IS NULL "
    "OR candidate.lease_expires_at_utc <= ?2))) "
    "AND NOT EXISTS (SELECT 1 FROM sync_outbox AS earlier "
    "WHERE earlier.entity_type IN (candidate.entity_type, "
    "replace(candidate.entity_type, 'daily_inspection_', 'tool_inspection_'), "
    "replace(candidate.entity_type, 'tool_inspection_', 'daily_inspection_')) "
    "AND earlier.entity_id = candidate.entity_id "
    "AND earlier.target_kind = candidate.target_kind "
    "AND earlier.sync_state <> 'synced' "
    "AND (earlier.created_at_utc < candidate.created_at_utc "
    "OR (earlier.created_at_utc = candidate.created_at_utc AND earlier.rowid < candidate.rowid))) "
    "ORDER BY candidate.attempt_count ASC, candidate.created_at_utc ASC, candidate.rowid ASC "
    "LIMIT ?3) "
    "RETURNING id, entity_type, entity_id, operation, payload_json, target_kind, sync_state, attempt_count, "
    "updated_at_utc, claim_generation, created_at_utc, rowid";

inline constexpr std::string_view kSyncSyncedSql =
    "UPDATE sync_outbox SET sync_state = 'synced', status = 'synced', updated_at_utc = ?2, last_error = NULL, "
    "next_retry_at_utc = NULL, lease_expires_at_utc = NULL "
    "WHERE id = ?1 AND sync_state = 'in_progress' AND claim_generation = ?3";

inline constexpr std::string_view kSyncRetrySql =
    "UPDATE sync_outbox SET sync_state = 'pending', status = 'pending', attempt_count = attempt_count + 1, "
    "last_error = ?2, next_retry_at_utc = ?3, updated_at_utc = ?4, lease_expires_at_utc = NULL "
    "WHERE id = ?1 AND sync_state = 'in_progress' AND claim_generation = ?5";

inline constexpr std::string_view kSyncAttentionSql =
    "UPDATE sync_outbox SET sync_state = 'attention', status = 'attention', attempt_count = attempt_count + 1, "
    "last_error = ?2, next_retry_at_utc = NULL, lease_expires_at_utc = NULL, updated_at_utc = ?3 "
    "WHERE id = ?1 AND sync_state = 'in_progress' AND claim_generation = ?4";

// Rows of `target_kind` still waiting: pending or in progress, due or not.
db::Result<std::int64_t> count_sync_backlog_of_kind(db::Connection& connection, std::string_view target_kind);

// Claims at most `limit` due rows of `target_kind` in one UPDATE ... RETURNING: pending rows whose retry time is
// NULL or not after `now`, and rows in progress whose lease is NULL or not after `now`; of each entity's line
// (its type, with the older "daily_inspection_" names in one line with the "tool_inspection_" ones, its id and the
// kind) only the row that no earlier unsynced row precedes; fewest attempts first, then oldest, then by rowid. The
// rows come back in whatever order SQLite returns them.
db::Result<std::vector<ClaimedOutboxRow>> claim_sync_outbox_rows(db::Connection& connection,
                                                                 std::string_view target_kind, std::string_view now,
                                                                 std::int64_t limit);

// The next attempt time of a batch's retried rows: `now` plus `delay_seconds` (cut to 3600), or plus 1 ms when the
// server asked for no delay.
db::Result<std::string> sync_next_attempt_time(db::Connection& connection, std::string_view now,
                                               std::optional<std::uint64_t> delay_seconds);

enum class SyncOutcomeKind : std::uint8_t { Synced, Retry, Attention };

struct SyncEventOutcome {
  std::string id;
  std::int64_t claim_generation = 0;  // as claimed
  SyncOutcomeKind kind = SyncOutcomeKind::Retry;
  std::string message;  // Retry and Attention
};

// Writes one outcome; true when it changed the row (still in progress with the claimed generation), false when it
// was dropped. `next_attempt` is used by Retry only.
db::Result<bool> write_sync_outcome(db::Connection& connection, const SyncEventOutcome& outcome, std::string_view now,
                                    std::string_view next_attempt);

}  // namespace kestrane::record_store
