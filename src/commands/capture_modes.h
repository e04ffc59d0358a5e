#pragma once

// The capture commands of the torque angle, torque test and dynamic torque work pages:
// `confirm_torque_angle_capture`, `confirm_torque_test_capture` and `confirm_dynamic_torque_capture`. Each reads
// `sessionToken` and `input` (an unreadable one is the shell's argument error), checks that the session may run
// work at the clock's current instant, hands the input and the signed-in operator to its mode's capture and answers
// the CaptureResult, or the capture's failure as a command error.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

void register_capture_mode_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
