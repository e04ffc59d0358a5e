#pragma once

// Receiver frames built by hand for the serial tests, independently of the codec under test.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kestrane::serial::testing {

// A receiver frame with a correct end code and checksum.
inline std::vector<std::uint8_t> receiver_frame(std::uint8_t type, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> frame{type, static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<std::uint8_t>(type ^ 0xFF));
  std::uint8_t sum = 0;
  for (std::uint8_t byte : frame) sum = static_cast<std::uint8_t>(sum + byte);
  frame.push_back(sum);
  return frame;
}

inline std::vector<std::uint8_t> torque_sample_frame(std::uint8_t seed) {
  std::vector<std::uint8_t> payload(18);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(seed + i);
  payload[2] = 0;  // 24-bit raw values
  payload[5] = 0;
  payload[8] = 0;
  return receiver_frame(0x06, payload);
}

inline std::vector<std::uint8_t> ack_frame(std::uint8_t command, std::uint8_t error) {
  return receiver_frame(0x02, {command, error});
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace kestrane::serial::testing
