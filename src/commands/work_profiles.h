#pragma once

// The measurement profile commands of the four work modes. The work-runtime read, the batch recipe and the tool
// inspection profile commands answer through the family's mapping as well (work_settings_errors.h).

#include <expected>
#include <memory>
#include <string_view>

#include "app/command_registry.h"
#include "auth/capability.h"
#include "auth/clock.h"

#include "commands/work_settings_errors.h"
#include "profiles/work_settings.h"

namespace kestrane::commands {

// The profile commands: per mode a load (`view_work_settings`) and a save (`edit_live_targets`), each answering the
// profile's result form or the mapped error. Arguments that cannot be read are refused before any session check.
void register_work_profile_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
