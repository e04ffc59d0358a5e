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

#include "base/page_events.h"
#include "realtime/sample_flush.h"
#include "rf/rf_errors.h"
#include "rf/torque_sample.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// The pages re-read the sensors when this comes (no payload).
inline constexpr std::string_view kSensorsUpdatedEvent = base::page_event_name(base::PageEvent::SensorsUpdated);

using realtime::RealtimeSampleBuffer;

// The automatic session's generation while the RF connection state is connected (none while it is not, or while no
// work runtime is installed); the poisoned lock as `LockPoisoned` otherwise. Takes "RF connection state", then the
// work runtime's "Static torque automatic session".
std::expected<std::optional<std::uint64_t>, rf::RfFault> automatic_session_generation(ReceiverRuntime& runtime);

// Stores `percent` as the bound sensor's battery in the controller state (nothing while no sensor is bound);
// `LockPoisoned` carrying "PLC state" when the lock is.
std::expected<void, rf::RfFault> update_plc_battery_percent(ReceiverRuntime& runtime, std::uint8_t percent);

// Gap bookkeeping of the active receiver's samples, shared by every receiver session of the program: a sample that
// arrives 150 ms or more after the previous one is reported as "RX_SAMPLE_GAP", with the time spent processing it
// and the time since the reader last re-asserted DTR/RTS.
void report_sample_gap(ReceiverRuntime& runtime, std::chrono::steady_clock::time_point arrival,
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
void process_torque_sample(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer, const rf::TorqueSample& sample);

// `process_torque_sample` up to its flush: the instant the completed pass ends with (read after its events), with
// which it would flush; none when the pass failed or was skipped. The drain loop flushes itself with it, after the
// events that were already waiting in the channel when the flush came due.
std::optional<std::chrono::steady_clock::time_point> run_torque_sample_pass(ReceiverRuntime& runtime,
                                                                            RealtimeSampleBuffer& buffer,
                                                                            const rf::TorqueSample& sample);

// Whether a flush at `now` sends a batch: samples wait and the flush interval has passed since the last flush.
bool realtime_flush_due(const RealtimeSampleBuffer& buffer, std::chrono::steady_clock::time_point now);

// Flushes `buffer` at `now` (see `realtime::flush_realtime_samples`) under the work runtime's "RF sample
// processing", for the generation read under it, with the runtime's event sink, controller and current sensor. A
// lock or generation that cannot be read (or no work runtime) discards the buffer. Before a batch is due (nothing
// buffered, or less than the flush interval since the last flush) it takes no lock and leaves the buffer as it is.
void flush_realtime_samples(ReceiverRuntime& runtime, RealtimeSampleBuffer& buffer,
                            std::chrono::steady_clock::time_point now);

}  // namespace kestrane::receivers
