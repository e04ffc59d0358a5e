#pragma once

// The measurement profile commands of the four work modes and the work-settings error mapping, which the
// work-runtime read, the batch recipe and the tool inspection profile commands answer through as well.

#include <expected>
#include <memory>
#include <string_view>

#include "app/command_registry.h"
#include "auth/capability.h"
#include "auth/clock.h"

#include "base/command_error.h"
#include "profiles/work_settings.h"

namespace kestrane::commands {

// Whether a text is one the operator is shown: one of the family's whole texts, a text beginning with one of its
// four beginnings, or "傳感器 " ... "的規格無效。". Byte for byte, no trimming.
bool is_known_work_settings_text(std::string_view text);

// A session refusal maps through `session_error_to_command_error`; a known text becomes `work_settings_invalid`
// showing it; every other text `work_settings_unavailable`, whose message is fixed and which never shows the text.
base::CommandError map_work_settings_error(profiles::WorkSettingsError error);

// The profile commands: per mode a load (`view_work_settings`) and a save (`edit_live_targets`), each answering the
// profile's result form or the mapped error. Arguments that cannot be read are refused before any session check.
void register_work_profile_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
