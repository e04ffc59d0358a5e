#pragma once

// `request_sensor_telemetry` of the RF family: while no work runs, asks the sensor bound to the active receiver to
// stream by sending it the idle START_WORK. Answers null when nothing was sent (a work start in progress, a work or
// automatic session running, a fresh or locked sensor, another port or sensor ...), else {"frame_hex": ...}.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// Registers `request_sensor_telemetry` (`sessionToken`, `portName`, `sensorId`); the session must hold `run_work`
// at the current instant of `clock`.
void register_sensor_telemetry_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
