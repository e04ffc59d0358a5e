#pragma once

// Starting batch work: RF work for the active step of one batch combination, and the combination made the
// controller's active batch once the tool acknowledged START_WORK.
//
// Lock order (outermost first): "RF START command" for the whole start, held through the START_WORK acknowledgement
// wait by design (work starts and START_WORK writes of every mode never overlap); "PLC work transition", released
// during that wait and taken again for the activation or the clearing; "RF connection state" briefly; "SQLite
// connection" only while the recipe and the sensor are read; then the work context's locks (work/work_context.h).
// The activation takes "SQLite connection" and then "PLC state" and holds both across its transaction.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "rf/rf_errors.h"
#include "work/work_state.h"

namespace kestrane::work {

class WorkRuntime;

// The START_WORK mode byte of a batch step category (compared byte for byte): "static_torque" 1, "dynamic_torque" 2,
// "torque_angle" 3, "torque_test" 5; none for any other text.
std::optional<std::uint8_t> batch_step_mode_byte(std::string_view category);

// Starts RF work for the first open step of the combination `combination_id` (trimmed of white space) for the login
// session `session_token` (already checked for the capability to run work). The work's torque scale is the step's
// own multiplier ratio (1.0 when its multiplier is off) times the torque factor in force, its gear ratio 1.0, its
// work mode the batch operation, and the step's unit must have a PLC unit code. After the acknowledgement the
// combination becomes the active batch (`refresh_plc_state_after_batch_step`); a failed START_WORK or activation
// clears the new context again. The step counts are never touched. Answers the frame written and the context id.
std::expected<WorkStartResult, rf::RfFault> start_batch_operation_work(WorkRuntime& runtime,
                                                                       std::string_view session_token,
                                                                       std::string_view combination_id);

// Marks the work context `context_id` started, then, holding "SQLite connection" and "PLC state", makes
// `combination_id` the active combination of the controller runtime row in one immediate transaction (no count is
// reset) and stores its progress and batch size as the controller's active batch. A poisoned lock is the RF family's
// `LockPoisoned`; a failure of the transaction or the activation is its text; a failure before the commit leaves the
// row as it was.
std::expected<void, rf::RfFault> refresh_plc_state_after_batch_step(WorkRuntime& runtime, std::uint64_t context_id,
                                                                    std::string_view combination_id);

}  // namespace kestrane::work
