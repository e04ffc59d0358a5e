#include "serial/rtu_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "serial/serial_transport.h"

namespace kestrane::serial {
namespace {

std::string rtu_errno_text(int error) {
  return std::system_category().message(error);
}

std::expected<speed_t, std::string> rtu_speed(std::int64_t baud) {
  switch (baud) {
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
    default:
      return std::unexpected("Unsupported baud rate " + std::to_string(baud));
  }
}

}  // namespace

std::string rtu_device_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::expected<termios, std::string> rtu_termios(const termios& current, const RtuLineSettings& line) {
  const auto speed = rtu_speed(line.baud_rate);
  if (!speed) return std::unexpected(speed.error());
  termios settings = current;
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag |= line.data_bits == 7 ? CS7 : CS8;
  if (line.parity == "Even") settings.c_cflag |= PARENB;
  if (line.parity == "Odd") settings.c_cflag |= PARENB | PARODD;
  if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
  // One byte is enough for a read, and no timer runs between bytes. With no byte wanted (VMIN 0) a terminal answers
  // an empty read with 0, which reads as end of stream; with VMIN 1 the descriptor, which never blocks, answers it
  // EAGAIN and the runtime waits.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::cfsetispeed(&settings, *speed);
  ::cfsetospeed(&settings, *speed);
  return settings;
}

std::expected<base::UniqueFd, std::string> open_rtu_line(const std::string& name, const RtuLineSettings& line) {
  const std::string path = rtu_device_path(name);
  // Whatever the path names must be a terminal before it is opened for writing: the stored name is the operator's
  // text, and a regular file or another device would take the frames otherwise.
  auto terminal = is_terminal_path(path);
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  if (!*terminal) return std::unexpected(std::string(kNotASerialPortText));
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(rtu_errno_text(errno));
  // The path may have been replaced since it was looked at.
  if (::isatty(fd.get()) == 0) return std::unexpected(std::string(kNotASerialPortText));
  termios current{};
  if (::tcgetattr(fd.get(), &current) != 0) return std::unexpected(rtu_errno_text(errno));
  auto settings = rtu_termios(current, line);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (::tcsetattr(fd.get(), TCSANOW, &*settings) != 0) return std::unexpected(rtu_errno_text(errno));
  return fd;
}

}  // namespace kestrane::serial
