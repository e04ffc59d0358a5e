#pragma once

// The hand-over of a completed measurement to the controller side: the result record every capture path builds,
// the register layout in force, and the two publications (to the read API's work record, and to the register banks).
// Neither publication answers anything: a record the controller does not take is left out silently.

#include "core/work_mode_kind.h"
#include "plc/controller_state.h"

namespace kestrane::plc {

// The register layout in force, read under its lock; a poisoned lock reads as `PlcBinaryV2`.
ModbusRegisterLayout current_register_layout(ControllerState& controller);

// Publishes a completed result to the read API's work record (under "Controller work record" only, after every
// check that needs no record data): it must carry a sensor serial that parses as an RQL ID and equals the bound
// sensor's decimal serial, an RFC 3339 measured time, a torque unit (the display unit when present) that names a
// torque unit, and finite torques and angles. It is refused as well when its key (mode code + 1, ":", sequence or
// 0, ":", measured time) equals the last published one, when its time is earlier than the last published result's,
// or when it predates the current work's start. A stored result raises the change counter by one and, unless the
// read API set the display unit, sets that to the result's canonical unit. Never fails; refusals are silent.
void publish_result_to_plc_state(ControllerState& controller, core::WorkModeKind mode,
                                 const ControllerResultRecord& record);

// Publishes a completed result to the controller: first as `publish_result_to_plc_state` does, then, under the
// layout lock, into the image of the current layout: `hybrid_unified` writes it into the holding bank and
// `ascii_split` into the input bank (a tool inspection result into neither); the binary layouts store it as the
// register result (`register_judgement_limits`), a torque test's by its judged torque, and drop a result of a mode
// whose newest stored sequence is not below the record's. Never fails; a poisoned lock ends it silently.
void publish_result_to_register_banks(ControllerState& controller, core::WorkModeKind mode,
                                      const ControllerResultRecord& record);

}  // namespace kestrane::plc
