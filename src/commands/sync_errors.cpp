/*
 * Picks the session mapping or the sync mapping by which alternative the error holds.
 */
#include "commands/sync_errors.h"

namespace kestrane::commands {

base::CommandError classify_sync_settings_error(const SyncCommandError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  // The session refusal is ruled out above, so this is the one alternative left.
  return sync::sync_error_to_command_error(std::get<sync::SyncError>(error.error));
}

}  // namespace kestrane::commands
