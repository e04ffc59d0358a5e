#pragma once

#include <cstdint>
#include <span>

namespace kestrane::auth {

// SipHash with `compression_rounds` rounds per message block and `finalization_rounds` at the end (SipHash-c-d),
// keyed by the two 64-bit halves `k0`, `k1`, over `message`.
std::uint64_t siphash(std::span<const std::uint8_t> message, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                      int finalization_rounds);

// SipHash-1-3 with both keys zero: the fixed hash that spreads login names over the login-attempt locks.
inline std::uint64_t siphash13_zero_keys(std::span<const std::uint8_t> message) {
  return siphash(message, 0, 0, 1, 3);
}

}  // namespace kestrane::auth
