#pragma once

// The sync target settings' two commands, both `manage_server_settings`, run by the sync's owner of its targets:
// `load_sync_target` (sessionToken, targetKind) answers the kind's target {id, target_kind, api_url,
// has_bearer_token, enabled, requires_https_migration} or null when the kind has none; `save_sync_target`
// (sessionToken, input: target_kind, api_url, enabled, bearer_token (text or null, may be left out),
// clear_bearer_token; other members ignored) answers the saved {id, target_kind, api_url, has_bearer_token,
// enabled}. Every failure maps through `classify_sync_settings_error`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_sync_target_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
