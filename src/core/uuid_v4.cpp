/*
 * Makes UUID text from sixteen random bytes. The overload without arguments passes the system
 * source to the one that takes a source, which overwrites the version and variant bits and formats
 * the rest as drawn.
 */
#include "core/uuid_v4.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/random.h>

#include <fmt/format.h>

namespace kestrane::core {

std::expected<void, std::string> fill_os_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A short read continues behind the bytes already there: 10 of 16 received means the next call
    // asks for 6 at offset 10.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // strerror's text, through strerror_r: other threads may be reporting errors at the same time.
      return std::unexpected(fmt::format("getrandom failed: {}", std::generic_category().message(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<std::string, std::string> new_uuid_v4() {
  return new_uuid_v4(fill_os_random);
}

std::expected<std::string, std::string> new_uuid_v4(const RandomFill& fill) {
  std::array<std::uint8_t, 16> b{};
  if (std::expected<void, std::string> filled = fill(b); !filled) return std::unexpected(filled.error());
  // Only the high four bits are replaced, so 0xA7 becomes 0x47; in the same way 0xFF in byte 8
  // becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10 (RFC 4122)
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace kestrane::core
