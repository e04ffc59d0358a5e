#pragma once

// The host side of the simulated receiver in these tests: the slave device opened and read with plain termios
// calls, independent of the product's serial code, plus a minimal cutter of the receiver's byte stream (type,
// length, then length + 4 bytes) that checks nothing, so that the tests judge every byte themselves.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrane::rfsim::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class HostPort {
 public:
  explicit HostPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~HostPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int open_error() const { return error_; }
  int fd() const { return fd_; }

  // Writes all of `bytes`; the errno of a failed write, or 0.
  int write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Reads until `count` bytes have arrived or `timeout` passed.
  Bytes read_at_least(std::size_t count, milliseconds timeout) {
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !read_once(out, static_cast<int>(left))) break;
    }
    return out;
  }

  // Reads everything that arrives during `span`.
  Bytes read_for(milliseconds span) {
    Bytes out;
    const auto deadline = Clock::now() + span;
    while (true) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      read_once(out, static_cast<int>(left));
    }
    return out;
  }

 private:
  // One poll and one read; false on hang-up or a read error.
  bool read_once(Bytes& out, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && errno == EAGAIN;
    out.insert(out.end(), buffer, buffer + n);
    return true;
  }

  int fd_ = -1;
  int error_ = 0;
};

// Cuts `stream` at the length bytes; a trailing incomplete frame is left out.
inline std::vector<Bytes> cut_frames(const Bytes& stream) {
  std::vector<Bytes> frames;
  std::size_t at = 0;
  while (at + 2 <= stream.size()) {
    const std::size_t total = stream[at + 1] + 4U;
    if (at + total > stream.size()) break;
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + total));
    at += total;
  }
  return frames;
}

}  // namespace kestrane::rfsim::testing
