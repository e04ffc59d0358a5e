#pragma once

// The input images of the binary layouts, encoded from the controller state at the moment of a read.

#include <array>
#include <chrono>
#include <cstdint>

#include "plc/controller_state.h"
#include "plc/register_fields.h"

namespace kestrane::plc {

using PlcV2InputImage = std::array<std::uint16_t, kPlcV2InputRegisters>;
using PlcV1InputImage = std::array<std::uint16_t, kPlcV1InputRegisters>;

// The `plc_binary_v2` image of a snapshot. Pure; allocates nothing. 32- and 64-bit values high word first; torques
// and angles × 1000 as signed 32 bits, 0 when absent or beyond the range; a torque in its unit code's unit, 0 for
// code 0.
PlcV2InputImage encode_plc_v2_input_registers(const ControllerSnapshot& snapshot);

// The `plc_binary_v1` image of `state` (whose lock the caller holds) at `now`: the snapshot of that instant, encoded
// with the texts of the result (cut and blank-padded; an absent text leaves zeros).
PlcV1InputImage encode_plc_v1_input_registers(const PlcState& state, std::chrono::steady_clock::time_point now);

}  // namespace kestrane::plc
