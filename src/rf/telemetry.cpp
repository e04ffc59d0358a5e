/*
 * Converts a receiver sample into the stream's form and reduces such a sample to the one raw
 * torque value a given source stands for.
 */
#include "rf/telemetry.h"

#include <algorithm>
#include <initializer_list>

namespace kestrane::rf {

namespace {

// The order of the list is the priority: {0, 40, 75} gives 40. All zeros give 0, and so does an
// empty list.
std::uint32_t first_non_zero(std::initializer_list<std::uint32_t> values) {
  std::uint32_t last = 0;
  for (std::uint32_t value : values) {
    if (value != 0) return value;
    last = value;
  }
  return last;
}

}  // namespace

// The angle is divided as a double, which keeps the tenth and the sign: -125 becomes -12.5.
TelemetrySample telemetry_of(const TorqueSample& sample) {
  return TelemetrySample{
      .static_torque_raw = sample.static_raw,
      .dynamic_hydraulic_raw = sample.hydraulic_raw,
      .dynamic_impact_raw = sample.impact_raw,
      .seating_angle_degrees = static_cast<double>(sample.angle_tenths) / 10.0,
      .instantaneous_torque_raw = sample.instant_raw,
      .angular_velocity_dps = sample.angular_velocity,
      .pulse = sample.pulse,
      .battery_percent = sample.battery,
  };
}

std::uint32_t select_torque_source(const TelemetrySample& sample, TorqueSource source) {
  const std::uint32_t s = sample.static_torque_raw;
  const std::uint32_t h = sample.dynamic_hydraulic_raw;
  const std::uint32_t i = sample.dynamic_impact_raw;
  const std::uint32_t n = sample.instantaneous_torque_raw;
  switch (source) {
    case TorqueSource::Static:
      return s;
    case TorqueSource::DynamicHydraulic:
      return h;
    case TorqueSource::DynamicImpact:
    case TorqueSource::BatchOperationDynamicImpact:
      return i;
    case TorqueSource::Instantaneous:
      return n;
    case TorqueSource::TorqueAngle:
      return first_non_zero({s, n, h, i});
    case TorqueSource::TorqueTest:
      // Takes the larger channel, not the first non-zero one: 300 and 420 give 420.
      return std::max(s, n);
    case TorqueSource::BatchOperationDynamicHydraulic:
      return first_non_zero({h, n, s});
    case TorqueSource::BatchOperationStatic:
      return first_non_zero({s, n});
  }
  // Reached only with a value that matches no enumerator, which a cast from a byte can produce.
  return s;
}

}  // namespace kestrane::rf
