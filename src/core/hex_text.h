#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrane::core {

// `bytes` as lower-case hexadecimal text, two digits per byte, most significant digit first ("00ff10" for the
// bytes 0x00, 0xff, 0x10). Secrets and digests that travel as text use it.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace kestrane::core
