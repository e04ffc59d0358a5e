#pragma once

// The sync command family's error mapping (the target settings' load and save, and every other sync command): a
// session refusal keeps its own kind; the family's kinds answer through the one table of sync/sync_errors.cpp, the
// operator's refusals (token, URL, missing token, unsupported kind) as `sync_settings_invalid` showing their text,
// everything else (an unusable stored configuration, the key store and the endpoint secrets, a poisoned lock, the
// database, a failed worker) as `sync_unavailable`, whose fixed message hides its text.

#include <string>
#include <utility>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"
#include "sync/sync_errors.h"

namespace kestrane::commands {

// The error of a sync command body: the session check's refusal or a sync error.
struct SyncCommandError {
  std::variant<auth::SessionError, sync::SyncError> error;

  SyncCommandError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  SyncCommandError(sync::SyncError failure)  // NOLINT(google-explicit-constructor): the sync's own failure
      : error(std::move(failure)) {}
  // A failure known only by its text (a body that failed abnormally): the sync's Unavailable carrying it.
  SyncCommandError(std::string text)  // NOLINT(google-explicit-constructor): so that a worker failure is handed over
      : error(sync::SyncError(std::move(text))) {}
};

// A session refusal through `session_error_to_command_error`; a sync error by its kind (sync_error_to_command_error).
// Never fails.
base::CommandError classify_sync_settings_error(const SyncCommandError& error);

}  // namespace kestrane::commands
