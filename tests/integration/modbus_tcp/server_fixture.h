#pragma once

// A Modbus TCP service of its own over a real controller state, on a port the system had free, and a plain
// blocking client whose every wait is bounded by one generous deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "commands/modbus_errors.h"
#include "plc/modbus_tcp_server.h"
#include "support/free_port.h"

namespace kestrane::plc::testing {

using Bytes = std::vector<std::uint8_t>;

// The text the start-up and shutdown lines show for a service failure: the Modbus family's, which writes them.
inline std::string modbus_tcp_service_error_text(const ModbusTcpServiceError& error) {
  return commands::modbus_error_text(commands::modbus_tcp_service_failure(error));
}

// Long enough for a loaded machine running eight suites at once; a wait that passes it is a failure.
inline constexpr std::chrono::seconds kGenerousDeadline{15};

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket bound to 127.0.0.1:`port` (0: any free port), with SO_REUSEADDR as a second server would set it (and
// never SO_REUSEPORT, which would share a port that is still listening); none when the bind fails.
inline std::optional<base::UniqueFd> bound_socket(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  return fd;
}

inline std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A port that was free a moment ago, below the ephemeral range (see support/free_port.h).
inline std::uint16_t free_port() {
  return kestrane::testing::free_listen_port();
}

class RawClient {
 public:
  // A client connected to 127.0.0.1:`port`; port 0 leaves it unconnected.
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval deadline{.tv_sec = kGenerousDeadline.count(), .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    if (port != 0) connect_to(port);
  }

  // Connects the socket made at construction (port 0 there leaves it unconnected); needs no new descriptor.
  bool connect_to(std::uint16_t port) {
    const sockaddr_in address = loopback(port);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }

  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }
  std::uint16_t local_port() const { return port_of(fd_.get()); }

  bool send(const Bytes& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Exactly `n` bytes, or none when the peer closed (or the deadline passed) first.
  std::optional<Bytes> receive(std::size_t n) {
    Bytes bytes(n);
    std::size_t at = 0;
    while (at < n) {
      const ssize_t got = ::recv(fd_.get(), bytes.data() + at, n - at, 0);
      if (got <= 0) return std::nullopt;
      at += static_cast<std::size_t>(got);
    }
    return bytes;
  }

  // One response frame: its header, then as many bytes as its length field says.
  std::optional<Bytes> receive_frame() {
    auto frame = receive(7);
    if (!frame) return std::nullopt;
    const std::size_t length = (std::size_t{(*frame)[4]} << 8) | (*frame)[5];
    if (length < 1) return frame;
    auto pdu = receive(length - 1);
    if (!pdu) return std::nullopt;
    frame->insert(frame->end(), pdu->begin(), pdu->end());
    return frame;
  }

  // Whether the server closed the connection (end of stream or a reset) before the deadline, with nothing sent.
  bool sees_close() {
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(fd_.get(), &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  void close_sending() { ::shutdown(fd_.get(), SHUT_WR); }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
};

// The request frame of a read of `quantity` registers from `start`.
inline Bytes read_frame(std::uint8_t function, std::uint16_t start, std::uint16_t quantity, std::uint8_t unit = 1,
                        std::uint16_t transaction = 1) {
  return {static_cast<std::uint8_t>(transaction >> 8),
          static_cast<std::uint8_t>(transaction),
          0,
          0,
          0,
          6,
          unit,
          function,
          static_cast<std::uint8_t>(start >> 8),
          static_cast<std::uint8_t>(start),
          static_cast<std::uint8_t>(quantity >> 8),
          static_cast<std::uint8_t>(quantity)};
}

// Whether `client` is served: one read of the first input register answered in full.
inline bool served(RawClient& client, std::uint16_t transaction = 1) {
  if (!client.send(read_frame(4, 0, 1, 1, transaction))) return false;
  const auto frame = client.receive_frame();
  return frame && frame->size() == 11 && (*frame)[7] == 4 && (*frame)[1] == static_cast<std::uint8_t>(transaction);
}

class ModbusTcpServerFixture : public ::testing::Test {
 protected:
  ~ModbusTcpServerFixture() override { (void)stop_modbus_tcp_service(service); }

  std::expected<void, ModbusTcpServiceError> start() {
    return start_modbus_tcp_service(service, controller, [this] { return settings; });
  }
  void start_or_fail() {
    const auto started = start();
    ASSERT_TRUE(started.has_value()) << modbus_tcp_service_error_text(started.error());
  }
  ModbusTcpServerStatus status() {
    auto current = modbus_tcp_service_status(service);
    EXPECT_TRUE(current.has_value());
    return current.value_or(ModbusTcpServerStatus{});
  }
  bool stopped() {
    auto state = service.lock();
    return state && std::holds_alternative<ModbusTcpStopped>(**state);
  }

  std::uint32_t boot_id = 0x5eed1234;
  std::shared_ptr<ControllerState> controller =
      std::make_shared<ControllerState>(boot_id, std::chrono::steady_clock::now() - std::chrono::hours(24 * 60));
  ModbusTcpServiceLock service{"Modbus TCP server", base::LockClass::ModbusTcpServer};
  ModbusTcpStartSettings settings{
      .bind_ip = "127.0.0.1", .port = free_port(), .unit_id = 1, .max_clients = 4, .idle_disconnect_secs = 60};
};

}  // namespace kestrane::plc::testing
