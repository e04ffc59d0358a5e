#pragma once

// The pass every TorqueSample of the active receiver goes through on its drain thread: bound to one generation of
// the automatic session, it cuts the automatic cycles, applies the sample to the work, keeps the latest torque
// sample, stores and watches the battery, hands it to the controller, reports gaps between samples and buffers the
// sample for the realtime stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/stream_messages.h"
#include "rf/torque_sample.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::rf {

// The pages re-read the sensors when this comes (no payload).
inline constexpr std::string_view kSensorsUpdatedEvent = "kestrane://sensors-updated";

using realtime::telemetry_of;
using realtime::TelemetrySample;

inline constexpr std::chrono::milliseconds kRealtimeFlushInterval{16};

// The samples one drain thread collects between flushes, all of one automatic-session generation (the bound key),
// the stream time of the next batch, and the battery level the thread stored last, which throttles the battery
// writes to moves of ten points.
struct RealtimeSampleBuffer {
  explicit RealtimeSampleBuffer(std::chrono::steady_clock::time_point start) : last_flush(start) {
    samples.reserve(32);
  }

  std::optional<std::uint64_t> bound_key;
  std::vector<TelemetrySample> samples;
  std::chrono::steady_clock::time_point last_flush;
  // Milliseconds of stream time at which the next batch starts: it grows by the time between flushes.
  double stream_time_base_ms = 0.0;
  // The number of samples at the end of what was flushed so far whose four raw torques are all 0.
  std::size_t trailing_idle_samples = 0;
  bool battery_stored = false;
  std::uint8_t stored_battery = 0;
};

// Binds the buffer to `key` (none: unbound), emptying it and forgetting the stored battery, unless it is already
// bound to that key.
void rebind_realtime_buffer(RealtimeSampleBuffer& buffer, std::optional<std::uint64_t> key);

// Appends `sample`, first rebinding the buffer when it is not bound to `key`.
void append_realtime_sample(RealtimeSampleBuffer& buffer, std::uint64_t key, const TelemetrySample& sample);

// The automatic session's generation while the RF connection state is connected, none while it is not; the
// poisoned lock's text otherwise. Takes "RF connection state", then "Static torque automatic session".
std::expected<std::optional<std::uint64_t>, std::string> automatic_session_generation(app::AppState& app);

// Stores `percent` as the bound sensor's battery in the controller state (nothing while no sensor is bound);
// "PLC state lock was poisoned" when the lock is.
std::expected<void, std::string> update_plc_battery_percent(app::AppState& app, std::uint8_t percent);

// Gap bookkeeping of the active receiver's samples, shared by every receiver session of the program: a sample that
// arrives 150 ms or more after the previous one is reported as "RX_SAMPLE_GAP", with the time spent processing it
// and the time since the reader last re-asserted DTR/RTS.
void report_sample_gap(app::AppState& app, std::chrono::steady_clock::time_point arrival,
                       std::chrono::steady_clock::duration processing);

// The "RX_SAMPLE_GAP" detail.
std::string sample_gap_text(std::chrono::steady_clock::duration gap, std::chrono::steady_clock::duration processing,
                            std::optional<std::chrono::steady_clock::duration> since_refresh);

// One TorqueSample of the active receiver. Under "RF sample processing", for the generation read at its arrival:
// the automatic session's cycle step, then (the generation read once more) the sample applied to the work, the
// latest torque sample kept with its profile snapshot, the battery store (a level ten points or more away from the
// one stored last; the registry's sensor, else the snapshot's), the low-battery watch, the controller's battery and
// the buffer append; then the gap report; and when the pass completed, "kestrane://sensors-updated" for a changed
// battery, "kestrane://tool-fault" for a changed low-battery fault, and a flush of the buffer. A sample while the
// receiver is disconnected, or whose generation changes during the pass, only rebinds the buffer and counts for the
// gaps. Failures are dropped: the pass emits nothing then.
void process_torque_sample(app::AppState& app, RealtimeSampleBuffer& buffer, const TorqueSample& sample);

}  // namespace kestrane::rf
