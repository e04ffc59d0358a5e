#pragma once

// The capture commands of the torque angle, torque test and dynamic torque work pages:
// `confirm_torque_angle_capture`, `confirm_torque_test_capture` and `confirm_dynamic_torque_capture`. Each reads
// `sessionToken` and `input` (an unreadable one is the shell's argument error), checks that the session may run
// work at the clock's current instant, hands the input and the signed-in operator to its mode's capture and answers
// the CaptureResult, or the capture's failure as a command error.

#include <expected>
#include <memory>
#include <string_view>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "auth/session.h"
#include "work/capture_result.h"

namespace kestrane::commands {

// The signed-in operator of a capture (user id and display name), from the session the gate handed the body.
work::CaptureOperator capture_operator_of(const auth::LoginSession& session);

void register_capture_mode_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
