#pragma once

#include <cstdint>

namespace kestrane::rf {

// One sensor sample as the receiver reports it in a TorqueSample frame. The three torque channels are 24-bit raw
// values in hundredths of a newton metre (the upper 8 bits are always zero); which one carries the measurement
// depends on the tool.
struct TorqueSample {
  std::uint32_t static_raw = 0;
  std::uint32_t hydraulic_raw = 0;
  std::uint32_t impact_raw = 0;
  std::int16_t angle_tenths = 0;  // tenths of a degree, signed: the frame's raw value minus 32768
  std::uint16_t instant_raw = 0;
  std::uint16_t angular_velocity = 0;
  std::uint16_t pulse = 0;
  std::uint8_t battery = 0;  // percent

  bool operator==(const TorqueSample&) const = default;
};

}  // namespace kestrane::rf
