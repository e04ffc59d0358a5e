#include "serial/serial_transport.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "base/expected_macros.h"
#include "base/unique_fd.h"

namespace kestrane::serial {
namespace {

std::string errno_text(int error) {
  return std::system_category().message(error);
}

IoError errno_io_error(int error) {
  return {error == EINTR ? IoErrorKind::Interrupted : IoErrorKind::Other, errno_text(error)};
}

// The text of a libserialport failure; for an operating-system failure it is the system's own message.
std::string serialport_error_text(sp_return result) {
  switch (result) {
    case SP_ERR_FAIL: {
      char* message = sp_last_error_message();
      std::string text = message != nullptr ? message : "serial port operation failed";
      sp_free_error_message(message);
      return text;
    }
    case SP_ERR_ARG:
      return "Invalid argument";
    case SP_ERR_MEM:
      return "Out of memory";
    case SP_ERR_SUPP:
      return "Operation not supported";
    default:
      return "serial port operation failed";
  }
}

// Unix 98 pseudo-terminal slaves have the character-device majors 136 to 143.
bool is_pty_slave(dev_t device) {
  const unsigned int device_major = major(device);
  return device_major >= 136 && device_major <= 143;
}

// Whether a character device is a terminal: the kernel's device class when sysfs has it (nothing is opened),
// else a look at the device opened without blocking. An error is the open's text.
std::expected<bool, std::string> is_terminal_device(const std::string& name, dev_t device) {
  const std::filesystem::path entry =
      std::filesystem::path("/sys/dev/char") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  std::error_code error;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(entry / "subsystem", error);
  if (!error) return subsystem.filename() == "tty";
  const base::UniqueFd probe(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!probe.valid()) return std::unexpected(errno_text(errno));
  return ::isatty(probe.get()) != 0;
}

struct PortDeleter {
  void operator()(sp_port* port) const {
    sp_close(port);
    sp_free_port(port);
  }
};
using PortPtr = std::unique_ptr<sp_port, PortDeleter>;

// A port opened either by libserialport (`port_` set; it owns the descriptor) or by termios (a pseudo-terminal
// slave; the descriptor is ours). Reads and writes go to the descriptor with poll, so that a timeout, an
// interruption and end of stream stay three different outcomes.
class TtyTransport final : public SerialTransport {
 public:
  // A pseudo-terminal slave opened here: the transport owns its descriptor.
  TtyTransport(base::UniqueFd pty_slave, std::chrono::milliseconds timeout)
      : owned_fd_(std::move(pty_slave)),
        fd_(owned_fd_.get()),
        pty_slave_(true),
        timeout_ms_(static_cast<int>(timeout.count())) {}
  // A port libserialport opened: `fd` is the port's own descriptor, closed with the port.
  TtyTransport(PortPtr port, int fd, std::chrono::milliseconds timeout)
      : fd_(fd), port_(std::move(port)), pty_slave_(false), timeout_ms_(static_cast<int>(timeout.count())) {}
  TtyTransport(const TtyTransport&) = delete;
  TtyTransport& operator=(const TtyTransport&) = delete;

  int input_descriptor() const override { return fd_; }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, timeout_ms_);
    if (ready < 0) return std::unexpected(errno_io_error(errno));
    if (ready == 0) return std::unexpected(IoError{IoErrorKind::TimedOut, "Operation timed out"});
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EAGAIN) return std::unexpected(IoError{IoErrorKind::TimedOut, "Operation timed out"});
    return std::unexpected(errno_io_error(errno));
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EAGAIN) return std::unexpected(errno_io_error(errno));
    // The output queue is full: wait for room, at most the port timeout; a port that takes nothing wrote 0.
    pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&entry, 1, timeout_ms_);
    if (ready < 0) return std::unexpected(errno_io_error(errno));
    if (ready == 0) return 0;
    count = ::write(fd_, bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EAGAIN) return 0;
    return std::unexpected(errno_io_error(errno));
  }

  std::expected<void, IoError> flush() override {
    if (port_) {
      const sp_return result = sp_drain(port_.get());
      if (result < 0) return std::unexpected(IoError{IoErrorKind::Other, serialport_error_text(result)});
      return {};
    }
    if (::tcdrain(fd_) != 0) return std::unexpected(errno_io_error(errno));
    return {};
  }

  std::expected<std::uint32_t, std::string> bytes_to_read() override {
    if (port_) {
      const sp_return result = sp_input_waiting(port_.get());
      if (result < 0) return std::unexpected(serialport_error_text(result));
      return static_cast<std::uint32_t>(result);
    }
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return std::unexpected(errno_text(errno));
    return static_cast<std::uint32_t>(waiting);
  }

  std::expected<void, std::string> set_dtr() override { return set_line(TIOCM_DTR); }
  std::expected<void, std::string> set_rts() override { return set_line(TIOCM_RTS); }

 private:
  std::expected<void, std::string> set_line(int line) {
    if (port_) {
      const sp_return result =
          line == TIOCM_DTR ? sp_set_dtr(port_.get(), SP_DTR_ON) : sp_set_rts(port_.get(), SP_RTS_ON);
      if (result < 0) return std::unexpected(serialport_error_text(result));
      return {};
    }
    if (::ioctl(fd_, TIOCMBIS, &line) == 0) return {};
    const int error = errno;
    // A pseudo-terminal has no modem lines: the kernel answers ENOTTY (or EINVAL). The call was made, which is
    // all a simulated receiver can observe, so it counts as asserted.
    if (pty_slave_ && (error == ENOTTY || error == EINVAL)) return {};
    return std::unexpected(errno_text(error));
  }

  base::UniqueFd owned_fd_;  // empty when `port_` holds the descriptor
  int fd_;
  PortPtr port_;
  bool pty_slave_;
  int timeout_ms_;
};

std::expected<speed_t, std::string> termios_speed(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return std::unexpected("Unsupported baud rate " + std::to_string(baud));
  }
}

// A pseudo-terminal slave: raw 8N1 without flow control or echo, non-blocking (reads and writes wait in poll). A
// pseudo-terminal carries no parity: the kernel keeps it at 8 bits without one, and the C library then reports a
// request for parity as EINVAL whenever nothing else changed; so the line's parity is not asked of it.
std::expected<std::unique_ptr<SerialTransport>, std::string> open_pty_slave(const std::string& name,
                                                                            const LineSettings& line) {
  base::UniqueFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  auto fail = [](std::string text) -> std::expected<std::unique_ptr<SerialTransport>, std::string> {
    return std::unexpected(std::move(text));
  };
  if (::isatty(fd.get()) == 0) return fail(name + " is not a serial port (not a terminal device)");
  termios settings{};
  if (::tcgetattr(fd.get(), &settings) != 0) return fail(errno_text(errno));
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  auto speed = termios_speed(line.baud);
  if (!speed) return fail(speed.error());
  ::cfsetispeed(&settings, *speed);
  ::cfsetospeed(&settings, *speed);
  if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) return fail(errno_text(errno));
  return std::make_unique<TtyTransport>(std::move(fd), line.timeout);
}

std::expected<std::unique_ptr<SerialTransport>, std::string> open_with_libserialport(const std::string& name,
                                                                                     const LineSettings& line) {
  sp_port* raw = nullptr;
  if (const sp_return found = sp_get_port_by_name(name.c_str(), &raw); found < 0)
    return std::unexpected(serialport_error_text(found));
  if (const sp_return opened = sp_open(raw, SP_MODE_READ_WRITE); opened < 0) {
    std::string text = serialport_error_text(opened);
    sp_free_port(raw);
    return std::unexpected(std::move(text));
  }
  PortPtr port(raw);

  // 8 data bits, 1 stop bit, no flow control. DTR and RTS are left as they are (-1 in a new configuration): a
  // caller that needs them asserts them itself right after opening.
  sp_port_config* config = nullptr;
  if (const sp_return made = sp_new_config(&config); made < 0) return std::unexpected(serialport_error_text(made));
  sp_set_config_baudrate(config, static_cast<int>(line.baud));
  sp_set_config_bits(config, 8);
  sp_set_config_parity(config, line.parity == Parity::Even ? SP_PARITY_EVEN : SP_PARITY_NONE);
  sp_set_config_stopbits(config, 1);
  sp_set_config_xon_xoff(config, SP_XONXOFF_DISABLED);
  sp_set_config_cts(config, SP_CTS_IGNORE);
  sp_set_config_dsr(config, SP_DSR_IGNORE);
  const sp_return configured = sp_set_config(port.get(), config);
  sp_free_config(config);
  if (configured < 0) return std::unexpected(serialport_error_text(configured));

  int fd = -1;
  if (const sp_return handle = sp_get_port_handle(port.get(), &fd); handle < 0)
    return std::unexpected(serialport_error_text(handle));
  return std::make_unique<TtyTransport>(std::move(port), fd, line.timeout);
}

}  // namespace

std::expected<void, std::string> SerialTransport::assert_control_lines() {
  std::string failures;
  if (auto dtr = set_dtr(); !dtr) failures = "DTR: " + dtr.error();
  if (auto rts = set_rts(); !rts) {
    if (!failures.empty()) failures += "; ";
    failures += "RTS: " + rts.error();
  }
  if (!failures.empty()) return std::unexpected(std::move(failures));
  return {};
}

SerialPortHandle make_serial_port_handle(std::unique_ptr<SerialTransport> transport) {
  return std::make_shared<SerialPortLock>(kSerialPortLockName, base::LockClass::SerialPort, std::move(transport));
}

std::expected<bool, std::string> is_terminal_path(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISCHR(info.st_mode)) return false;
  if (is_pty_slave(info.st_rdev)) return true;
  return is_terminal_device(path, info.st_rdev);
}

std::expected<std::unique_ptr<SerialTransport>, std::string> open_serial_transport(const std::string& name,
                                                                                   const LineSettings& line) {
  // A name that does not exist is left to the library, whose text says why. Whatever exists must be a terminal
  // device before anything touches it: a regular file would otherwise be opened and written.
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    if (!S_ISCHR(info.st_mode)) return std::unexpected(name + " is not a serial port (not a character device)");
    if (is_pty_slave(info.st_rdev)) return open_pty_slave(name, line);
    auto terminal = is_terminal_device(name, info.st_rdev);
    if (!terminal) return std::unexpected(std::move(terminal.error()));
    if (!*terminal) return std::unexpected(name + " is not a serial port (not a terminal device)");
  }
  return open_with_libserialport(name, line);
}

std::expected<std::unique_ptr<SerialTransport>, std::string> open_serial_transport(const std::string& name,
                                                                                   std::uint32_t baud) {
  return open_serial_transport(name, LineSettings{.baud = baud, .parity = Parity::None, .timeout = kPortTimeout});
}

std::expected<void, rf::RfFault> write_all_bytes(SerialTransport& transport, std::span<const std::uint8_t> frame) {
  std::size_t written = 0;
  int zero_writes = 0;
  while (written < frame.size()) {
    auto result = transport.write(frame.subspan(written));
    if (!result) {
      if (result.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(result.error().text));
    }
    if (*result > 0) {
      written += *result;
      zero_writes = 0;
      continue;
    }
    if (zero_writes == 3) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ShortWrite));
    ++zero_writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

std::expected<void, std::string> flush_transport(SerialTransport& transport) {
  for (;;) {
    auto flushed = transport.flush();
    if (flushed) return {};
    if (flushed.error().kind != IoErrorKind::Interrupted) return std::unexpected(std::move(flushed.error().text));
  }
}

std::expected<void, rf::RfFault> write_serial_frame(const SerialPortHandle& port, std::span<const std::uint8_t> frame) {
  ASSIGN_OR_RETURN(auto guard, rf::take_lock(*port));
  SerialTransport& transport = **guard;
  RETURN_IF_ERROR(write_all_bytes(transport, frame));
  RETURN_IF_ERROR(flush_transport(transport));
  return {};
}

}  // namespace kestrane::serial
