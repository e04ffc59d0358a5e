#pragma once

// The error mapping of the work-settings family (the measurement profiles, the batch recipes, the tool inspection
// profile and the reads of the work runtime): a session refusal keeps its own kind, a refusal for the operator
// becomes `work_settings_invalid` showing its text, and every other failure `work_settings_unavailable`, whose
// fixed message hides its text. Every text of the family is written in the mapping's table
// (work_settings_errors.cpp) and nowhere else.

#include <string>

#include "base/command_error.h"
#include "profiles/work_settings_error.h"

namespace kestrane::commands {

// The family's text of a kind with its value, as its table writes it.
std::string work_settings_error_text(profiles::WorkSettingsErrorKind kind, const std::string& value = {});

// A session refusal maps through `session_error_to_command_error`; a database failure becomes
// `work_settings_unavailable` carrying SQLite's message; a kind its table's answer carrying the kind's text. A text
// alone is `Unavailable` carrying it, whatever it reads like. Never fails.
base::CommandError map_work_settings_error(profiles::WorkSettingsError error);

}  // namespace kestrane::commands
