/*
 * Reads and writes IPv4 socket addresses as text. The text is split at the colon, the host goes
 * through parse_ipv4_address, and both its octets and the port end in the same strict number
 * reader, decimal. The first part that fails decides the error message.
 */
#include "core/ipv4_socket_address.h"

#include <variant>

#include <fmt/format.h>

namespace kestrane::core {
namespace {

// A decimal number of one to `max_digits` digits without a leading zero, at most `max`.
std::expected<unsigned, std::monostate> decimal(std::string_view text, std::size_t max_digits, unsigned max) {
  // Checking the length first keeps the sum below from overflowing: five digits reach at most
  // 99999. A lone "0" passes, "01" does not.
  if (text.empty() || text.size() > max_digits || (text.size() > 1 && text.front() == '0'))
    return std::unexpected(std::monostate{});
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::monostate{});
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::unexpected(std::monostate{});
  return value;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4_address(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // The first three octets need a dot after them; the last takes all that is left. In
    // "1.2.3.4.5" that is "4.5", which decimal refuses because of the dot.
    const std::size_t dot = i + 1 < octets.size() ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto octet = decimal(rest.substr(0, dot), 3, 255);
    if (!octet) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(*octet);
    // After the last octet dot equals the size, and substr(dot + 1) would throw, so the rest
    // becomes empty instead.
    rest = dot == rest.size() ? std::string_view() : rest.substr(dot + 1);
  }
  return octets;
}

std::expected<Ipv4SocketAddress, std::string> parse_ipv4_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("\"{}\" has no \":\" before a port", text));
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);

  const auto octets = parse_ipv4_address(host);
  if (!octets)
    return std::unexpected(
        fmt::format("\"{}\" is not an IPv4 address of four decimal numbers 0 to 255 separated by dots", host));
  Ipv4SocketAddress address{*octets, 0};
  const auto number = decimal(port, 5, 65535);
  if (!number) return std::unexpected(fmt::format("port \"{}\" is not a decimal number 0 to 65535", port));
  address.port = static_cast<std::uint16_t>(*number);
  return address;
}

std::string format_ipv4_socket_address(const Ipv4SocketAddress& address) {
  return fmt::format("{}.{}.{}.{}:{}", address.octets[0], address.octets[1], address.octets[2], address.octets[3],
                     address.port);
}

}  // namespace kestrane::core
