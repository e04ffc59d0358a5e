#pragma once

// The static torque capture commands: `confirm_static_torque_capture` (the torque wrench page's cycle, `input` a
// StaticTorqueCaptureInput) and `confirm_serial_capture` (the latest torque sample, `workpieceNumber` a text). Each
// reads `sessionToken` and its argument (an unreadable one is the shell's argument error), checks that the session
// may run work, runs its capture and answers the CaptureResult or the failure as a capture command error.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_static_capture_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
