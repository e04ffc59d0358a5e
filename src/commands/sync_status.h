#pragma once

// The two outbox commands of the database sync tab:
//   - `get_sync_status` (sessionToken; `view_system_settings`): the backlog of the whole outbox, every kind and
//     entity together, as {pending_outbox_count, attention_outbox_count, mysql_sync_planned,
//     mssql_adapter_planned}, counted under "SQLite connection";
//   - `retry_attention_sync` (sessionToken, targetKind; `manage_server_settings`): the kind's rows in attention back
//     to pending in one statement, answering how many moved. It never takes "Manual sync run", so it may run while
//     a sync of the same kind is under way; rows a run has claimed are 'in_progress' and stay as they are.
// Failures map as the sync family does: an unsupported kind is `sync_settings_invalid` showing its text, a poisoned
// lock, a database failure or a worker failure `sync_unavailable`, whose fixed message hides the text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/command_error.h"
#include "base/named_lock.h"
#include "db/connection.h"

namespace kestrane::commands {

// The kinds of the outbox commands' own failures.
enum class SyncOutboxErrorKind : std::uint8_t {
  UnsupportedTargetKind,  // value: the kind as it was given
  LockPoisoned,           // value: the name of the lock found poisoned
  Unavailable,            // value: the underlying failure's own text
};

inline constexpr std::size_t kSyncOutboxErrorKindCount = static_cast<std::size_t>(SyncOutboxErrorKind::Unavailable) + 1;

struct SyncOutboxFailure {
  SyncOutboxErrorKind kind = SyncOutboxErrorKind::Unavailable;
  std::string value;
};

// The error of an outbox command body: a database failure as SQLite gave it, or one of the kinds above.
struct SyncOutboxError {
  std::variant<db::Error, SyncOutboxFailure> error;

  SyncOutboxError(db::Error database)  // NOLINT(google-explicit-constructor): a database failure
      : error(std::move(database)) {}
  SyncOutboxError(SyncOutboxFailure failure)  // NOLINT(google-explicit-constructor): one of the family's kinds
      : error(std::move(failure)) {}
  SyncOutboxError(const base::PoisonedLock& poisoned)  // NOLINT(google-explicit-constructor): a poisoned lock
      : error(SyncOutboxFailure{SyncOutboxErrorKind::LockPoisoned, poisoned.name}) {}
  // A failure known only by its text (a worker that failed): Unavailable carrying it.
  SyncOutboxError(std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure is handed over
      : error(SyncOutboxFailure{SyncOutboxErrorKind::Unavailable, std::move(text)}) {}
};

// An unsupported kind becomes `sync_settings_invalid` showing its text; every other failure `sync_unavailable`
// carrying its text (a database failure SQLite's message). Never fails.
base::CommandError map_sync_outbox_error(SyncOutboxError error);

// Only the exact texts "mysql" and "mssql" name a target kind: case-sensitive, nothing trimmed.
bool is_sync_target_kind(std::string_view text);

void register_sync_status_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
