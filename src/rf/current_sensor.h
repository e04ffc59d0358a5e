#pragma once

// The sensor reads at the level of the application state: they take their own locks, the database's
// ("SQLite connection") and the receiver registry's ("Serial connection"), never both at once.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "rf/sensor_registry.h"

namespace kestrane::rf {

// Every sensor, ordered by channel (see `read_sensor_rows`), read under "SQLite connection"; a poisoned lock gives
// "SQLite connection lock was poisoned".
std::expected<std::vector<Sensor>, std::string> list_sensor_rows(app::AppState& state);

// The sensor the active receiver is bound to: the row whose id equals the registry's current sensor id exactly, or
// none when there is no current id (the database is then not read) or no such row. The registry's lock is released
// before the database's is taken; a poisoned registry lock gives "RF receiver state lock was poisoned".
std::expected<std::optional<Sensor>, std::string> get_current_sensor(app::AppState& state);

}  // namespace kestrane::rf
