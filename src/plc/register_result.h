#pragma once

// The register result of the binary layouts: a completed result stored in the controller state with the limits it
// is judged against and the flags that tell a PLC why it lies outside them.

#include <chrono>
#include <cstdint>

#include "core/work_mode_kind.h"
#include "plc/controller_state.h"
#include "plc/register_record.h"

namespace kestrane::plc {

// Limit and REHIT bits of the stored result.
inline constexpr std::uint16_t kTorqueLowFlag = 0x0001;
inline constexpr std::uint16_t kTorqueHighFlag = 0x0002;
inline constexpr std::uint16_t kAngleLowFlag = 0x0004;
inline constexpr std::uint16_t kAngleHighFlag = 0x0008;
inline constexpr std::uint16_t kRehitFlag = 0x0010;

// The torque limits a record brings for its mode (never angle limits): a tool inspection's specification limits
// when it has them (both finite, lower below upper; otherwise none at all), else the tolerance around the target
// for the conditions "+ -"/"plus_minus" (both sides) and "+"/"greater_than" (from the target up). A torque angle
// result has them only under control mode "Torque", a batch result not under "Angle".
JudgementLimits limits_for_mode(core::WorkModeKind mode, const ControllerResultRecord& record);

// Stores `record` as the register result of `state` (whose lock the caller holds), stored at `stored_at`: judged
// against the tool inspection's specification limits, else the work's own limits, else the record's limits for its
// mode (with an angle limit from the target angle for an "Angle" controlled torque angle or batch result). Sets the
// limit and REHIT flags, `cycle_complete`, and raises both sequences by one.
void register_judgement_limits(PlcState& state, core::WorkModeKind mode, const ControllerResultRecord& record,
                               std::chrono::steady_clock::time_point stored_at);

}  // namespace kestrane::plc
