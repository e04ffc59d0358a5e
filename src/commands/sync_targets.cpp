/*
 * Loads and saves the settings of a sync target through the application's sync service. The bodies
 * take no lock and touch no database themselves; they pass the arguments to the service and write
 * its answer field by field. The argument tables turn the caller's JSON into records first, the
 * nested input through a table defined here for a type that belongs to the sync code.
 */
#include "commands/sync_targets.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/record.h"
#include "commands/sync_errors.h"
#include "sync/sync_targets.h"

namespace kestrane::base {

// A specialization has to sit in the namespace of its template, hence the separate block, and has
// to come before the first use that needs the table. Its keys are snake_case inside a camelCase
// envelope: {"sessionToken": ..., "input": {"target_kind": ..., "api_url": ...}}.
template <>
struct RecordTable<sync::SyncTargetInput> {
  using T = sync::SyncTargetInput;
  static constexpr auto table =
      record<T>("SyncTargetInput", field("target_kind", &T::target_kind), field("api_url", &T::api_url),
                field("enabled", &T::enabled), field("bearer_token", &T::bearer_token),
                field("clear_bearer_token", &T::clear_bearer_token));
};

}  // namespace kestrane::base

namespace kestrane::commands {

namespace {

using base::Json;

struct LoadSyncTargetArgs {
  std::string session_token;
  std::string target_kind;

  static constexpr auto record_table() {
    return base::record<LoadSyncTargetArgs>("LoadSyncTargetArgs",
                                            base::field("sessionToken", &LoadSyncTargetArgs::session_token),
                                            base::field("targetKind", &LoadSyncTargetArgs::target_kind));
  }
};

struct SaveSyncTargetArgs {
  std::string session_token;
  sync::SyncTargetInput input;

  static constexpr auto record_table() {
    return base::record<SaveSyncTargetArgs>("SaveSyncTargetArgs",
                                            base::field("sessionToken", &SaveSyncTargetArgs::session_token),
                                            base::field("input", &SaveSyncTargetArgs::input));
  }
};

// The service's answer has three outcomes: a failure, success with no target, and a target.
std::expected<Json, SyncCommandError> load_target(sync::SyncService& service, const std::string& kind) {
  auto target = service.load_sync_target(kind);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<sync::SyncTarget>& stored = *target;
  // A kind without a target is a success answered as null, so callers must tell null from an
  // error.
  if (!stored.has_value()) return Json(nullptr);
  const sync::SyncTarget& found = stored.value();
  Json answer = Json::object();
  answer["id"] = found.id;
  answer["target_kind"] = found.target_kind;
  answer["api_url"] = found.api_url;
  // Only whether a token is stored goes out; the token itself is not part of either answer.
  answer["has_bearer_token"] = found.has_bearer_token;
  answer["enabled"] = found.enabled;
  answer["requires_https_migration"] = found.requires_https_migration;
  return answer;
}

// The answer is built from what the service returns, not from the input, so the caller sees the id
// and the values as the service reports them.
std::expected<Json, SyncCommandError> save_target(sync::SyncService& service, const sync::SyncTargetInput& input) {
  auto saved = service.save_sync_target(input);
  if (!saved) return std::unexpected(std::move(saved.error()));
  Json answer = Json::object();
  answer["id"] = saved->id;
  answer["target_kind"] = saved->target_kind;
  answer["api_url"] = saved->api_url;
  answer["has_bearer_token"] = saved->has_bearer_token;
  // The saved answer ends here, without the requires_https_migration key that a load includes. A
  // caller that needs it has to load the target again.
  answer["enabled"] = saved->enabled;
  return answer;
}

}  // namespace

// Reading a target asks for the same capability as changing it, so a session that may only view
// settings is refused by both commands.
void register_sync_target_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto map = [](const SyncCommandError& error) { return classify_sync_settings_error(error); };
  registry.set_handler("load_sync_target",
                       app::make_command<LoadSyncTargetArgs>(
                           app::session_with(clock, auth::Capability::ManageServerSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const LoadSyncTargetArgs& args) { return load_target(app.sync, args.target_kind); },
                           map));
  registry.set_handler("save_sync_target",
                       app::make_command<SaveSyncTargetArgs>(
                           app::session_with(clock, auth::Capability::ManageServerSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const SaveSyncTargetArgs& args) { return save_target(app.sync, args.input); },
                           map));
}

}  // namespace kestrane::commands
