#pragma once

// The batch recipe commands: the group and category lists and saves, the recipe save, the two recipe loads and the
// combination list. Each reads its arguments (refusing unreadable ones before any session check), checks the
// session (`view_work_settings` for the lists and loads, `edit_live_targets` for the saves) and answers the
// record's JSON form in declared key order, or its error through `map_work_settings_error`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_batch_operation_commands(app::CommandRegistry& registry,
                                       const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
