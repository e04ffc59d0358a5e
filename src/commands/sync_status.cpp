/*
 * Answers how much is waiting in the sync outbox and puts events in attention back in the queue.
 * Each body takes the database lock, calls the record store and returns either JSON or a sync
 * error, which a shared helper then widens to the family's error type for the common mapping.
 * Neither body opens a transaction of its own, and the lock is what keeps their database steps
 * together.
 */
#include "commands/sync_status.h"

#include <expected>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/sync_errors.h"
#include "db/record_store/sync_outbox.h"
#include "sync/https_sync_config.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct RetryAttentionArgs {
  std::string session_token;
  std::string target_kind;

  static constexpr auto record_table() {
    return base::record<RetryAttentionArgs>("RetryAttentionArgs",
                                            base::field("sessionToken", &RetryAttentionArgs::session_token),
                                            base::field("targetKind", &RetryAttentionArgs::target_kind));
  }
};

constexpr auto kSyncStatusAnswer = base::answer<record_store::SyncStatus>(
    base::out("pending_outbox_count", &record_store::SyncStatus::pending_outbox_count),
    base::out("attention_outbox_count", &record_store::SyncStatus::attention_outbox_count),
    base::out("mysql_sync_planned", &record_store::SyncStatus::mysql_sync_planned),
    base::out("mssql_adapter_planned", &record_store::SyncStatus::mssql_adapter_planned));

std::expected<Json, sync::SyncError> get_sync_status(app::AppState& app) {
  // Declared outside the block so that the counts outlive the guard: the lock covers only the
  // counting, and the JSON is written after its release.
  record_store::SyncStatus status;
  {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    ASSIGN_OR_RETURN(status, record_store::count_sync_outbox_backlog(*database));
  }
  return base::write_answer(kSyncStatusAnswer, status);
}

std::expected<Json, sync::SyncError> retry_attention_sync(app::AppState& app, const std::string& target_kind) {
  // The parse serves only as a check, and the text itself is passed on to the update below.
  // Checking before the lock means an unsupported kind is refused without waiting for the
  // database.
  if (auto kind = sync::parse_sync_target_kind(target_kind); !kind) return std::unexpected(std::move(kind.error()));
  ASSIGN_OR_RETURN(auto database, app.database.take());
  // The time is read through the same connection and under the same hold of the lock as the update
  // that uses it. The guard lives to the end of the function.
  ASSIGN_OR_RETURN(const std::string now, db::sqlite_now_utc(*database));
  ASSIGN_OR_RETURN(const std::int64_t moved, record_store::retry_attention_sync_events(*database, target_kind, now));
  // The answer is a bare number, not an object: 3 moved rows answer as 3.
  return Json(moved);
}

// The body's failure as the family's command error.
std::expected<Json, SyncCommandError> as_command_result(std::expected<Json, sync::SyncError> answer) {
  // Both bodies return here with a SyncError, whereas the command's error must also be able to
  // hold a session refusal.
  if (!answer) return std::unexpected(SyncCommandError(std::move(answer).error()));
  return std::move(*answer);
}

}  // namespace

void register_sync_status_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  // One mapping serves both commands, so the same failure reads the same from either.
  const auto map = [](const SyncCommandError& error) { return classify_sync_settings_error(error); };
  registry.set_handler("get_sync_status", app::make_command<app::SessionTokenArgs>(
                                              app::session_with(clock, auth::Capability::ViewSystemSettings),
                                              [](app::AppState& app, const auth::LoginSession& /*session*/,
                                                 const app::SessionTokenArgs& /*args*/) {
                                                return as_command_result(get_sync_status(app));
                                              },
                                              map));
  registry.set_handler(
      "retry_attention_sync",
      app::make_command<RetryAttentionArgs>(
          app::session_with(clock, auth::Capability::ManageServerSettings),
          [](app::AppState& app, const auth::LoginSession& /*session*/, const RetryAttentionArgs& args) {
            return as_command_result(retry_attention_sync(app, args.target_kind));
          },
          map));
}

}  // namespace kestrane::commands
