/*
 * Reads the sensor rows and picks out the one whose id the serial connection's registry holds as
 * current, passing a failed lock or read on as its error text.
 */
#include "rf/current_sensor.h"

#include <utility>

namespace kestrane::rf {

std::expected<std::vector<Sensor>, std::string> list_sensor_rows(app::AppState& state) {
  auto database = state.lock_database();
  if (!database) return std::unexpected(database.error());
  return read_sensor_rows(**database);
}

std::expected<std::optional<Sensor>, std::string> get_current_sensor(app::AppState& state) {
  // The id is copied out so that it outlives the registry guard, which ends with this block.
  std::optional<std::string> current;
  {
    auto registry = state.serial_connection.lock_reporting(app::kRfReceiverStateLockPoisonedText);
    if (!registry) return std::unexpected(registry.error());
    current = (*registry)->current_sensor_id;
  }
  if (!current) return std::optional<Sensor>{};
  auto sensors = list_sensor_rows(state);
  if (!sensors) return std::unexpected(sensors.error());
  for (Sensor& sensor : *sensors) {
    if (sensor.id == *current) return std::optional<Sensor>(std::move(sensor));
  }
  return std::optional<Sensor>{};
}

}  // namespace kestrane::rf
