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

namespace {

constexpr std::chrono::milliseconds kSensorFreshAge{3000};

// Whole milliseconds from `then` to `now`: 0 when `then` is later, saturating at `ControllerSnapshot::kNoAge`.
std::uint32_t age_ms(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
  if (then >= now) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
  if (elapsed >= static_cast<std::int64_t>(ControllerSnapshot::kNoAge)) return ControllerSnapshot::kNoAge;
  return static_cast<std::uint32_t>(elapsed);
}

}  // namespace

ControllerSnapshot build_controller_snapshot(const PlcState& state, std::chrono::steady_clock::time_point now) {
  ControllerSnapshot snapshot;
  snapshot.receiver_connected = state.receiver_connected;
  if (state.sensor_reported_at) snapshot.sensor_age_ms = age_ms(*state.sensor_reported_at, now);
  snapshot.sensor_fresh =
      state.receiver_connected && snapshot.sensor_age_ms < static_cast<std::uint32_t>(kSensorFreshAge.count());
  if (state.sensor) {
    const PlcSensorState& sensor = *state.sensor;
    snapshot.sensor_selected = sensor.selected;
    snapshot.sensor_paired = sensor.paired;
    if (sensor.serial_number != 0) snapshot.sensor_serial_number = sensor.serial_number;
    if (sensor.model_code != 0) snapshot.sensor_model_code = sensor.model_code;
    snapshot.battery_percent = sensor.battery_percent;
  }
  snapshot.tool_error_flags = state.tool_error_flags;
  // The work target's mode goes here once the state holds a work target; until then no work is ever defined.
  snapshot.live_mode = ControllerSnapshot::kNoWorkMode;
  return snapshot;
}

void set_tool_error_flags(PlcState& state, std::uint16_t flags) {
  if (state.tool_error_flags == flags) return;
  state.tool_error_flags = flags;
  ++state.data_sequence;
}

}  // namespace kestrane::plc
