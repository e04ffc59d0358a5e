#pragma once

// A sync run: the queued events of one target kind uploaded from the outbox to that kind's HTTPS API, batch by
// batch, each event's outcome written back to its row.
//
// The steps, each database step under "SQLite connection" taken for that step alone (never during an exchange or
// the JSON work):
//   1. one clock reading (the run's `now`, used for every due check, lease, retry time and updated_at_utc), the
//      newest enabled `sync_targets` row of the kind, and its endpoint decrypted;
//   2. the plaintext read as a configuration by the target settings' reader (no lock); a text that does not begin
//      with "{" (after white space) is an endpoint of the older plain form;
//   3. the backlog count of the kind, which bounds how many rows the run claims in all;
//   4. batches of min(remaining, 100) claimed rows, in (created_at_utc, rowid) order: each row's payload read and
//      sorted, each event checked on its own (a row that cannot go out gets a local rejected result and the
//      others are sent), one exchange, then under the lock the batch's next attempt time and the outcomes, guarded
//      by the claimed generation and counted only when they changed their row.
// A database failure ends the run with an error; outcomes already written stay, and rows claimed but not written
// stay in progress until their lease ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_lock.h"
#include "db/connection.h"
#include "sync/https_exchange.h"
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

enum class SyncRunErrorKind : std::uint8_t {
  Database,    // the lock was poisoned, the clock could not be read, or a statement failed
  Decryption,  // the stored endpoint could not be decrypted
  Random,      // the random source gave no request id
};

// The failure that ends a run without a result. Its text is internal (never holds the endpoint or the token).
struct SyncRunError {
  SyncRunErrorKind kind = SyncRunErrorKind::Database;
  std::string text;
};

// Reads a decrypted endpoint text as a configuration: the API URL and the token, or the reader's message.
using SyncEndpointReader = std::function<std::expected<HttpsEndpoint, std::string>(std::string_view plaintext)>;

// The run over a client the caller made.
std::expected<SyncRunResult, SyncRunError> sync_outbox_to_https_target(DatabaseLock& database,
                                                                       std::string_view target_kind,
                                                                       const SyncDataKey& key, HttpsSyncClient& client,
                                                                       const SyncEndpointReader& read_endpoint);

// Makes the run's client (a failure answers sync_run_failure with kTransportText, before the database is read) and
// runs.
std::expected<SyncRunResult, SyncRunError> run_https_sync(DatabaseLock& database, std::string_view target_kind,
                                                          const SyncDataKey& key,
                                                          const SyncEndpointReader& read_endpoint,
                                                          HttpsClientTimeouts timeouts = {});

}  // namespace kestrane::sync
