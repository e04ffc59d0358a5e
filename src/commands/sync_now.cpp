/*
 * Runs one manual sync for a target kind and answers its counts. Control goes through a fixed
 * chain in which each step returns its own error at once, so no events are uploaded unless the
 * kind, the run lock, the data key and the endpoint conversion have all succeeded. Locks are taken
 * in one order, the run lock first and the database lock inside it; code that takes both must keep
 * that order or risk a deadlock.
 */
#include "commands/sync_now.h"

#include <expected>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/record.h"
#include "commands/sync_errors.h"
#include "sync/data_key.h"
#include "sync/https_sync_config.h"
#include "sync/sync_run.h"
#include "sync/sync_targets.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct SyncNowArgs {
  std::string session_token;
  std::string target_kind;

  static constexpr auto record_table() {
    return base::record<SyncNowArgs>("SyncNowArgs", base::field("sessionToken", &SyncNowArgs::session_token),
                                     base::field("targetKind", &SyncNowArgs::target_kind));
  }
};

// The answer's keys are snake_case, while the arguments above are read in camelCase.
constexpr auto kSyncRunAnswer =
    base::answer<sync::SyncRunResult>(base::out("target_kind", &sync::SyncRunResult::target_kind),
                                      base::out("pushed_count", &sync::SyncRunResult::pushed_count),
                                      base::out("failed_count", &sync::SyncRunResult::failed_count),
                                      base::out("last_error", &sync::SyncRunResult::last_error));

std::expected<Json, sync::SyncError> run_sync_now(app::AppState& app, const std::string& target_kind) {
  auto kind = sync::parse_sync_target_kind(target_kind);
  if (!kind) return std::unexpected(sync::SyncError(std::move(kind.error())));

  // Held until the body returns: a second run, of either kind, waits here.
  auto run_lock = app.manual_sync_run.take();
  if (!run_lock) return std::unexpected(sync::SyncError(run_lock.error()));

  // Loaded before the database lock is taken, so other database users do not wait on the key
  // store.
  auto key = sync::load_or_create_sync_data_key(app.sync.data_folder());
  if (!key) return std::unexpected(sync::SyncError(std::move(key.error())));

  {
    // The block ends the guard's life before the run starts. The run is given the lock itself and
    // takes it on its own, so a guard still held would stand in its way.
    auto database = app.database.take();
    if (!database) return std::unexpected(sync::SyncError(database.error()));
    // The first dereference opens the expected, the second reaches the connection behind the
    // guard. The conversion uses the same key as the run below.
    if (auto converted = sync::migrate_plain_sync_endpoints(**database, *key); !converted) {
      return std::unexpected(std::move(converted.error()));
    }
  }

  auto result = sync::run_https_sync(app.database, *kind, *key);
  if (!result) return std::unexpected(std::move(result.error()));
  return base::write_answer(kSyncRunAnswer, *result);
}

}  // namespace

void register_sync_now_command(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("sync_now",
                       app::make_command<SyncNowArgs>(
                           app::session_with(clock, auth::Capability::ManageServerSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const SyncNowArgs& args) -> std::expected<Json, SyncCommandError> {
                             auto answer = run_sync_now(app, args.target_kind);
                             // The body fails with a SyncError but the command needs a
                             // SyncCommandError, so error and value are each moved out and wrapped
                             // again.
                             if (!answer) return std::unexpected(SyncCommandError(std::move(answer).error()));
                             return std::move(*answer);
                           },
                           [](const SyncCommandError& error) { return classify_sync_settings_error(error); }));
}

}  // namespace kestrane::commands
