#pragma once

// Receiver frames for the session tests, on the serial tests' hand-built frame helper.

#include <cstdint>
#include <vector>

#include "../serial/receiver_frames.h"

namespace kestrane::testing {

using Bytes = std::vector<std::uint8_t>;
using serial::testing::ack_frame;
using serial::testing::receiver_frame;

// A TorqueSample with `static_raw` (payload bytes 6 to 8, little-endian), angle 0 and `battery` (payload byte 11).
inline Bytes sample_frame(std::uint32_t static_raw, std::uint8_t battery = 80) {
  Bytes payload(18, 0);
  payload[6] = static_cast<std::uint8_t>(static_raw);
  payload[7] = static_cast<std::uint8_t>(static_raw >> 8);
  payload[8] = static_cast<std::uint8_t>(static_raw >> 16);
  payload[10] = 0x80;
  payload[11] = battery;
  return receiver_frame(0x06, payload);
}

// A ToolError whose status byte (payload byte 0) is `status`; the other 20 payload bytes are zero.
inline Bytes tool_error_frame(std::uint8_t status) {
  Bytes payload(21, 0);
  payload[0] = status;
  return receiver_frame(0x09, payload);
}

inline Bytes signal_frame(std::uint8_t percent) {
  return receiver_frame(0x0C, {percent});
}

}  // namespace kestrane::testing
