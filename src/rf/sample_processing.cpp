/*
 * Takes one torque sample through the work, the latest-sample slot, the battery bookkeeping and
 * the stream buffer, and announces the outcome once the processing lock is free again.
 * process_torque_sample reads the session generation and hands it to run_locked_pass, which
 * compares it under the lock before the cycle step and again after it, so a sample is not applied
 * once a change has been seen. PassResult carries what has to be emitted out of the locked part.
 * The buffer travels by reference through the steps and belongs to one generation at a time. Gap
 * reporting stands apart and is called however the pass ends.
 */
#include "rf/sample_processing.h"

#include <utility>

#include <fmt/core.h>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "realtime/sample_flush.h"
#include "realtime/subscriber_registry.h"
#include "rf/tool_faults.h"
#include "sensors/sensor_registry.h"
#include "serial/connection_status.h"
#include "work/automatic_session.h"
#include "work/sample_apply.h"
#include "work/work_context.h"

namespace kestrane::rf {

namespace {

using Clock = std::chrono::steady_clock;

// Compared at the clock's own resolution and inclusive: 149.9 ms stays silent, 150 ms is reported.
constexpr auto kSampleGapThreshold = std::chrono::milliseconds(150);

// Cuts off the fraction, so 150.9 ms reads as 150.
std::int64_t whole_milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// What a completed pass announces after "RF sample processing" is released.
struct PassResult {
  bool battery_changed = false;
  std::optional<ToolFaultUpdate> fault_update;
};

// The sensor id the battery belongs to: the active receiver's current sensor, else the sensor of the latest
// sample's profile snapshot.
std::optional<std::string> battery_sensor_id(app::AppState& app, const std::optional<std::string>& snapshot_sensor) {
  // A poisoned registry lock is treated like a missing current sensor: the snapshot's sensor is
  // used. The id is returned as a copy, made while the lock is still held.
  auto registry = app.serial_connection.lock();
  if (registry) {
    const std::optional<std::string>& current = (*registry)->current_sensor_id;
    if (current.has_value()) return current;
  }
  return snapshot_sensor;
}

void store_battery(app::AppState& app, RealtimeSampleBuffer& buffer, std::uint8_t battery,
                   const std::optional<std::string>& snapshot_sensor, PassResult& result) {
  // The distance is measured from the level stored last, not from the previous sample, so a slow
  // drain still adds up to a write. With 80 stored, 71 to 89 return here, while 70 and 90 go on.
  if (buffer.battery_stored) {
    const int moved = static_cast<int>(battery) - static_cast<int>(buffer.stored_battery);
    if (moved > -10 && moved < 10) return;
  }
  // Resolved before the database is locked, so the registry lock and the database lock are not
  // held together.
  const std::optional<std::string> sensor_id = battery_sensor_id(app, snapshot_sensor);
  sensors::BatteryStoreOutcome outcome = sensors::BatteryStoreOutcome::NotStored;
  {
    auto database = app.lock_database();
    outcome = sensors::store_battery_percent(database ? &**database : nullptr, sensor_id, battery);
  }
  // Leaves the throttle as it was, so the next sample tries the store again.
  if (outcome == sensors::BatteryStoreOutcome::NotStored) return;
  buffer.battery_stored = true;
  buffer.stored_battery = battery;
  // Any stored outcome arms the throttle, but only Changed leads to the sensors event.
  result.battery_changed = outcome == sensors::BatteryStoreOutcome::Changed;
}

// The source code of the most recently registered realtime subscriber, `work::kNoSubscriberSource` without one.
std::uint8_t latest_subscriber_source_code() {
  const std::optional<realtime::TorqueSource> source = realtime::latest_realtime_subscriber_source();
  return source.has_value() ? static_cast<std::uint8_t>(*source) : work::kNoSubscriberSource;
}

// Keeps `sample` as the latest torque sample with the profile snapshot of the cycle in progress, else with the
// snapshot the previous latest sample had; without either nothing is kept. Poisoned locks count as no snapshot and
// skip the store. Answers the kept snapshot's sensor id.
std::optional<std::string> store_latest_torque_sample(app::AppState& app, const TorqueSample& sample) {
  std::optional<work::StaticCaptureProfile> in_progress;
  {
    // The block releases the session lock before the latest-sample lock is taken.
    auto session = app.static_torque_automatic_session.lock();
    if (session) in_progress = (*session)->cycle_in_progress;
  }
  auto guard = app.latest_torque_sample.lock();
  // Nothing can be kept here, yet the running cycle's sensor id is still answered, so the battery
  // can be stored under it.
  if (!guard) return in_progress.transform([](const work::StaticCaptureProfile& p) { return p.sensor_id; });
  std::optional<work::LatestTorqueSample>& latest = **guard;
  if (in_progress.has_value()) {
    // in_progress is moved from here, which is why the answer below is read from the kept sample
    // instead.
    latest = work::LatestTorqueSample{work::now_utc_text(), sample, std::move(in_progress)};
  } else if (latest.has_value() && latest->snapshot.has_value()) {
    latest->captured_at_utc = work::now_utc_text();
    latest->sample = sample;
  } else {
    return std::nullopt;
  }
  const std::optional<work::StaticCaptureProfile>& kept = latest->snapshot;
  return kept.has_value() ? std::optional<std::string>(kept->sensor_id) : std::nullopt;
}

// Steps of the pass that run under "RF sample processing". None: the pass was skipped (the generation changed);
// an error: it failed.
std::expected<std::optional<PassResult>, std::string> run_locked_pass(app::AppState& app, RealtimeSampleBuffer& buffer,
                                                                      const TorqueSample& sample,
                                                                      std::uint64_t generation) {
  // Held until this function returns, so the steps below run as one unit against other holders of
  // this lock.
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(const std::optional<std::uint64_t> now_generation, automatic_session_generation(app));
  // The generation was read before the lock was obtained and may have moved while waiting. If 7
  // was read and 8 is found, the buffer is emptied and bound to 8, and the sample is dropped.
  if (now_generation != generation) {
    rebind_realtime_buffer(buffer, now_generation);
    return std::nullopt;
  }
  // Must come before store_battery, because a rebind forgets the stored level. The append at the
  // end then finds the key already bound.
  rebind_realtime_buffer(buffer, generation);

  work::run_automatic_cycle_step(app, generation, sample.static_raw);
  // The cycle step hands nothing back here, so a generation that changed meanwhile shows only by
  // reading it again.
  ASSIGN_OR_RETURN(const std::optional<std::uint64_t> after_cycle, automatic_session_generation(app));
  if (after_cycle != generation) {
    rebind_realtime_buffer(buffer, after_cycle);
    return std::nullopt;
  }
  work::apply_sample_to_work_context(app, sample, latest_subscriber_source_code());
  const std::optional<std::string> snapshot_sensor = store_latest_torque_sample(app, sample);

  PassResult result;
  store_battery(app, buffer, sample.battery, snapshot_sensor, result);
  // An error from here on ends the pass before the append; the steps already done are not undone.
  ASSIGN_OR_RETURN(result.fault_update, apply_battery_level(app, sample.battery));
  RETURN_IF_ERROR(update_plc_battery_percent(app, sample.battery));
  append_realtime_sample(buffer, generation, telemetry_of(sample));
  return result;
}

}  // namespace

void rebind_realtime_buffer(RealtimeSampleBuffer& buffer, std::optional<std::uint64_t> key) {
  // Without this return each sample would empty the buffer and reset the battery throttle.
  if (buffer.bound_key == key) return;
  buffer.bound_key = key;
  buffer.samples.clear();
  // Lets the first battery level under the new key reach the store, however close it is to the old
  // one.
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
    // A success holding no generation, which callers can tell apart from a poisoned lock.
    if (!*connected) return std::nullopt;
  }
  ASSIGN_OR_RETURN(auto session, app.static_torque_automatic_session.lock());
  return session->generation;
}

std::expected<void, std::string> update_plc_battery_percent(app::AppState& app, std::uint8_t percent) {
  ASSIGN_OR_RETURN(auto state, app.controller->plc_state.lock());
  const std::optional<plc::PlcSensorState>& bound = state->sensor;
  if (!bound.has_value()) return {};
  // Changes a copy and passes it to the update function, with the lock held throughout so that no
  // other holder's change is overwritten.
  plc::PlcSensorState next = *bound;
  next.battery_percent = percent;
  plc::update_plc_sensor_state(*state, next);
  return {};
}

std::string sample_gap_text(Clock::duration gap, Clock::duration processing,
                            std::optional<Clock::duration> since_refresh) {
  // Each variant begins with its own comma because it is appended directly after the processing
  // time.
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
    // Taken while the arrival lock is held. If it is poisoned, the text reads as if no refresh had
    // happened.
    auto refresh = app.last_control_line_refresh.lock();
    if (refresh) {
      const std::optional<Clock::time_point>& refreshed = **refresh;
      if (refreshed.has_value()) since_refresh = arrival - *refreshed;
    }
  }
  // The first sample has no predecessor and is only recorded.
  if (last_arrival.has_value() && arrival - *last_arrival >= kSampleGapThreshold) {
    serial::emit_diagnostic(
        app, {"warn", "RX_SAMPLE_GAP", sample_gap_text(arrival - *last_arrival, processing, since_refresh)});
  }
  // Has to follow the comparison, otherwise the gap would be zero.
  last_arrival = arrival;
}

void process_torque_sample(app::AppState& app, RealtimeSampleBuffer& buffer, const TorqueSample& sample) {
  // Taken before any lock, so waiting counts as processing time and does not shift the arrival.
  const Clock::time_point arrival = app.monotonic_now();
  const auto read = automatic_session_generation(app);
  // A poisoned lock and a disconnected receiver both end as no generation.
  const std::optional<std::uint64_t> generation = read ? *read : std::nullopt;
  if (!generation.has_value()) {
    report_sample_gap(app, arrival, Clock::duration::zero());
    return;
  }
  const auto pass = run_locked_pass(app, buffer, sample, *generation);
  // The processing lock was released when run_locked_pass returned, so reporting and emitting do
  // not hold up its other users.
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
