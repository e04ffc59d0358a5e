#include "plc/controller_state.h"

#include <cmath>
#include <random>

namespace kestrane::plc {

std::shared_ptr<ControllerState> ControllerState::create() {
  std::random_device random;
  return std::make_shared<ControllerState>(static_cast<std::uint32_t>(random()));
}

void update_plc_sensor_state(PlcState& state, const std::optional<PlcSensorState>& update) {
  if (!update) {
    if (!state.sensor && !state.sensor_data_invalid) return;
    state.sensor.reset();
    state.sensor_data_invalid = false;
    ++state.data_sequence;
    return;
  }
  PlcSensorState next = *update;
  bool invalid = false;
  if (next.battery_percent && *next.battery_percent > 100) {
    next.battery_percent.reset();
    invalid = true;
  }
  if (!std::isfinite(next.capacity_nm) || !(next.capacity_nm > 0.0)) invalid = true;

  bool changed = !state.sensor || invalid != state.sensor_data_invalid;
  if (!changed) {
    const PlcSensorState& current = *state.sensor;
    // Compared as reals, so a NaN capacity always counts as a change.
    changed = !(current.capacity_nm == next.capacity_nm) || current.serial_number != next.serial_number ||
              current.model_code != next.model_code || current.selected != next.selected ||
              current.paired != next.paired || current.battery_percent != next.battery_percent;
  }
  if (!changed) return;
  state.sensor = next;
  state.sensor_data_invalid = invalid;
  ++state.data_sequence;
}

void set_tool_error_flags(PlcState& state, std::uint16_t flags) {
  if (state.tool_error_flags == flags) return;
  state.tool_error_flags = flags;
  ++state.data_sequence;
}

}  // namespace kestrane::plc
