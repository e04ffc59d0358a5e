#pragma once

// IPv4 socket addresses written as text, "a.b.c.d:port", as the stored listen addresses of the servers are: four
// decimal numbers 0 to 255 (no sign, no leading zero, which some readers take for octal) and a decimal port 0 to
// 65535. Nothing else is accepted, so that the address a server listens on is the one the settings show.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::core {

struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> octets{};
  std::uint16_t port = 0;

  bool operator==(const Ipv4SocketAddress&) const = default;
};

// The four octets of an IPv4 address in dotted-quad form ("192.168.1.20"): exactly four decimal numbers 0 to 255
// separated by dots, none of two or more digits beginning with "0", nothing else (so at most 15 characters). No
// value for anything else, blanks included: a caller that accepts blanks around it trims them first.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_address(std::string_view text);

// The address `text` names, or the reason it names none (an English sentence without a final stop).
std::expected<Ipv4SocketAddress, std::string> parse_ipv4_socket_address(std::string_view text);

// "a.b.c.d:port".
std::string format_ipv4_socket_address(const Ipv4SocketAddress& address);

}  // namespace kestrane::core
