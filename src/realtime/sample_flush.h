#pragma once

// The samples one drain thread buffers for the stream, and their flush: at most every 16 ms the buffered samples go
// to every realtime subscriber as one binary batch built for its own torque source, or, when no subscriber took a
// batch, out as the fallback sample events. The flush also reports gaps between flushes of any drain thread and
// emits a calibration sample while the controller shows a usable tool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "realtime/stream_messages.h"
#include "rf/rf_errors.h"
#include "rf/telemetry.h"

namespace kestrane::plc {
struct ControllerState;
}  // namespace kestrane::plc

namespace kestrane::realtime {

inline constexpr std::chrono::milliseconds kRealtimeFlushInterval{16};
// From this gap between two flushes on, "REALTIME_FLUSH_GAP" is reported.
inline constexpr std::chrono::milliseconds kFlushGapThreshold{150};
// Once the stream time base is past this many milliseconds, it restarts at 0 between two cycles, so that the 32-bit
// times of the rows keep their milliseconds.
inline constexpr double kTimeBaseRebaseMs = 4194304.0;

// The samples one drain thread collects between flushes, all of one automatic-session generation (the bound key),
// the stream time of the next batch, and the battery level the thread stored last, which throttles the battery
// writes to moves of ten points.
struct RealtimeSampleBuffer {
  explicit RealtimeSampleBuffer(std::chrono::steady_clock::time_point start) : last_flush(start) {
    samples.reserve(32);
  }

  std::optional<std::uint64_t> bound_key;
  std::vector<rf::TelemetrySample> samples;
  std::chrono::steady_clock::time_point last_flush;
  // Milliseconds of stream time at which the next batch starts: it grows by the time between flushes.
  double stream_time_base_ms = 0.0;
  // The number of samples at the end of what was flushed so far whose four raw torques are all 0.
  std::size_t trailing_idle_samples = 0;
  bool battery_stored = false;
  std::uint8_t stored_battery = 0;
  // The fallback's sample list and binary batch payloads, rewritten by every flush that has no subscriber to take
  // its batch.
  SampleBatchPayload fallback_payload;
  BinaryBatchPayloads fallback_binary_payloads;
};

// Binds the buffer to `key` (none: unbound), emptying it and forgetting the stored battery, unless it is already
// bound to that key.
void rebind_realtime_buffer(RealtimeSampleBuffer& buffer, std::optional<std::uint64_t> key);

// Appends `sample`, first rebinding the buffer when it is not bound to `key`.
void append_realtime_sample(RealtimeSampleBuffer& buffer, std::uint64_t key, const rf::TelemetrySample& sample);

// Empties the buffer and unbinds it.
void discard_realtime_samples(RealtimeSampleBuffer& buffer);

// The "REALTIME_FLUSH_GAP" detail: the gap in whole milliseconds and the number of samples flushed.
std::string flush_gap_text(std::chrono::steady_clock::duration gap, std::size_t samples);

// Where a flush sends what it does not give the subscribers, and what it reads for the calibration sample.
struct FlushTargets {
  base::EventSink* sink = nullptr;  // the fallback events, diagnostics and calibration samples; none: not sent
  plc::ControllerState& controller;
  // The active receiver's sensor id, read only when a batch goes out.
  std::function<std::optional<std::string>()> active_sensor_id;
};

// Flushes `buffer` at the monotonic instant `now` for the automatic-session generation `generation` (none while the
// receiver is disconnected; an error when it could not be read, which discards the buffer). The caller holds
// "RF sample processing" throughout; the samples of a generation that is no longer current are dropped unsent. When
// samples wait and 16 ms have passed since the last flush, spreads them evenly from the stream time base over the
// elapsed time, sends one batch per subscriber (removing those whose channel is gone) or the fallback events, and
// empties the buffer. Nothing fails outwards. The sends and events only queue.
void flush_realtime_samples(RealtimeSampleBuffer& buffer,
                            const std::expected<std::optional<std::uint64_t>, rf::RfFault>& generation,
                            std::chrono::steady_clock::time_point now, const FlushTargets& targets);

}  // namespace kestrane::realtime
