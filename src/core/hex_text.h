#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrane::core {

// `bytes` as lower-case hexadecimal text, two digits per byte, most significant digit first ("00ff10" for the
// bytes 0x00, 0xff, 0x10). Secrets and digests that travel as text use it.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other character (also for -1, the end of an
// input read as an int).
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kestrane::core
