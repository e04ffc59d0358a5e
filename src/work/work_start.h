#pragma once

// Starting and stopping RF work: the start of a work mode from its newest profile (prepare, install, START_WORK
// acknowledged, mark started, or cleared again), the binding checks and the write to the receiver a work context is
// bound to, the stop of whatever runs and the stop of one work by the session that started it.
//
// Lock order (outermost first): "RF START command" (held through the START_WORK acknowledgement wait, the only lock
// held across a radio wait), "PLC work transition" (released by a start during that wait), then "SQLite connection"
// for the profile read, and the order of the work context's operations (work/work_context.h). "Serial connection"
// is held while a frame is written, with the receiver's "Command ACK tracker" and "Serial port" inside it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/named_lock.h"
#include "rf/rf_errors.h"
#include "work/work_state.h"

namespace kestrane::receivers {
struct RfReceiverEntry;
}  // namespace kestrane::receivers

namespace kestrane::sensors {
struct TargetCheckFailure;
}  // namespace kestrane::sensors

namespace kestrane::work {

class WorkRuntime;

// The RF family's failure for a refusal of the sensor's target check, with the values the check gave: a target
// outside the sensor's range is `TargetTorqueOutOfRange`, shown to the operator; an unknown sensor, an invalid
// capacity and a unit that is no torque unit are the start's own refusals, whose text the answer hides.
rf::RfFailure target_check_failure(sensors::TargetCheckFailure failure);

// Starts RF work of `kind` for the caller whose session (already checked) is `session_token`: reads the newest
// profile row of the mode whose sensor row exists, checks its target torque (and angle), resolves the multiplier
// and the torque factor, prepares and installs a new work context owned by the trimmed token (replacing any earlier
// one without a STOP), arms the automatic session bound to it when `automatic_capture`, sends START_WORK with
// acknowledgement to the bound receiver and marks the context started. Every failure after the install clears the
// new context again (unless "PLC work transition" is found poisoned after the wait). Answers the frame written and
// the new context id, or the failure (`RfDisconnected` without the RF link).
std::expected<WorkStartResult, rf::RfFault> start_rf_work(WorkRuntime& runtime, std::string_view session_token,
                                                          WorkModeKind kind, bool automatic_capture);

// The second half of every work start, for a context that is installed and bound to `receiver`, with "PLC work
// transition" held in `transition`: releases it while START_WORK waits for its acknowledgement (150 ms, 3 attempts;
// "RF START command", held by the caller, stays held), takes it again, then runs `finish` with the context id (mark
// started, or the batch activation). A failed START_WORK or `finish` clears the context (the clearing's own failure
// is answered in place of the first); a poisoned transition lock after the wait leaves it. Answers the frame written
// and the context id.
std::expected<WorkStartResult, rf::RfFault> send_installed_start_work(
    WorkRuntime& runtime, base::NamedLock<>::Guard& transition, receivers::RfReceiverEntry& receiver,
    const RfWorkContext& context, const std::function<std::expected<void, rf::RfFault>(std::uint64_t)>& finish);

// The work mode a start command's mode code names (the START_WORK mode byte): 2 dynamic torque, 3 torque angle, 5
// torque test; any other code fails with `WorkModeCodeUnsupported` carrying the code as two upper-case hex digits.
std::expected<WorkModeKind, rf::RfFailure> work_mode_for_start_code(std::uint8_t mode_code);

// The start of the dynamic torque, torque angle and torque test commands: `require_run_work()` (the caller's
// session check for the capability to run work, answering std::expected<void, E>) first, its refusal answered
// unchanged; then the mode of `mode_code` started with automatic capture off. `Error` is built from the session
// check's error and from the RF family's errors (`rf::RfFailure`, `rf::RfFault`).
template <class Error, class Check>
std::expected<WorkStartResult, Error> start_work_with_capability(WorkRuntime& runtime, std::string_view session_token,
                                                                 Check&& require_run_work, std::uint8_t mode_code) {
  if (auto session = std::forward<Check>(require_run_work)(); !session) {
    return std::unexpected(Error(std::move(session.error())));
  }
  auto kind = work_mode_for_start_code(mode_code);
  if (!kind) return std::unexpected(Error(std::move(kind.error())));
  auto started = start_rf_work(runtime, session_token, *kind, /*automatic_capture=*/false);
  if (!started) return std::unexpected(Error(std::move(started.error())));
  return std::move(*started);
}

// The registry entry (port handle and acknowledgement tracker) of the receiver session `context` is bound to,
// whether or not it is the active receiver; `BoundReceiverGone` when that port is not registered with the
// context's session id. Takes "Serial connection".
std::expected<std::shared_ptr<receivers::RfReceiverEntry>, rf::RfFault> resolve_work_receiver(
    WorkRuntime& runtime, const RfWorkContext& context);

// Writes the context's START_WORK frame to its bound receiver, which must still be the active one
// (`ReceiverSwitched`) and registered with the context's session id (`BoundReceiverGone`);
// marks the receiver work-active just before the write. Holds "Serial connection" through the write. Answers the
// frame's hex text with the context id, or the failure.
std::expected<WorkStartResult, rf::RfFault> write_to_work_receiver(WorkRuntime& runtime, const RfWorkContext& context);

// Under "PLC work transition": writes STOP (unacknowledged) to the active receiver, whichever receiver the current
// context is bound to, then clears the current context whatever its id (or, with none, the controller's work
// state). Nothing changes when STOP was not written. Answers the STOP frame's hex text without a context id.
std::expected<WorkStartResult, rf::RfFault> stop_rf_work(WorkRuntime& runtime);

// Under "PLC work transition": stops the current context only when its id written in decimal is `context_id`
// byte for byte and it was started by `session_token` (compared trimmed). Otherwise answers an empty frame text
// without a context id, having written nothing. A matched context's receiver must still be registered with its
// session id and be the active one (`StopReceiverGone` otherwise, the context kept); STOP is written to it
// without acknowledgement and the context is cleared. Answers the STOP frame's hex text and the stopped id.
std::expected<WorkStartResult, rf::RfFault> stop_rf_work_context(WorkRuntime& runtime, std::string_view session_token,
                                                                 std::string_view context_id);

}  // namespace kestrane::work
