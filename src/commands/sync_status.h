#pragma once

// The two outbox commands of the database sync tab:
//   - `get_sync_status` (sessionToken; `view_system_settings`): the backlog of the whole outbox, every kind and
//     entity together, as {pending_outbox_count, attention_outbox_count, mysql_sync_planned,
//     mssql_adapter_planned}, counted under "SQLite connection";
//   - `retry_attention_sync` (sessionToken, targetKind; `manage_server_settings`): the kind's rows in attention back
//     to pending in one statement, answering how many moved. It never takes "Manual sync run", so it may run while
//     a sync of the same kind is under way; rows a run has claimed are 'in_progress' and stay as they are.
// Failures map through the sync family's table (commands/sync_errors.h): an unsupported kind is
// `sync_settings_invalid` showing its text; a poisoned lock, a database failure or a worker failure
// `sync_unavailable`, whose fixed message hides the text.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_sync_status_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
