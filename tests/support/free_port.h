#pragma once

// A TCP port for a listener that a test or a bench starts a moment later (often in another process, from a setting
// written beforehand), so the port cannot be held open until then.
//
// The kernel's choice for port 0 comes from its ephemeral range, the same range every outgoing connection of the
// machine takes its local port from: while other tests run (a bench opening thousands of client connections, say),
// such a port is soon some client's local end, and the listener's bind then fails. The port here is taken below
// that range instead, where no connection is given a port, from a random place so that tests running side by side
// seldom try the same one; it is returned only once a bind on every address (without address reuse, so nothing
// even in TIME_WAIT holds it) has succeeded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace kestrane::testing {

// The first port of the kernel's ephemeral range (32768 on a default Linux).
inline std::uint32_t ephemeral_port_floor() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (range >> low >> high && low > 0 && low <= 65535) return low;
  return 32768;
}

// Whether nothing holds `port` on any IPv4 address.
inline bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A free port below the ephemeral range; 0 when none of a few hundred tries was free.
inline std::uint16_t free_listen_port() {
  const std::uint32_t floor = ephemeral_port_floor();
  // At least 4096 ports to choose from, never below the privileged ports; a range that starts too low for that
  // leaves the ports above it.
  std::uint32_t first = floor > 16384 + 1024 ? floor - 16384 : 1024;
  std::uint32_t last = floor - 1;
  if (floor < 1024 + 4096) {
    first = 49152;
    last = 65535;
  }
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::uint32_t> pick(first, last);
  for (int attempt = 0; attempt < 256; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (port_is_free(port)) return port;
  }
  return 0;
}

}  // namespace kestrane::testing
