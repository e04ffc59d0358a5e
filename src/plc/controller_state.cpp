#include "plc/controller_state.h"

#include "core/white_space.h"

#include <algorithm>
#include <array>
#include <cctype>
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

void set_plc_active_batch(PlcState& state, const std::optional<PlcActiveBatch>& batch) {
  if (state.active_batch == batch) return;
  state.active_batch = batch;
  ++state.data_sequence;
}

void update_plc_active_batch_progress(PlcState& state, const PlcActiveBatch& batch) {
  const std::optional<PlcActiveBatch>& active = state.active_batch;
  if (active.has_value() && active->pset_id != batch.pset_id) return;
  set_plc_active_batch(state, batch);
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
  snapshot.tool_locked = state.tool_locked;
  const std::optional<PlcWorkTarget>& target = state.work_target;
  snapshot.live_mode = target.has_value() ? target->mode : ControllerSnapshot::kNoWorkMode;
  return snapshot;
}

std::optional<PlcWorkTarget> copy_plc_work_target(const PlcState& state) {
  return state.work_target;
}

namespace {

constexpr std::array<std::string_view, 6> kPlcUnitNames{"Nm", "Kgf-cm", "Kgf-m", "Ozf-in", "Lbf-in", "Lbf-ft"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> plc_torque_unit_code(std::string_view unit) {
  std::string text(core::trim_white_space(unit));
  if (equal_ignoring_ascii_case(text, "N.m")) {
    text = "Nm";
  } else {
    std::replace(text.begin(), text.end(), '.', '-');
  }
  for (std::size_t i = 0; i < kPlcUnitNames.size(); ++i) {
    if (equal_ignoring_ascii_case(text, kPlcUnitNames[i])) return static_cast<std::uint16_t>(i + 1);
  }
  return std::nullopt;
}

std::string_view plc_torque_unit_name(std::uint16_t code) {
  if (code < 1 || code > kPlcUnitNames.size()) return {};
  return kPlcUnitNames[code - 1];
}

void set_tool_error_flags(PlcState& state, std::uint16_t flags) {
  if (state.tool_error_flags == flags) return;
  state.tool_error_flags = flags;
  ++state.data_sequence;
}

}  // namespace kestrane::plc
