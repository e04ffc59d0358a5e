#pragma once

// The error mapping of the settings command family (torque factor and torque multiplier settings, communication,
// Open Protocol, indicator and read API settings): a session refusal keeps its own kind, a validation message the
// operator should read becomes `system_settings_invalid`, and every other text `system_settings_unavailable`, whose
// fixed message hides the text.

#include <string>
#include <variant>

#include "auth/auth_errors.h"
#include "base/command_error.h"

namespace kestrane::commands {

// The error of a settings command body: the session check's refusal, or a text (a validation message, a database
// message, a lock's poison text or a worker failure).
struct SystemSettingsError {
  std::variant<auth::SessionError, std::string> error;

  SystemSettingsError(auth::SessionError session)  // NOLINT(google-explicit-constructor): a session refusal
      : error(std::move(session)) {}
  SystemSettingsError(std::string text)  // NOLINT(google-explicit-constructor): a failure known by its text
      : error(std::move(text)) {}
};

// A session refusal maps through `session_error_to_command_error`. A text equal, byte for byte, to one of the seven
// torque factor messages becomes `system_settings_invalid` carrying it. Otherwise the family's 25 other messages are
// looked for, in their fixed order, anywhere inside the text: the first found becomes `system_settings_invalid`
// carrying that message alone (a label or full stop around it is dropped). Anything else becomes
// `system_settings_unavailable` carrying the whole text. Never fails.
base::CommandError map_settings_error(SystemSettingsError error);

}  // namespace kestrane::commands
