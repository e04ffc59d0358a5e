#pragma once

// The commands that work a batch: `send_batch_operation_start_work` (RF family: the combination's active step
// started on the tool, the combination made the controller's active batch) and `complete_batch_operation_step`
// (capture family: one tightening stored and counted). Both check first that the caller's session may run work.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_batch_work_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
