#pragma once

// The flush of one drain thread's sample buffer: at most every 16 ms the buffered samples go to every realtime
// subscriber as one binary batch built for its own torque source, or, when no subscriber took a batch, out as the
// fallback sample events. The flush also reports gaps between flushes of any drain thread and emits a calibration
// sample while the controller shows a usable tool.

#include <chrono>
#include <cstdint>
#include <string>

#include "rf/sample_processing.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::realtime {

// From this gap between two flushes on, "REALTIME_FLUSH_GAP" is reported.
inline constexpr std::chrono::milliseconds kFlushGapThreshold{150};
// Once the stream time base is past this many milliseconds, it restarts at 0 between two cycles, so that the 32-bit
// times of the rows keep their milliseconds.
inline constexpr double kTimeBaseRebaseMs = 4194304.0;

// The "REALTIME_FLUSH_GAP" detail: the gap in whole milliseconds and the number of samples flushed.
std::string flush_gap_text(std::chrono::steady_clock::duration gap, std::size_t samples);

// Flushes `buffer` at the monotonic instant `now`. Holds "RF sample processing" throughout; the samples of a
// generation that is no longer current are dropped unsent. When samples wait and 16 ms have passed since the last
// flush, spreads them evenly from the stream time base over the elapsed time, sends one batch per subscriber
// (removing those whose channel is gone) or the fallback events, and empties the buffer. Nothing fails outwards.
// The sends and events only queue.
void flush_realtime_samples(app::AppState& app, rf::RealtimeSampleBuffer& buffer,
                            std::chrono::steady_clock::time_point now);

}  // namespace kestrane::realtime
