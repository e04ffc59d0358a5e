#include "receivers/sample_processing.h"

#include <string>
#include <utility>

#include "base/expected_macros.h"
#include "realtime/sample_flush.h"
#include "realtime/subscriber_registry.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_runtime.h"
#include "receivers/tool_faults.h"
#include "rf/work_link.h"
#include "sensors/sensor_registry.h"

namespace kestrane::receivers {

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

// The sensor id the battery belongs to: the active receiver's current sensor, else the sensor of the latest
// sample's profile snapshot.
std::optional<std::string> battery_sensor_id(ReceiverRuntime& runtime,
                                             const std::optional<std::string>& snapshot_sensor) {
  auto registry = runtime.serial_connection.lock();
  if (registry) {
    const std::optional<std::string>& current = (*registry)->current_sensor_id;
    if (current.has_value()) return current;
  }
  return snapshot_sensor;
}

void store_battery(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer, std::uint8_t battery,
                   const std::optional<std::string>& snapshot_sensor, PassResult& result) {
  if (buffer.battery_stored) {
    const int moved = static_cast<int>(battery) - static_cast<int>(buffer.stored_battery);
    if (moved > -10 && moved < 10) return;
  }
  const std::optional<std::string> sensor_id = battery_sensor_id(runtime, snapshot_sensor);
  // Without a sensor id nothing is stored whatever the connection, so the pass does not wait for "SQLite connection"
  // (held by every capture and save) for each sample of a receiver that streams before a sensor is known.
  if (!sensor_id.has_value()) return;
  sensors::BatteryStoreOutcome outcome = sensors::BatteryStoreOutcome::NotStored;
  {
    auto database = runtime.lock_database();
    outcome = sensors::store_battery_percent(database ? &**database : nullptr, sensor_id, battery);
  }
  if (outcome == sensors::BatteryStoreOutcome::NotStored) return;
  buffer.battery_stored = true;
  buffer.stored_battery = battery;
  result.battery_changed = outcome == sensors::BatteryStoreOutcome::Changed;
}

// The source code of the most recently registered realtime subscriber, 255 without one.
std::uint8_t latest_subscriber_source_code() {
  constexpr std::uint8_t kNoSubscriberSource = 255;
  const std::optional<rf::TorqueSource> source = realtime::latest_realtime_subscriber_source();
  return source.has_value() ? static_cast<std::uint8_t>(*source) : kNoSubscriberSource;
}

// Steps of the pass that run under "RF sample processing". None: the pass was skipped (the generation changed);
// an error: it failed.
std::expected<std::optional<PassResult>, rf::RfFault> run_locked_pass(ReceiverRuntime& runtime,
                                                                      RealtimeSampleBuffer& buffer,
                                                                      const rf::TorqueSample& sample,
                                                                      std::uint64_t generation) {
  rf::WorkRuntimeLink& work = *runtime.work_runtime;  // present: a generation was read through it
  ASSIGN_OR_RETURN(auto processing, work.lock_sample_processing());
  ASSIGN_OR_RETURN(const std::optional<std::uint64_t> now_generation, automatic_session_generation(runtime));
  if (now_generation != generation) {
    rebind_realtime_buffer(buffer, now_generation);
    return std::nullopt;
  }
  rebind_realtime_buffer(buffer, generation);

  work.run_automatic_cycle_step(generation, sample.static_raw);
  ASSIGN_OR_RETURN(const std::optional<std::uint64_t> after_cycle, automatic_session_generation(runtime));
  if (after_cycle != generation) {
    rebind_realtime_buffer(buffer, after_cycle);
    return std::nullopt;
  }
  work.apply_sample(sample, latest_subscriber_source_code());
  const std::optional<std::string> snapshot_sensor = work.keep_latest_sample(sample);

  PassResult result;
  store_battery(runtime, buffer, sample.battery, snapshot_sensor, result);
  ASSIGN_OR_RETURN(result.fault_update, apply_battery_level(runtime, sample.battery));
  RETURN_IF_ERROR(update_plc_battery_percent(runtime, sample.battery));
  realtime::append_realtime_sample(buffer, generation, rf::telemetry_of(sample));
  return result;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, rf::RfFault> automatic_session_generation(ReceiverRuntime& runtime) {
  // Read three times in every sample's pass: the flag is copied out under the lock, with no guard to keep.
  const auto connected = runtime.rf_connection_state.with([](const bool& state) noexcept { return state; });
  if (!connected) return std::unexpected(rf::lock_poisoned(connected.error().name));
  if (!*connected) return std::nullopt;
  if (!runtime.work_runtime) return std::nullopt;
  ASSIGN_OR_RETURN(const std::uint64_t generation, runtime.work_runtime->automatic_session_generation());
  return generation;
}

std::expected<void, rf::RfFault> update_plc_battery_percent(ReceiverRuntime& runtime, std::uint8_t percent) {
  // Taken for every sample; the sensor state is plain values, so the update cannot fail half-way and needs no guard.
  const auto updated = runtime.controller->plc_state.with([percent](plc::PlcState& state) noexcept {
    const std::optional<plc::PlcSensorState>& bound = state.sensor;
    if (!bound.has_value()) return;
    plc::PlcSensorState next = *bound;
    next.battery_percent = percent;
    plc::update_plc_sensor_state(state, next);
  });
  if (!updated) return std::unexpected(rf::lock_poisoned(updated.error().name));
  return {};
}

std::string sample_gap_text(Clock::duration gap, Clock::duration processing,
                            std::optional<Clock::duration> since_refresh) {
  const std::string gap_ms = std::to_string(whole_milliseconds(gap));
  const std::string processing_ms = std::to_string(whole_milliseconds(processing));
  if (!since_refresh.has_value()) {
    return rf::rf_fault_text(rf::rf_failure(rf::RfErrorKind::SampleGapUnrefreshed, gap_ms, processing_ms));
  }
  return rf::rf_fault_text(rf::rf_failure(rf::RfErrorKind::SampleGapRefreshed, gap_ms, processing_ms,
                                          std::to_string(whole_milliseconds(*since_refresh))));
}

void report_sample_gap(ReceiverRuntime& runtime, Clock::time_point arrival, Clock::duration processing) {
  // Taken for every sample: the arrival is swapped in under the lock without a guard, and the text of a gap (which
  // allocates) is made after the lock is released. Only the drain thread moves the arrival, so the instant read
  // here is still the one the gap is measured from.
  const auto previous =
      runtime.last_torque_sample_arrival.with([arrival](std::optional<Clock::time_point>& last_arrival) noexcept {
        return std::exchange(last_arrival, arrival);
      });
  if (!previous) return;
  const std::optional<Clock::time_point>& last_arrival = *previous;
  if (!last_arrival.has_value() || arrival - *last_arrival < kSampleGapThreshold) return;
  // The last refresh is read only for a gap that is reported.
  std::optional<Clock::duration> since_refresh;
  const std::optional<Clock::time_point> refreshed =
      runtime.last_control_line_refresh
          .with([](const std::optional<Clock::time_point>& instant) noexcept { return instant; })
          .value_or(std::nullopt);  // poisoned: no refresh known
  if (refreshed.has_value()) since_refresh = arrival - *refreshed;
  receivers::emit_diagnostic(
      runtime, {"warn", "RX_SAMPLE_GAP", sample_gap_text(arrival - *last_arrival, processing, since_refresh)});
}

std::optional<Clock::time_point> run_torque_sample_pass(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer,
                                                        const rf::TorqueSample& sample) {
  const Clock::time_point arrival = runtime.monotonic_now();
  const auto read = automatic_session_generation(runtime);
  const std::optional<std::uint64_t> generation = read ? *read : std::nullopt;
  if (!generation.has_value()) {
    report_sample_gap(runtime, arrival, Clock::duration::zero());
    return std::nullopt;
  }
  const auto pass = run_locked_pass(runtime, buffer, sample, *generation);
  Clock::time_point now = runtime.monotonic_now();
  report_sample_gap(runtime, arrival, now - arrival);
  if (!pass) return std::nullopt;  // failed: nothing to announce
  const std::optional<PassResult>& completed = *pass;
  if (!completed.has_value()) return std::nullopt;  // skipped
  // The clock is read again for the flush only when an event went out in between; otherwise the instant that ended
  // the pass is the current one.
  const bool announced = completed->battery_changed || completed->fault_update.has_value();
  if (completed->battery_changed && runtime.event_sink) (void)runtime.event_sink->emit(kSensorsUpdatedEvent, nullptr);
  const std::optional<ToolFaultUpdate>& fault_update = completed->fault_update;
  if (fault_update.has_value()) emit_tool_fault_update(runtime, *fault_update);
  if (announced) now = runtime.monotonic_now();
  return now;
}

void process_torque_sample(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer, const rf::TorqueSample& sample) {
  if (const std::optional<Clock::time_point> end = run_torque_sample_pass(runtime, buffer, sample)) {
    flush_realtime_samples(runtime, buffer, *end);
  }
}

bool realtime_flush_due(const RealtimeSampleBuffer& buffer, Clock::time_point now) {
  return !buffer.samples.empty() && now - buffer.last_flush >= realtime::kRealtimeFlushInterval;
}

void flush_realtime_samples(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer, Clock::time_point now) {
  // Called after every sample: until a batch is due nothing can go out, and what a flush would drop or rebind now
  // (the samples of an old generation) the next pass or the flush when due drops as well, so no lock is taken.
  if (!realtime_flush_due(buffer, now)) return;
  if (!runtime.work_runtime) return realtime::discard_realtime_samples(buffer);
  auto processing = runtime.work_runtime->lock_sample_processing();
  if (!processing) return realtime::discard_realtime_samples(buffer);
  const realtime::FlushTargets targets{
      .sink = runtime.event_sink.get(),
      .controller = *runtime.controller,
      .active_sensor_id = [&runtime]() -> std::optional<std::string> {
        auto registry = runtime.serial_connection.lock();
        if (!registry) return std::nullopt;
        return (*registry)->current_sensor_id;
      },
  };
  realtime::flush_realtime_samples(buffer, automatic_session_generation(runtime), now, targets);
}

}  // namespace kestrane::receivers
