#pragma once

// The transport over one open serial port (a receiver's, or the indicator light tower's for one action) and the one
// shared handle through which a receiver port's reader thread and every writer reach it.
//
// Ports are opened with libserialport (line settings, control lines, bytes waiting). libserialport does not open
// pseudo-terminals by path, so a pseudo-terminal slave (/dev/pts/N, the simulated receiver of the tests) is opened
// with termios behind the same interface. Only terminal devices are opened: a path that exists but is not a
// character device that is a terminal is refused before anything is written to it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/named_lock.h"
#include "rf/rf_errors.h"

namespace kestrane::serial {

// The kinds of an I/O failure that the readers and the write rule tell apart.
enum class IoErrorKind : std::uint8_t {
  TimedOut,     // nothing could be read within the port timeout
  Interrupted,  // a signal interrupted the call; try again
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
};

// The port timeout of every receiver port.
inline constexpr std::chrono::milliseconds kPortTimeout{200};
// The time to wait after asserting DTR and RTS.
inline constexpr std::chrono::milliseconds kControlLineSettleDelay{250};

// One open serial port. Not thread-safe: it is used only under the "Serial port" lock of its handle. The port
// closes when the transport is destroyed.
class SerialTransport {
 public:
  virtual ~SerialTransport() = default;

  // Reads at most `buffer.size()` bytes, waiting at most the port timeout for the first one. 0 means end of
  // stream; no byte within the timeout is an IoError of kind TimedOut.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
  // Writes some of `bytes` (possibly none when the port takes nothing within the port timeout).
  virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
  // Waits until everything written has been handed to the device.
  virtual std::expected<void, IoError> flush() = 0;
  // The number of bytes waiting in the input queue.
  virtual std::expected<std::uint32_t, std::string> bytes_to_read() = 0;
  // Sets DTR, then RTS, whether or not DTR failed. The failures read "DTR: <text>" and "RTS: <text>", joined with
  // "; " when both fail.
  virtual std::expected<void, std::string> assert_control_lines();
  virtual std::chrono::milliseconds control_line_settle_delay() const { return kControlLineSettleDelay; }
  // A descriptor that polls readable when input arrives, fixed for the transport's life, or -1. The reader waits
  // on it between polls (without the port lock) so that it wakes when bytes come instead of after its whole pause.
  virtual int input_descriptor() const { return -1; }

 protected:
  // The two control lines of `assert_control_lines`, each giving the library's own error text. A transport without
  // control lines keeps the defaults, which succeed.
  virtual std::expected<void, std::string> set_dtr() { return {}; }
  virtual std::expected<void, std::string> set_rts() { return {}; }
};

using SerialPortLock = base::NamedLock<std::unique_ptr<SerialTransport>>;
// The "Serial port" lock over one boxed transport; the port closes when the last reference goes.
using SerialPortHandle = std::shared_ptr<SerialPortLock>;

inline constexpr const char* kSerialPortLockName = "Serial port";

// A new handle over `transport`.
SerialPortHandle make_serial_port_handle(std::unique_ptr<SerialTransport> transport);

enum class Parity : std::uint8_t { None, Even };

// The line of one open: always 8 data bits, 1 stop bit and no flow control; the rate, the parity and the port
// timeout (the longest wait of one read, or of one write for room in the output queue) vary.
struct LineSettings {
  std::uint32_t baud = 0;
  Parity parity = Parity::None;
  std::chrono::milliseconds timeout = kPortTimeout;
};

// Whether `path` names a character device that is a terminal, found out without writing to it (and, where sysfs
// knows the device's class, without opening it). An error is the system's text: a path that does not exist, or a
// device that could not be opened to look at it.
std::expected<bool, std::string> is_terminal_path(const std::string& path);

// Opens `name` with `line`. DTR and RTS are never driven here: a caller that needs them asserts them itself.
// Errors: the library's text unchanged, or for a path that is not a terminal device "<name> is not a serial port
// (...)". Nothing stays open on failure.
std::expected<std::unique_ptr<SerialTransport>, std::string> open_serial_transport(const std::string& name,
                                                                                   const LineSettings& line);

// Opens `name` as a receiver port: `baud` baud, no parity, port timeout 200 ms (see the overload above).
std::expected<std::unique_ptr<SerialTransport>, std::string> open_serial_transport(const std::string& name,
                                                                                   std::uint32_t baud);

// Writes all of `bytes` without any lock: a zero-length write is retried after 20 ms up to three times (the RF
// family's `ShortWrite` on the fourth in a row), an interrupted write at once and without counting; any other write
// error fails with its text.
std::expected<void, rf::RfFault> write_all_bytes(SerialTransport& transport, std::span<const std::uint8_t> bytes);
// Flushes `transport`, again after an interruption; any other failure gives its text.
std::expected<void, std::string> flush_transport(SerialTransport& transport);

// Writes one whole frame under the port lock (`port` must be a handle, not null) and flushes it: a zero-length write is
// retried after 20 ms up to three times (`ShortWrite` on the fourth in a row), an interrupted write
// at once and without counting; any other write or flush error fails with its text. An empty frame writes nothing and
// flushes. A poisoned port lock is the RF family's `LockPoisoned` carrying the lock's name.
std::expected<void, rf::RfFault> write_serial_frame(const SerialPortHandle& port, std::span<const std::uint8_t> frame);

}  // namespace kestrane::serial
