#pragma once

#include <cstdint>

namespace kestrane::rf {

// One sensor sample as the receiver reports it in a TorqueSample frame. The three torque channels are 24-bit raw
// values in hundredths of a newton metre; which one carries the measurement depends on the tool.
struct TorqueSample {
  std::int32_t static_raw = 0;
  std::int32_t hydraulic_raw = 0;
  std::int32_t impact_raw = 0;
  std::int32_t angle_tenths = 0;  // tenths of a degree
  std::int32_t instant_raw = 0;
  std::int32_t angular_velocity = 0;
  std::int32_t pulse = 0;
  std::uint8_t battery = 0;  // percent
};

}  // namespace kestrane::rf
