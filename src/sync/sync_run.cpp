/*
 * Uploads the queued events of one target kind and turns every answer into an outcome on the row
 * it came from. The decrypted endpoint text becomes an address and token, then each pass of the
 * loop claims rows, splits them into sendable events and local rejections, and joins both sorts of
 * result by event id before decide picks Synced, Retry or Attention. A missing target, an unusable
 * configuration or a client that cannot be made comes back as an ordinary SyncRunResult with one
 * failure, while lock, database, decryption and id failures come back as a SyncError.
 */
#include "sync/sync_run.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/sorted_json.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "db/record_store/sync_delivery.h"

#include <openssl/crypto.h>

namespace kestrane::sync {
namespace {

using record_store::ClaimedOutboxRow;
using record_store::SyncEventOutcome;
using record_store::SyncOutcomeKind;

// Clears a text that holds the bearer token when the run is done with it, on every path.
class Scrubbed {
 public:
  // Only a reference is kept, so the string must be declared before this object and outlive it.
  // The bytes cleared are those the string holds at destruction, not those of a buffer it gave up
  // earlier.
  explicit Scrubbed(std::string& text) : text_(text) {}
  Scrubbed(const Scrubbed&) = delete;
  Scrubbed& operator=(const Scrubbed&) = delete;
  ~Scrubbed() { OPENSSL_cleanse(text_.data(), text_.size()); }

 private:
  std::string& text_;
};

std::unexpected<SyncError> failure(SyncError error) {
  return std::unexpected(std::move(error));
}

// The run's start time and the kind's decrypted endpoint (none when no target of the kind is enabled).
struct Target {
  std::string now;
  std::optional<std::string> plaintext;
};

// Takes the lock once for the clock, the query and the decryption, and gives it back on return, so
// the caller can take it again for the backlog count.
std::expected<Target, SyncError> read_target(DatabaseLock& database, std::string_view target_kind,
                                             const SyncDataKey& key) {
  auto guard = database.take();
  if (!guard) return failure(guard.error());
  db::Connection& connection = **guard;
  Target target;
  auto now = db::sqlite_now_utc(connection);
  if (!now) return failure(now.error());
  target.now = std::move(*now);
  auto statement = connection.prepare_cached(
      "SELECT endpoint FROM sync_targets WHERE adapter_type = ?1 AND enabled = 1 "
      "ORDER BY created_at_utc DESC, rowid DESC LIMIT 1");
  if (!statement) return failure(statement.error());
  if (auto bound = statement->bind(1, target_kind); !bound) return failure(bound.error());
  auto has_row = statement->step();
  if (!has_row) return failure(has_row.error());
  // No enabled row is not an error: plaintext stays empty and the caller answers with the
  // not-configured text.
  if (!*has_row) return target;
  auto endpoint = statement->column_text(0);
  if (!endpoint) return failure(endpoint.error());
  auto plaintext = decrypt_sync_endpoint(*endpoint, key);
  if (!plaintext) return failure(std::move(plaintext.error()));
  target.plaintext = std::move(*plaintext);
  return target;
}

std::string_view not_configured_text(std::string_view target_kind) {
  return target_kind == "mssql" ? kMssqlNotConfiguredText : kMysqlNotConfiguredText;
}

// retryable is false because sending the same row again would meet the same local check; decide
// therefore turns this result into Attention, not Retry.
HttpsBatchResult local_rejection(std::string event_id, std::string message) {
  HttpsBatchResult result;
  result.event_id = std::move(event_id);
  result.status = HttpsBatchStatus::Rejected;
  result.message = std::move(message);
  result.retryable = false;
  return result;
}

// The results of one batch and the delay its retried rows wait (a server's Retry-After), if any.
struct BatchResults {
  std::vector<HttpsBatchResult> results;
  std::optional<std::uint64_t> delay_seconds;
};

// Gives every event of the request the same failure, since an exchange that failed as a whole says
// nothing about single events. A server delay above the cap is cut down to the cap; without one,
// delay_seconds stays empty.
void take_failure(const HttpsBatchRequest& request, const HttpsSyncError& error, BatchResults& out) {
  out.results = fail_batch_events(request, error.retryable, error.message).results;
  if (error.retry_after) out.delay_seconds = std::min(*error.retry_after, record_store::kSyncRetryAfterCapSeconds);
}

// A null result means the answers held nothing for this row. It is retried, because the event may
// or may not have arrived.
SyncEventOutcome decide(const ClaimedOutboxRow& row, const HttpsBatchResult* result) {
  SyncEventOutcome outcome;
  outcome.id = row.id;
  // The generation of this claim goes back with the outcome, so that the write can tell this claim
  // from a later one of the same row.
  outcome.claim_generation = row.claim_generation;
  if (result == nullptr) {
    outcome.kind = SyncOutcomeKind::Retry;
    outcome.message = std::string(kMissingResultText);
  } else if (result->status == HttpsBatchStatus::Accepted) {
    outcome.kind = SyncOutcomeKind::Synced;
  } else {
    outcome.kind = result->retryable ? SyncOutcomeKind::Retry : SyncOutcomeKind::Attention;
    outcome.message = rejected_event_message(*result);
  }
  return outcome;
}

}  // namespace

SyncRunResult sync_run_failure(std::string_view target_kind, std::string_view message) {
  return SyncRunResult{std::string(target_kind), 0, 1, std::string(message)};
}

std::expected<SyncRunResult, SyncError> sync_outbox_to_https_target(DatabaseLock& database, SyncTargetKind kind,
                                                                    const SyncDataKey& key, HttpsSyncClient& client) {
  const std::string_view target_kind = sync_target_kind_name(kind);
  auto target = read_target(database, target_kind, key);
  if (!target) return std::unexpected(std::move(target.error()));
  std::optional<std::string>& stored = target->plaintext;
  if (!stored.has_value()) return sync_run_failure(target_kind, not_configured_text(target_kind));
  std::string& plaintext = *stored;
  // Declared after target, so it is destroyed first and clears the text while the string still
  // exists. This covers the early returns below as well.
  const Scrubbed scrubbed_plaintext(plaintext);
  auto config = parse_https_sync_config(plaintext);
  if (!config) {
    // Skips white space on a view, leaving the stored text alone; a length of 0 ends the loop.
    // Only the first character after it decides between the parser's own error and the
    // plain-endpoint message.
    std::string_view rest = plaintext;
    while (const std::size_t space = core::leading_white_space_length(rest)) rest.remove_prefix(space);
    if (rest.starts_with('{')) return sync_run_failure(target_kind, sync_error_text(SyncFailure{config.error(), {}}));
    return sync_run_failure(target_kind, kPlainEndpointText);
  }
  HttpsEndpoint endpoint{std::move(config->api_url), std::move(config->bearer_token)};
  const Scrubbed scrubbed_token(endpoint.bearer_token);
  const std::string& now = target->now;

  // Counted once, so events queued while the run is going cannot keep it going. With a batch limit
  // of 100, a backlog of 250 is claimed as at most 100, 100 and 50 rows.
  std::int64_t remaining = 0;
  {
    auto guard = database.take();
    if (!guard) return failure(guard.error());
    auto backlog = record_store::count_sync_backlog_of_kind(**guard, target_kind);
    if (!backlog) return failure(backlog.error());
    remaining = *backlog;
  }

  SyncRunResult run{std::string(target_kind), 0, 0, std::nullopt};
  while (remaining > 0) {
    std::vector<ClaimedOutboxRow> rows;
    {
      auto guard = database.take();
      if (!guard) return failure(guard.error());
      auto claimed = record_store::claim_sync_outbox_rows(
          **guard, target_kind, now, std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kHttpsSyncMaxBatch)));
      if (!claimed) return failure(claimed.error());
      rows = std::move(*claimed);
    }
    // The count can be higher than what can still be claimed. Without this exit, remaining would
    // never fall and the loop would not end.
    if (rows.empty()) break;
    remaining -= static_cast<std::int64_t>(rows.size());
    // The request follows this order whatever order the claim returned; rowid settles equal
    // creation times.
    std::sort(rows.begin(), rows.end(), [](const ClaimedOutboxRow& a, const ClaimedOutboxRow& b) {
      return std::tie(a.created_at_utc, a.rowid) < std::tie(b.created_at_utc, b.rowid);
    });

    // Each row's event, or its local result when it cannot go out: a payload that is no JSON, or an event that
    // fails one of the event checks (so that one bad row does not fail the request of every other).
    HttpsBatchRequest request;
    request.destination = std::string(target_kind);
    auto request_id = core::new_uuid_v4();
    // Leaving here keeps the rows just claimed in progress, as no outcome has been written for
    // them yet.
    if (!request_id) return failure(std::move(request_id.error()));
    request.request_id = std::move(*request_id);
    std::vector<HttpsBatchResult> local;
    // The views point at the ids inside rows, which is neither resized nor reordered after the
    // sort. Ids inside request.events would not do, since that vector can reallocate as it grows.
    std::vector<std::string_view> sent_ids;
    for (ClaimedOutboxRow& row : rows) {
      // The payload moves into its event (a text stored sorted and compact is not copied again before the body).
      auto payload = base::take_sorted_json_text(std::move(row.payload_json));
      if (!payload) {
        local.push_back(local_rejection(
            row.id, std::string(kUnparsablePayloadPrefix) + base::describe_json_text_fault(payload.error())));
        continue;
      }
      HttpsSyncEvent event{row.id, row.entity_type, std::move(*payload)};
      // The check sees only the ids already accepted for this request; an event that fails is not
      // added, so it has no effect on the checks of later rows.
      if (auto fault = check_sync_event(event, sent_ids)) {
        local.push_back(local_rejection(row.id, std::string(*fault)));
        continue;
      }
      sent_ids.push_back(row.id);
      request.events.push_back(std::move(event));
    }

    BatchResults batch;
    // When every row was rejected locally there is nothing to send, and the batch goes straight to
    // writing its outcomes.
    if (!request.events.empty()) {
      auto answer = send_https_sync_batch(client, endpoint, request);
      if (!answer) {
        take_failure(request, answer.error(), batch);
      } else if (auto valid = validate_https_batch_response(request, *answer); !valid) {
        take_failure(request, valid.error(), batch);
      } else {
        batch.results = std::move(answer->results);
      }
    }
    // Appended only now because the branches above assign batch.results and would drop anything
    // added before them.
    for (HttpsBatchResult& result : local) batch.results.push_back(std::move(result));
    // Keys and pointers refer into batch.results, so the list must be complete before this map is
    // filled and must not change afterwards. If an id occurs twice, the later result wins.
    std::unordered_map<std::string_view, const HttpsBatchResult*> by_event;
    by_event.reserve(batch.results.size());
    for (const HttpsBatchResult& result : batch.results) by_event[result.event_id] = &result;
    std::vector<SyncEventOutcome> outcomes;
    outcomes.reserve(rows.size());
    for (const ClaimedOutboxRow& row : rows) {
      const auto found = by_event.find(row.id);
      outcomes.push_back(decide(row, found == by_event.end() ? nullptr : found->second));
    }

    // Held for all writes of the batch and released at the end of this pass, before the next claim
    // takes the lock.
    auto guard = database.take();
    if (!guard) return failure(guard.error());
    // One time serves the whole batch, so a delay asked for by the server also applies to rows
    // that are retried for another reason.
    auto next_attempt = record_store::sync_next_attempt_time(**guard, now, batch.delay_seconds);
    if (!next_attempt) return failure(next_attempt.error());
    std::uint64_t pushed = 0;
    std::uint64_t failed = 0;
    std::optional<std::string> last_message;
    for (SyncEventOutcome& outcome : outcomes) {
      auto changed = record_store::write_sync_outcome(**guard, outcome, now, *next_attempt);
      if (!changed) return failure(changed.error());
      // A row that was not changed counts neither as pushed nor as failed, so the two totals can
      // be lower than the number of rows claimed.
      if (!*changed) continue;
      if (outcome.kind == SyncOutcomeKind::Synced) {
        ++pushed;
      } else {
        ++failed;
        // The message is moved out only after the write has used it. The last failed row in batch
        // order supplies the text.
        last_message = std::move(outcome.message);
      }
    }
    run.pushed_count += pushed;
    run.failed_count += failed;
    // A later batch without failures leaves the earlier error in place, so last_error is the
    // latest failure of the run, not the state of its last batch.
    if (last_message) run.last_error = std::move(last_message);
  }
  return run;
}

std::expected<SyncRunResult, SyncError> run_https_sync(DatabaseLock& database, SyncTargetKind kind,
                                                       const SyncDataKey& key, HttpsClientTimeouts timeouts) {
  auto client = HttpsSyncClient::create(timeouts);
  if (!client) return sync_run_failure(sync_target_kind_name(kind), kTransportText);
  return sync_outbox_to_https_target(database, kind, key, *client);
}

}  // namespace kestrane::sync
