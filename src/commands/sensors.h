#pragma once

// The sensor commands of the front-end: the list of paired sensors, the sensor bound to the active receiver and
// linked right now, and the removal of a saved sensor, whose profiles and batch steps move to another sensor.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::commands {

// The current sensor of the active receiver (`receivers::get_current_sensor`), but only while the controller state
// holds a selected sensor with the same RQL ID; its `last_battery_percent` is then the controller's battery level (none
// while unknown), never the stored one. None also when the stored serial is no RQL ID. Takes the registry's lock,
// "SQLite connection" and "PLC state" one after the other; fails with a poisoned lock (`LockPoisoned` carrying its
// name, the registry's as "RF receiver state") or the database's failure.
std::expected<std::optional<sensors::Sensor>, rf::RfFault> get_active_sensor(app::AppState& app);

// Deletes the sensor `sensor_id` (none: the placeholder "default-sensor-1"; trimmed of Unicode white space, blank
// is refused as `rf::RfErrorKind::SensorIdRequired`) and, in the same transaction, moves every profile and batch step
// that names it to the fallback sensor: the receiver's current sensor when that is another stored sensor, else the
// newest other one; with no other sensor they keep the id. Each such profile, step combination is marked not set up.
// When the id was the receiver's current sensor, the receiver, its work record and the controller lose their sensor.
// The latest torque sample is always dropped. A failed statement rolls everything back and gives SQLite's failure.
// A poisoned lock is `LockPoisoned` carrying its name: the registry's (as "RF receiver registry") or "SQLite
// connection" before anything changed, "Latest torque sample" after the database changes are committed.
std::expected<void, rf::RfFault> clear_current_sensor_pairing(app::AppState& app, std::optional<std::string> sensor_id);

// Registers `list_sensors` and `get_active_sensor` (capability view_work_settings) and `clear_current_sensor_pairing`
// (edit_live_targets, optional `sensorId`). Each checks the session at the current instant of `clock` first;
// errors go through the RF command error mapping.
void register_sensor_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
