#pragma once

// The fault history of the sensors: the command `list_sensor_fault_events` over the table `sensor_fault_events`
// (`sensors/fault_history.h`), which the tool-fault persistence worker of the receiver sessions fills.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/json_reader.h"
#include "sensors/fault_history.h"

namespace kestrane::commands {

// The JSON of a row: {"id","sensor_id","sensor_serial","sensor_model","sensor_channel","fault_code","message",
// "stops_work","occurred_at_utc","cleared_at_utc"} in this order, `cleared_at_utc` null while open.
base::Json sensor_fault_event_json(const sensors::SensorFaultEvent& event);

// Registers `list_sensor_fault_events` (arguments sessionToken, activeOnly, sensorId, limit, offset; capability
// view_system_settings at the current instant of `clock`). A poisoned database lock answers "資料庫連線鎖定失敗。";
// errors go through the RF command error mapping.
void register_sensor_fault_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
