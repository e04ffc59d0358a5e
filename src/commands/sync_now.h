#pragma once

// The operator's sync run: `sync_now` (sessionToken, targetKind; `manage_server_settings`) uploads the queued events
// of one target kind and answers the run's result as {"target_kind", "pushed_count", "failed_count", "last_error"}, in
// that key order. The body, on the blocking pool:
//   1. the kind checked ("mysql" or "mssql"), before anything is locked;
//   2. "Manual sync run" taken and held to the end, so that runs never overlap, whatever their kinds;
//   3. the data key (taken under "data key initialization lock");
//   4. under "SQLite connection", every stored endpoint still in the plain form encrypted in place; the lock is
//      released again before the run;
//   5. the run (sync/sync_run.h), which takes the database lock step by step and never during an exchange.
// A run that ends with failures answers normally, its failures in failed_count and last_error. Failures map through
// the sync family's table (commands/sync_errors.h): an unsupported kind is `sync_settings_invalid` showing its text;
// a poisoned lock, the key store, the conversion, an error of the run or a failed worker `sync_unavailable`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_sync_now_command(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
