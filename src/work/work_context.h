#pragma once

// The one RF work context: preparing, installing, marking started and clearing it, and what it hands to the
// controller state (the work definition) and to the controller work record (the target the read API shows).
//
// Lock order (outermost first): "RF sample processing", "Static torque automatic session", "RF work context",
// "PLC state", then the controller work record. Marking takes "Serial connection" before "RF work context".
// Preparation takes "Serial connection" and "RF work context counter" one after the other. Every poisoned lock is
// the RF family's `LockPoisoned` carrying the lock's name; the controller work record's poisoning is passed over
// silently.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plc/controller_state.h"
#include "rf/rf_errors.h"
#include "work/work_state.h"

namespace kestrane::work {

class WorkRuntime;

// The START_WORK mode byte of each work mode: static torque 1, dynamic torque 2, torque angle 3, torque test 5,
// tool inspection 1; none for the batch operation, which is started elsewhere.
std::optional<std::uint8_t> start_work_mode_byte(WorkModeKind kind);

// A new, not yet installed context for the sensor `serial` (its RQL ID parsed first: `SensorSerialInvalid`) on
// `channel` (0 to 255, else `SensorChannelInvalid`; both checked before any lock), bound to the active receiver as
// the registry has it now (`ConnectReceiverBeforeStart` without one, `ActiveReceiverGone` when its entry is
// missing), with the next id of the work-context counter (`ContextCounterExhausted` when it has none left). The owner
// token is `session_token` trimmed of white space.
std::expected<RfWorkContext, rf::RfFault> prepare_rf_work_start(WorkRuntime& runtime, std::string_view serial,
                                                                std::int64_t channel, std::uint8_t mode_byte,
                                                                RfWorkParameters parameters, double target_torque_nm,
                                                                std::optional<double> target_angle,
                                                                std::optional<std::string_view> session_token);

// Makes a copy of `context` the current one: an automatic session bound to another context is switched off, the
// replaced context's target is released from the controller work record, and the controller state takes the new
// work definition (live sample emptied, data sequence +1). All four locks are taken before anything changes.
std::expected<void, rf::RfFault> install_rf_work_context(WorkRuntime& runtime, const RfWorkContext& context);

// Marks the current context started when it is still `context_id` and still bound to the active receiver's
// registered session, and publishes its target to the controller work record. Otherwise
// `StartStoppedOrReplaced` or `ReceiverSwitched`, and the context is left for the caller to clear.
std::expected<void, rf::RfFault> mark_rf_work_started(WorkRuntime& runtime, std::uint64_t context_id);

// Clears the current context when its id is `context_id`: an automatic session bound to it is switched off, the
// controller's work state is reset and the context's target released. False, with "PLC state" never taken, when
// another context (or none) is current.
std::expected<bool, rf::RfFault> clear_rf_work_context(WorkRuntime& runtime, std::uint64_t context_id);

// Hands a started work's target to the controller work record: only a target with a PLC unit, a non-zero id, a
// finite positive torque, a finite angle (when present) and a valid start time, and only to a present record of the
// same sensor. A target whose context id the record already holds changes nothing.
void publish_work_target(plc::ControllerState& controller, const plc::ReadApiWorkTarget& target);

// Removes the target of `context_id` from the controller work record (its target and final values stay).
void release_controller_work(plc::ControllerState& controller, std::uint64_t context_id);

// The work part of the controller state back to none: no work target, no live sample, data sequence +1. The
// caller holds "PLC state".
void clear_controller_work_state(plc::PlcState& state);

// The current UTC time as RFC 3339 text with milliseconds (truncated) and "Z": 2024-05-01T08:30:00.123Z.
std::string now_utc_text();

// The JSON answer of a start or stop: {"frame_hex": ..., "context_id": "<decimal>"}, the id left out when none.
nlohmann::ordered_json work_start_result_value(const WorkStartResult& result);
// The same answer as compact JSON text.
std::string serialize_work_start_result(const WorkStartResult& result);

}  // namespace kestrane::work
