#pragma once

// An open receiver port with its reader thread. Opening a port asserts DTR and RTS, waits the settle delay and
// starts the reader at once; the caller keeps the receiving end of the reader's event channel beside the port.
// Releasing an RfSerialPort in any way stops and joins its reader, so a port can never be dropped with its reader
// still running; the port itself closes when the last holder of its handle lets it go.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "serial/serial_reader.h"
#include "serial/serial_transport.h"

namespace kestrane::serial {

struct RfSerialPort {
  SerialPortHandle port;                            // the "Serial port" lock over the transport
  std::shared_ptr<std::atomic<bool>> stop;          // set once to ask the reader to end
  std::optional<std::thread> reader;                // taken when joined
  std::shared_ptr<std::atomic<bool>> reader_ended;  // set by the reader as it ends

  RfSerialPort() = default;
  RfSerialPort(RfSerialPort&&) noexcept = default;
  RfSerialPort& operator=(RfSerialPort&& other) noexcept;
  RfSerialPort(const RfSerialPort&) = delete;
  RfSerialPort& operator=(const RfSerialPort&) = delete;
  ~RfSerialPort();

  // The stop flag is not set and the reader thread is present and has not ended.
  bool reader_running() const;
};

// Sets the stop flag and joins the reader (a second call joins nothing), then drops this port's references to the
// handle and the flag. A reader that already ended is joined at once.
void close_rf_serial_port(RfSerialPort& port);

using OpenedRfSerialPort = std::pair<RfSerialPort, ReaderEventReceiver>;

// Opens `name` at `baud` (8N1, no flow control, 200 ms timeout), asserts DTR and RTS, sleeps the 250 ms settle
// delay and starts the reader. Blocking: call it from a worker thread. Errors: the transport's open text, or the
// control-line text ("DTR: ...", "RTS: ...", both joined with "; "), after which the port is closed again.
std::expected<OpenedRfSerialPort, std::string> open_rf_serial_port(const std::string& name, std::uint32_t baud);

// As above over a transport that is already open (a scripted transport in tests): the same control-line step,
// settle delay and reader.
std::expected<OpenedRfSerialPort, std::string> open_rf_serial_port(std::unique_ptr<SerialTransport> transport);

}  // namespace kestrane::serial
