#pragma once

// The idle START_WORK: a static torque START_WORK (mode byte 1) for the sensor bound to the active receiver while
// no work runs, so that the sensor keeps streaming its torque, battery and tool state to the pages. It creates no
// work context and waits for no acknowledgement; it only marks the receiver work-active, which is what the drain
// loop's idle recovery looks for before it sends the frame again.
//
// Lock order: "RF START command" (tried, never waited for), "PLC work transition", then "RF work context",
// "Static torque automatic session" and "PLC state" one at a time, each released before the next; then "Serial
// connection", inside it "SQLite connection" for the sensor read, and the receiver's "Command ACK tracker" and
// "Serial port" for the mark and the write.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "rf/rf_errors.h"
#include "work/work_state.h"

namespace kestrane::work {

class WorkRuntime;

// Whether the caller of `send_rf_start_command` already holds "PLC work transition" (the drain loop's idle
// recovery does, together with the receiver's "RF probe"); the function then does not take it again.
enum class WorkTransitionLock : std::uint8_t { Take, HeldByCaller };

// Sends the idle START_WORK to `sensor_id` through the receiver on `port_name`. Answers none, having changed
// nothing, when any of these does not hold (tested in this order): "RF START command" is free (no work start is in
// progress); the RF connection is connected; no work context is installed, started or not; the automatic session
// is inactive; the controller has a sensor selected, no work defined, no sensor report younger than 3000 ms, no
// tool lock and no tool fault bit but low battery (bit 0) and calibration due (bit 6); `port_name` is the active
// receiver, registered, with no PAIR answer awaited, and `sensor_id` is the sensor bound to it; the controller's
// sensor serial number equals the RQL ID parsed from the stored serial.
//
// Otherwise writes START_WORK for that ID on the stored channel and answers its hex text (no context id). Errors:
// a poisoned lock as `LockPoisoned` carrying its name (the registry as "RF receiver state"), `WorkSensorNotFound`
// without a sensor row (caused by "Query returned no rows") or else the database error of the sensor read,
// `SensorSerialInvalid` caused by the serial check's text, `PairingChannelOutOfRange` caused by
// "PairingChannelOutOfRange(<n>)" for a stored channel outside 3 to 62, the tracker's poison text, or the write
// error; the work-active mark made just before the write stays when the write fails.
std::expected<std::optional<WorkStartResult>, rf::RfFault> send_rf_start_command(
    WorkRuntime& runtime, std::string_view port_name, std::string_view sensor_id,
    WorkTransitionLock transition = WorkTransitionLock::Take);

}  // namespace kestrane::work
