#pragma once

// The serial line of the Modbus RTU slave. Unlike a receiver port (always 8 data bits, 1 stop bit, no parity or
// even), the slave's line takes its data bits, parity and stop bits from the stored settings, and is driven by an
// asynchronous runtime on its descriptor: so it has a termios path of its own, with no read timeout at all.

#include <termios.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace kestrane::serial {

// The line as stored: the checks and the choices (7 data bits or 8, ...) are `rtu_termios`'s.
struct RtuLineSettings {
  std::int64_t baud_rate = 0;
  std::int64_t data_bits = 8;
  std::string parity;
  std::int64_t stop_bits = 1;
};

// The device a stored port name opens: a name with a "/" in it is a path, any other name one below /dev ("COM3"
// is /dev/COM3, which a Linux machine does not have).
std::string rtu_device_path(const std::string& name);

// The text of a path that exists but is not a terminal device.
inline constexpr const char* kNotASerialPortText = "not a serial port";

// `current` made raw for the slave: no input or output processing, no echo, no signals, no flow control (so that
// 0x03, 0x0D, 0x11 and 0x13 pass as data), the receiver on and the modem lines ignored, reads that take what is
// there from one byte on and never time out; then the baud rate (9600, 19200, 38400, 57600 or 115200), 7 data bits for
// exactly 7 and 8 otherwise, odd or even parity for exactly "Odd" or "Even" (any other text: none), 2 stop bits for
// exactly 2 and 1 otherwise. Another baud rate gives "Unsupported baud rate <rate>".
std::expected<termios, std::string> rtu_termios(const termios& current, const RtuLineSettings& line);

// Opens the device of `name` for reading and writing, without making it the controlling terminal and without
// blocking, and sets its line. Only terminal devices are opened: whatever else the path names (a regular file, a
// directory, another device) gives kNotASerialPortText and is not opened for writing. Other errors are the
// system's text. DTR and RTS are left as they are.
std::expected<base::UniqueFd, std::string> open_rtu_line(const std::string& name, const RtuLineSettings& line);

}  // namespace kestrane::serial
