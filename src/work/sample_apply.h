#pragma once

// One received torque sample applied to the running work: the live values of the controller state and of the
// controller work record, which the PLC, Open Protocol and read API servers serve, and the two live registers of the
// hybrid Modbus layout (holding registers 15 and 19).

#include <cstdint>
#include <optional>
#include <string>

#include "realtime/stream_messages.h"
#include "rf/torque_sample.h"

namespace kestrane::work {

class WorkRuntime;

// The subscriber source given when no realtime subscriber is registered.
inline constexpr std::uint8_t kNoSubscriberSource = 255;

// The holding registers of the hybrid layout that carry the live sample, unscaled.
inline constexpr std::size_t kLiveTorqueRegister = 15;
inline constexpr std::size_t kLiveAngleRegister = 19;

// The torque the running work is measured with, from its mode code and, for power tools and batch operations, its
// tool type ("Pulse" and "Clutch" hydraulic, "Impact" impact; compared exactly). None for a dynamic torque work of
// any other tool type, or none, and for an unknown mode code.
std::optional<realtime::TorqueSource> work_torque_source(std::uint8_t mode_code,
                                                         const std::optional<std::string>& tool_type);

// The torque the live registers show, from the active work mode code and the latest subscriber's source code:
// static, torque angle and torque test by the mode; for dynamic torque the subscriber's dynamic source (1 or 2), for
// batch operation its batch source (6 and above). None (no register written) otherwise, and for tool inspection
// or no active mode.
std::optional<realtime::TorqueSource> live_register_torque_source(std::uint8_t active_mode_code,
                                                                  std::uint8_t subscriber_source);

// An angle counts when it is finite and above -3000 degrees.
bool is_valid_sample_angle(double degrees);

// The live torque register: the raw hundredths through single precision (raw / 100 as a float, widened, times
// 100), rounded half away from zero, below 0 made 0, capped at 65535.
std::uint16_t live_torque_register_value(std::uint32_t raw);

// The live angle register for a valid angle: tenths of a degree through single precision, rounded half away from
// zero, below 0 made 0, capped at 65535.
std::uint16_t live_angle_register_value(double degrees);

// Applies `sample` in three steps, each skipped silently when its lock is poisoned or its conditions do not hold,
// never two of them holding locks at once:
//   A. "PLC state": the sensor's report instant always; with a work target whose mode gives a torque source, the
//      live sample (torque scaled by the work's ratio, the valid angle divided by its gear ratio, none for tool
//      inspection), the result hold cleared by a positive torque, the data sequence +1.
//   B. "RF work context", then the controller work record: for a started context whose target the record holds,
//      the scaled live torque, the captured-at time, the change counter +1 and the sample instant, unless the
//      record saw a later sample.
//   C. "Active work mode" alone, then the register layout with the holding bank: with the hybrid layout, registers
//      15 and 19 from the source `live_register_torque_source` picks.
// `subscriber_source` is the latest realtime subscriber's source code, `kNoSubscriberSource` without one. The caller
// holds "RF sample processing".
void apply_sample_to_work_context(WorkRuntime& runtime, const rf::TorqueSample& sample, std::uint8_t subscriber_source);

}  // namespace kestrane::work
