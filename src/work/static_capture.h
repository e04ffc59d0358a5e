#pragma once

// The two static torque captures: the cycle the torque wrench page cut from the live samples (stored with the
// profile snapshot of the oldest completed automatic cycle while one waits), and the latest torque sample. Both
// judge and store through `save_static_torque_capture` and then publish the stored row to the controller.
//
// Locks: "Static torque automatic session" and "Latest torque sample" are each held only for their short decision
// and never together with "SQLite connection", which is held from the first database read to the answer, the
// publication included.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "work/capture_inputs.h"
#include "work/capture_result.h"
#include "work/work_state.h"

namespace kestrane::work {

class WorkRuntime;

// What a static save is given beside the locked connection.
struct StaticSaveRequest {
  std::uint32_t peak_torque_raw = 0;            // hundredths of N·m
  std::optional<std::string> workpiece_number;  // used only to load the profile when none is given
  std::string measured_at_utc;
  std::optional<std::uint32_t> start_torque_raw;  // hundredths of N·m; none stores NULL
  std::vector<record_store::StaticTorqueChartSampleInput> chart_samples;
  std::optional<StaticCaptureProfile> profile;  // none: the profile in force is loaded
  CaptureOperator captured_by;
};

// Checks the profile (target above 0, precision at least 0, multiplier ratio and torque factor above 0), scales the
// raw torques by the torque factor and the applied ratio (the profile's when its multiplier is on, else 1.0),
// converts the target to N·m, judges OK or NOK, draws the next local sequence and stores the record in one
// transaction. The answer's pending count is the backlog counted after the commit, or the count the write took when
// that fails. A failure before the commit leaves no row. A peak or start torque that scales to no finite number is
// refused as PeakTorque before the judgement.
std::expected<CaptureResult, CaptureCommandError> save_static_torque_capture(db::Connection& connection,
                                                                             StaticSaveRequest request);

// The body of the static torque confirmation once the session check has passed. Refuses a peak of 0, then a start
// of 0; while completed automatic cycles wait, reserves the oldest and stores the page's cycle with its snapshot;
// with the session active and nothing queued it fails; otherwise it stores a manual capture. Once the record has
// committed the answer is its `CaptureResult` whatever happens to the reservation (a cycle no longer first in the
// queue, or a poisoned session lock, is logged). A save refused as invalid input removes the reserved cycle, which
// would fail the same way every time; any other failure gives it back to the queue.
std::expected<CaptureResult, CaptureCommandError> confirm_static_torque_capture(WorkRuntime& runtime,
                                                                                const CaptureOperator& captured_by,
                                                                                const StaticTorqueCaptureInput& input);

// The body of the serial confirmation once the session check has passed: takes the latest torque sample (it is gone
// afterwards, whatever follows) and stores its static torque with its snapshot, the workpiece number replaced by
// `workpiece_number`, as a record without start torque or chart. NoLiveSample when there is none.
std::expected<CaptureResult, CaptureCommandError> confirm_serial_capture(WorkRuntime& runtime,
                                                                         const CaptureOperator& captured_by,
                                                                         std::string_view workpiece_number);

}  // namespace kestrane::work
