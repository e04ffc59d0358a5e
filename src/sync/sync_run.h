#pragma once

// A sync run: the queued events of one target kind uploaded from the outbox to that kind's HTTPS API, batch by
// batch, each event's outcome written back to its row.
//
// The steps, each database step under "SQLite connection" taken for that step alone (never during an exchange or
// the JSON work):
//   1. one clock reading (the run's `now`, used for every due check, lease, retry time and updated_at_utc), the
//      newest enabled `sync_targets` row of the kind, and its endpoint decrypted;
//   2. the plaintext checked by parse_https_sync_config (no lock); a text that does not begin with "{" (after
//      white space) is an endpoint of the older plain form;
//   3. the backlog count of the kind, which bounds how many rows the run claims in all;
//   4. batches of min(remaining, 100) claimed rows, in (created_at_utc, rowid) order: each row's payload read and
//      sorted, each event checked on its own (a row that cannot go out gets a local rejected result and the
//      others are sent), one exchange, then under the lock the batch's next attempt time and the outcomes, guarded
//      by the claimed generation and counted only when they changed their row.
// A database failure, a poisoned lock or an endpoint that does not decrypt ends the run with a `SyncError` (whose
// text never holds the endpoint or the token); outcomes already written stay, and rows claimed but not written stay
// in progress until their lease ends.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_lock.h"
#include "db/connection.h"
#include "sync/https_exchange.h"
#include "sync/https_sync_config.h"
#include "sync/sync_errors.h"
#include "sync/sync_secret.h"

namespace kestrane::sync {

using DatabaseLock = base::NamedLock<db::Connection>;

inline constexpr std::string_view kMysqlNotConfiguredText = "MySQL connection is not configured in this build";
inline constexpr std::string_view kMssqlNotConfiguredText = "MS SQL connection is not configured in this build";
inline constexpr std::string_view kPlainEndpointText = "同步設定需要改為 HTTPS API。";
inline constexpr std::string_view kUnparsablePayloadPrefix = "本機同步內容無法解析：";
inline constexpr std::string_view kMissingResultText = "HTTPS API 回應缺少對應的事件結果。";

struct SyncRunResult {
  std::string target_kind;
  std::uint64_t pushed_count = 0;  // rows this run moved to synced
  std::uint64_t failed_count = 0;  // rows moved back to pending or to attention; 1 for a client or target failure
  std::optional<std::string> last_error;
};

// {kind, 0, 1, message}.
SyncRunResult sync_run_failure(std::string_view target_kind, std::string_view message);

// The run over a client the caller made.
std::expected<SyncRunResult, SyncError> sync_outbox_to_https_target(DatabaseLock& database, SyncTargetKind kind,
                                                                    const SyncDataKey& key, HttpsSyncClient& client);

// Makes the run's client (a failure answers sync_run_failure with kTransportText, before the database is read) and
// runs.
std::expected<SyncRunResult, SyncError> run_https_sync(DatabaseLock& database, SyncTargetKind kind,
                                                       const SyncDataKey& key, HttpsClientTimeouts timeouts = {});

}  // namespace kestrane::sync
