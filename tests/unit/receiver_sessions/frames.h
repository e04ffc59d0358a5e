#pragma once

// Receiver frames as the receiver sends them, built byte by byte (type, length, payload, end code, checksum).

#include <cstdint>
#include <vector>

namespace kestrane::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes receiver_frame(std::uint8_t type, const Bytes& payload) {
  Bytes frame{type, static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<std::uint8_t>(type ^ 0xFF));
  std::uint8_t sum = 0;
  for (std::uint8_t byte : frame) sum = static_cast<std::uint8_t>(sum + byte);
  frame.push_back(sum);
  return frame;
}

// A TorqueSample with `static_raw` (payload bytes 6 to 8, little-endian) and `battery` (payload byte 11).
inline Bytes sample_frame(std::uint32_t static_raw, std::uint8_t battery = 80) {
  Bytes payload(18, 0);
  payload[6] = static_cast<std::uint8_t>(static_raw);
  payload[7] = static_cast<std::uint8_t>(static_raw >> 8);
  payload[8] = static_cast<std::uint8_t>(static_raw >> 16);
  payload[10] = 0x80;  // angle 0
  payload[11] = battery;
  return receiver_frame(0x06, payload);
}

inline Bytes ack_frame(std::uint8_t command, std::uint8_t error) {
  return receiver_frame(0x02, {command, error});
}

inline Bytes signal_frame(std::uint8_t percent) {
  return receiver_frame(0x0C, {percent});
}

}  // namespace kestrane::testing
