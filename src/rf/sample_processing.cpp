#include "rf/sample_processing.h"

#include <utility>

#include <fmt/core.h>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "realtime/sample_flush.h"
#include "rf/sensor_registry.h"
#include "rf/tool_faults.h"
#include "serial/connection_status.h"

namespace kestrane::rf {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSampleGapThreshold = std::chrono::milliseconds(150);

std::int64_t whole_milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// What a completed pass announces after "RF sample processing" is released.
struct PassResult {
  bool battery_changed = false;
  std::optional<ToolFaultUpdate> fault_update;
};

// The optional sensor id the battery belongs to: the active receiver's current sensor.
std::optional<std::string> current_sensor_id(app::AppState& app) {
  auto registry = app.serial_connection.lock();
  if (!registry) return std::nullopt;
  return (*registry)->current_sensor_id;
}

void store_battery(app::AppState& app, RealtimeSampleBuffer& buffer, std::uint8_t battery, PassResult& result) {
  if (buffer.battery_stored) {
    const int moved = static_cast<int>(battery) - static_cast<int>(buffer.stored_battery);
    if (moved > -10 && moved < 10) return;
  }
  const std::optional<std::string> sensor_id = current_sensor_id(app);
  BatteryStoreOutcome outcome = BatteryStoreOutcome::NotStored;
  {
    auto database = app.lock_database();
    outcome = store_battery_percent(database ? &**database : nullptr, sensor_id, battery);
  }
  if (outcome == BatteryStoreOutcome::NotStored) return;
  buffer.battery_stored = true;
  buffer.stored_battery = battery;
  result.battery_changed = outcome == BatteryStoreOutcome::Changed;
}

// Steps of the pass that run under "RF sample processing". None: the pass was skipped (the generation changed);
// an error: it failed.
std::expected<std::optional<PassResult>, std::string> run_locked_pass(app::AppState& app, RealtimeSampleBuffer& buffer,
                                                                      const TorqueSample& sample,
                                                                      std::uint64_t generation) {
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(const std::optional<std::uint64_t> now_generation, automatic_session_generation(app));
  if (now_generation != generation) {
    rebind_realtime_buffer(buffer, now_generation);
    return std::nullopt;
  }
  rebind_realtime_buffer(buffer, generation);

  PassResult result;
  store_battery(app, buffer, sample.battery, result);
  ASSIGN_OR_RETURN(result.fault_update, apply_battery_level(app, sample.battery));
  RETURN_IF_ERROR(update_plc_battery_percent(app, sample.battery));
  append_realtime_sample(buffer, generation, telemetry_of(sample));
  return result;
}

}  // namespace

TelemetrySample telemetry_of(const TorqueSample& sample) {
  return TelemetrySample{
      .static_torque_raw = sample.static_raw,
      .dynamic_hydraulic_raw = sample.hydraulic_raw,
      .dynamic_impact_raw = sample.impact_raw,
      .seating_angle_degrees = static_cast<double>(sample.angle_tenths) / 10.0,
      .instantaneous_torque_raw = sample.instant_raw,
      .angular_velocity_dps = sample.angular_velocity,
      .pulse = sample.pulse,
      .battery_percent = sample.battery,
  };
}

void rebind_realtime_buffer(RealtimeSampleBuffer& buffer, std::optional<std::uint64_t> key) {
  if (buffer.bound_key == key) return;
  buffer.bound_key = key;
  buffer.samples.clear();
  buffer.battery_stored = false;
  buffer.stored_battery = 0;
}

void append_realtime_sample(RealtimeSampleBuffer& buffer, std::uint64_t key, const TelemetrySample& sample) {
  rebind_realtime_buffer(buffer, key);
  buffer.samples.push_back(sample);
}

std::expected<std::optional<std::uint64_t>, std::string> automatic_session_generation(app::AppState& app) {
  {
    ASSIGN_OR_RETURN(auto connected, app.rf_connection_state.lock());
    if (!*connected) return std::nullopt;
  }
  ASSIGN_OR_RETURN(auto session, app.static_torque_automatic_session.lock());
  return session->generation;
}

std::expected<void, std::string> update_plc_battery_percent(app::AppState& app, std::uint8_t percent) {
  ASSIGN_OR_RETURN(auto state, app.controller->plc_state.lock());
  const std::optional<plc::PlcSensorState>& bound = state->sensor;
  if (!bound.has_value()) return {};
  plc::PlcSensorState next = *bound;
  next.battery_percent = percent;
  plc::update_plc_sensor_state(*state, next);
  return {};
}

std::string sample_gap_text(Clock::duration gap, Clock::duration processing,
                            std::optional<Clock::duration> since_refresh) {
  const std::string note = since_refresh.has_value()
                               ? fmt::format("，距離上次 DTR/RTS 重新斷言已過 {}ms", whole_milliseconds(*since_refresh))
                               : std::string("，本次連線尚未重新斷言過 DTR/RTS");
  return fmt::format("距離上一筆 TorqueSample 抵達已過 {}ms（本次處理耗時 {}ms{}）", whole_milliseconds(gap),
                     whole_milliseconds(processing), note);
}

void report_sample_gap(app::AppState& app, Clock::time_point arrival, Clock::duration processing) {
  auto guard = app.last_torque_sample_arrival.lock();
  if (!guard) return;
  std::optional<Clock::time_point>& last_arrival = **guard;
  std::optional<Clock::duration> since_refresh;
  {
    auto refresh = app.last_control_line_refresh.lock();
    if (refresh) {
      const std::optional<Clock::time_point>& refreshed = **refresh;
      if (refreshed.has_value()) since_refresh = arrival - *refreshed;
    }
  }
  if (last_arrival.has_value() && arrival - *last_arrival >= kSampleGapThreshold) {
    serial::emit_diagnostic(
        app, {"warn", "RX_SAMPLE_GAP", sample_gap_text(arrival - *last_arrival, processing, since_refresh)});
  }
  last_arrival = arrival;
}

void process_torque_sample(app::AppState& app, RealtimeSampleBuffer& buffer, const TorqueSample& sample) {
  const Clock::time_point arrival = app.monotonic_now();
  const auto read = automatic_session_generation(app);
  const std::optional<std::uint64_t> generation = read ? *read : std::nullopt;
  if (!generation.has_value()) {
    report_sample_gap(app, arrival, Clock::duration::zero());
    return;
  }
  const auto pass = run_locked_pass(app, buffer, sample, *generation);
  report_sample_gap(app, arrival, app.monotonic_now() - arrival);
  if (!pass) return;  // failed: nothing to announce
  const std::optional<PassResult>& completed = *pass;
  if (!completed.has_value()) return;  // skipped
  if (completed->battery_changed && app.event_sink) (void)app.event_sink->emit(kSensorsUpdatedEvent, nullptr);
  const std::optional<ToolFaultUpdate>& fault_update = completed->fault_update;
  if (fault_update.has_value()) emit_tool_fault_update(app, *fault_update);
  realtime::flush_realtime_samples(app, buffer, app.monotonic_now());
}

}  // namespace kestrane::rf
