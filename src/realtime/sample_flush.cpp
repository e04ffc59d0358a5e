/*
 * Collects telemetry samples in a buffer tied to one generation key and turns them into evenly
 * timed batches. Appending rebinds the buffer when the key differs; flushing checks the generation
 * first, then the elapsed time, moves the stream time on, and only then reports, delivers and
 * clears. Delivery encodes one message per torque source in use, and the event sink gets the
 * fallback only if no subscriber took a batch. Each buffer belongs to its caller, while the
 * instant of the last flush is shared behind a lock.
 */
#include "realtime/sample_flush.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/named_lock.h"
#include "core/utc_time.h"
#include "plc/controller_state.h"
#include "realtime/stream_messages.h"
#include "realtime/subscriber_registry.h"

namespace kestrane::realtime {

namespace {

using Clock = std::chrono::steady_clock;

// Bits 0 (low battery) and 6 (calibration due) may be set while a calibration sample is taken.
constexpr std::uint16_t kCalibrationBlockingFlags = 0xFFBE;

// The order of the fallback's binary batch events.
constexpr std::array kFallbackSources{
    TorqueSource::Static,
    TorqueSource::DynamicHydraulic,
    TorqueSource::DynamicImpact,
    TorqueSource::TorqueAngle,
    TorqueSource::TorqueTest,
    TorqueSource::BatchOperationStatic,
    TorqueSource::BatchOperationDynamicHydraulic,
    TorqueSource::BatchOperationDynamicImpact,
};

// Shared by every drain thread: the instant of the last flush of any of them, for the gap report only.
base::NamedLock<std::optional<Clock::time_point>>& last_flush_instant() {
  static base::NamedLock<std::optional<Clock::time_point>> instant{"Realtime last flush",
                                                                   base::LockClass::RealtimeLastFlush};
  return instant;
}

// Looks at the four raw torques only, so a sample with a changing angle or pulse still counts as
// idle.
bool idle(const TelemetrySample& sample) {
  return sample.static_torque_raw == 0 && sample.dynamic_hydraulic_raw == 0 && sample.dynamic_impact_raw == 0 &&
         sample.instantaneous_torque_raw == 0;
}

// The lock is held from the comparison to the store, so two threads flushing at once cannot both
// measure against the same previous instant. The first flush of the process only stores its
// instant; a lock that cannot be taken skips report and store alike.
void report_gap(const FlushTargets& targets, Clock::time_point now, std::size_t count) {
  auto guard = last_flush_instant().lock();
  if (!guard) return;
  std::optional<Clock::time_point>& previous = **guard;
  if (previous.has_value() && now - *previous >= kFlushGapThreshold) {
    if (targets.sink != nullptr) {
      (void)base::emit_diagnostic_event(*targets.sink,
                                        {"warn", "REALTIME_FLUSH_GAP", flush_gap_text(now - *previous, count)});
    }
  }
  // Stored even without a sink or a report, so the next gap is measured from this flush.
  previous = now;
}

// A state lock that cannot be taken counts as not ready. Flags 0x0041 (bits 0 and 6) mask to 0 and
// let the sample through, while 0x0002 survives the mask and holds it back.
bool calibration_condition(plc::ControllerState& controller, Clock::time_point now) {
  auto state = controller.plc_state.lock();
  if (!state) return false;
  const plc::ControllerSnapshot snapshot = plc::build_controller_snapshot(**state, now);
  return snapshot.receiver_connected && snapshot.sensor_fresh && snapshot.sensor_selected &&
         (snapshot.tool_error_flags & kCalibrationBlockingFlags) == 0;
}

// The raw torque counts hundredths: 1234 goes out as 12.34. `now` is monotonic and serves the
// controller snapshot only, so the capture time comes from the system clock.
void emit_calibration_sample(const FlushTargets& targets, Clock::time_point now, const TelemetrySample& last) {
  // An unset callback counts as no sensor id, because calling an empty std::function throws.
  const std::optional<std::string> sensor_id =
      targets.active_sensor_id ? targets.active_sensor_id() : std::optional<std::string>();
  if (!calibration_condition(targets.controller, now) || !sensor_id || sensor_id->empty() || targets.sink == nullptr) {
    return;
  }
  (void)emit_calibration_sample_event(*targets.sink, *sensor_id,
                                      static_cast<double>(last.instantaneous_torque_raw) / 100.0,
                                      core::utc_time_text(std::chrono::system_clock::now()));
}

// One batch per subscriber for its own source; whether any was taken. Subscribers of one source get the same
// message, so each source's batch is encoded once per flush.
bool deliver(std::span<const TelemetrySample> samples, double start, double step) {
  bool delivered = false;
  std::vector<std::uint64_t> gone;
  // One slot per torque source, indexed by the enumerator's value; a tenth source needs a larger
  // array, or `at` throws.
  std::array<std::optional<Json>, 9> messages;
  for (const SubscriberView& subscriber : snapshot_realtime_subscribers()) {
    std::optional<Json>& message = messages.at(static_cast<std::size_t>(subscriber.source));
    if (!message) {
      message =
          binary_batch_message(encode_binary_sample_batch(samples, samples.size(), start, step, subscriber.source));
    }
    if (send_realtime_stream_message(*subscriber.channel, *message)) {
      delivered = true;
    } else {
      // Ids are only gathered here and removed together after the loop, which walks a snapshot.
      gone.push_back(subscriber.id);
    }
  }
  remove_realtime_subscribers(gone);
  return delivered;
}

// Needs at least one sample, since the last one also goes out as a single event. The order is the
// sample list, the binary batches in `kFallbackSources` order, then that last sample.
void emit_fallback(base::EventSink& sink, std::span<const TelemetrySample> samples, double start, double step,
                   RealtimeSampleBuffer& buffer) {
  (void)emit_sample_batch_event(sink, samples, buffer.fallback_payload);
  // The span views storage inside `buffer`, which the next `fill` rewrites, so it must be used up
  // before then.
  const std::span<const Json> payloads =
      buffer.fallback_binary_payloads.fill(samples, samples.size(), start, step, kFallbackSources);
  for (std::size_t k = 0; k < kFallbackSources.size(); ++k) {
    const std::optional<std::string_view> event = binary_batch_event(kFallbackSources.at(k));
    if (!event.has_value()) continue;  // every fallback source has its event
    (void)sink.emit(*event, payloads[k]);
  }
  (void)emit_sample_event(sink, samples.back());
}

}  // namespace

// The cast cuts off fractions: a gap of 150.9 ms reads as 150.
std::string flush_gap_text(Clock::duration gap, std::size_t samples) {
  return rf::rf_fault_text(rf::rf_failure(
      rf::RfErrorKind::FlushGap, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()),
      std::to_string(samples)));
}

// Stream time, last flush and idle count survive a rebind, so the time base carries on across
// generations.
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

// The explicit clear matters when the buffer is already unbound, because the rebind then returns
// at once.
void discard_realtime_samples(RealtimeSampleBuffer& buffer) {
  buffer.samples.clear();
  rebind_realtime_buffer(buffer, std::nullopt);
}

void flush_realtime_samples(RealtimeSampleBuffer& buffer,
                            const std::expected<std::optional<std::uint64_t>, rf::RfFault>& generation,
                            Clock::time_point now, const FlushTargets& targets) {
  if (!generation) return discard_realtime_samples(buffer);
  // An unbound buffer also ends here, so a flush that binds it sends nothing; sending starts with
  // a later flush under the same key.
  if (!buffer.bound_key.has_value() || buffer.bound_key != *generation) {
    // Samples of an old generation are dropped, never flushed.
    buffer.samples.clear();
    rebind_realtime_buffer(buffer, *generation);
    return;
  }
  // Leaves `last_flush` alone, so the next batch also spans the silence: one sample after 500
  // quiet milliseconds moves the stream time on by the whole 500 ms.
  if (buffer.samples.empty()) return;
  // An instant before the last flush counts as no time passed, so the stream time cannot run
  // backwards.
  const Clock::duration elapsed = std::max(now - buffer.last_flush, Clock::duration::zero());
  if (elapsed < kRealtimeFlushInterval) return;

  // Between two cycles (two idle samples flushed in a row) a base past the limit restarts at 0: every consumer
  // times a cycle from its own first point, so only the 32-bit precision of the rows changes.
  if (buffer.trailing_idle_samples >= 2 && buffer.stream_time_base_ms > kTimeBaseRebaseMs) {
    buffer.stream_time_base_ms = 0.0;
  }
  const std::span<const TelemetrySample> samples(buffer.samples);
  const std::size_t count = samples.size();
  const double start = buffer.stream_time_base_ms;
  const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // The count is not 0 here. Five samples over 20 ms from a base of 1000 get the times 1000, 1004,
  // 1008, 1012 and 1016, and the next batch starts at 1020.
  const double step = elapsed_ms / static_cast<double>(count);
  buffer.last_flush = now;
  buffer.stream_time_base_ms += elapsed_ms;
  // Searching from the end, the distance to the first busy sample is the length of the idle tail.
  const auto last_busy = std::find_if_not(samples.rbegin(), samples.rend(), idle);
  const auto trailing = static_cast<std::size_t>(last_busy - samples.rbegin());
  // A wholly idle batch extends the earlier tail (3 before plus 4 now makes 7); otherwise only its
  // own tail counts. This follows the restart check, which therefore judges earlier flushes only.
  buffer.trailing_idle_samples = trailing == count ? buffer.trailing_idle_samples + count : trailing;

  report_gap(targets, now, count);
  emit_calibration_sample(targets, now, samples.back());
  // `deliver` stands first so that subscribers are served even when there is no sink.
  if (!deliver(samples, start, step) && targets.sink != nullptr) {
    emit_fallback(*targets.sink, samples, start, step, buffer);
  }
  buffer.samples.clear();
}

}  // namespace kestrane::realtime
