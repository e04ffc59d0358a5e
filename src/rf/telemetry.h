#pragma once

// A torque sample on its way from the receiver to the work and the stream: the sensor sample as the work, the
// controller and the stream take it, the raw torque channels (torque sources) and how a sample's raw torque is
// picked for one.

#include <cstdint>

#include "rf/torque_sample.h"

namespace kestrane::rf {

// One sensor sample as buffered for the stream and as the sample events carry it.
struct TelemetrySample {
  std::uint32_t static_torque_raw = 0;
  std::uint32_t dynamic_hydraulic_raw = 0;
  std::uint32_t dynamic_impact_raw = 0;
  double seating_angle_degrees = 0.0;
  std::uint16_t instantaneous_torque_raw = 0;
  std::uint16_t angular_velocity_dps = 0;
  std::uint16_t pulse = 0;
  std::uint8_t battery_percent = 0;

  bool operator==(const TelemetrySample&) const = default;
};

// The stream's view of one receiver sample, field by field, its angle tenths as degrees.
TelemetrySample telemetry_of(const TorqueSample& sample);

// The raw torque channel a subscriber's batches carry, by its one-byte code.
enum class TorqueSource : std::uint8_t {
  Static = 0,
  DynamicHydraulic = 1,
  DynamicImpact = 2,
  Instantaneous = 3,
  TorqueAngle = 4,
  TorqueTest = 5,
  BatchOperationDynamicHydraulic = 6,
  BatchOperationDynamicImpact = 7,
  BatchOperationStatic = 8,
};

// The raw torque (hundredths of N·m) of `sample` for `source`. "First non-zero" lists fall back to their last value.
std::uint32_t select_torque_source(const TelemetrySample& sample, TorqueSource source);

}  // namespace kestrane::rf
