/*
 * Turns bytes into hex through a digit table, high half first: 0xa7 gives index 10, then 7.
 */
#include "core/hex_text.h"

namespace kestrane::core {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace kestrane::core
