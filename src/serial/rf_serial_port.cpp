/*
 * Ties the reader thread's lifetime to the port object that started it. Opening builds the shared
 * handle and both flags before the thread starts, and the thread keeps its own references, so the
 * object can be moved while it runs. Assignment and destruction both go through the close
 * function, which is harmless on an empty or moved-from port.
 */
#include "serial/rf_serial_port.h"

#include <system_error>

namespace kestrane::serial {

RfSerialPort& RfSerialPort::operator=(RfSerialPort&& other) noexcept {
  if (this != &other) {
    // Overwriting an optional that still holds a joinable thread would terminate the process, so
    // the old reader is joined first.
    close_rf_serial_port(*this);
    port = std::move(other.port);
    stop = std::move(other.stop);
    reader = std::move(other.reader);
    other.reader.reset();
    reader_ended = std::move(other.reader_ended);
  }
  return *this;
}

RfSerialPort::~RfSerialPort() {
  close_rf_serial_port(*this);
}

bool RfSerialPort::reader_running() const {
  // After a close or a move `stop` is null, which gives false before anything is dereferenced.
  return stop && !stop->load(std::memory_order_acquire) && reader.has_value() && reader_ended &&
         !reader_ended->load(std::memory_order_acquire);
}

void close_rf_serial_port(RfSerialPort& port) {
  if (port.stop) port.stop->store(true, std::memory_order_release);
  if (port.reader) {
    std::thread reader = std::move(*port.reader);
    port.reader.reset();
    // A moved-from port can still hold an empty thread, on which join would throw.
    if (reader.joinable()) {
      // The reader never owns its own port, so this is only a guard against a misuse that would throw.
      if (reader.get_id() == std::this_thread::get_id()) {
        reader.detach();
      } else {
        // The caller must not hold the port lock here: the reader may be waiting for it before it
        // next checks the flag.
        reader.join();
      }
    }
  }
  port.port.reset();
  port.stop.reset();
}

std::expected<OpenedRfSerialPort, std::string> open_rf_serial_port(std::unique_ptr<SerialTransport> transport) {
  if (auto asserted = transport->assert_control_lines(); !asserted) return std::unexpected(asserted.error());
  std::this_thread::sleep_for(transport->control_line_settle_delay());

  auto [sender, receiver] = base::make_bounded_channel<ReaderEvent>(kReaderEventCapacity);
  RfSerialPort opened;
  opened.port = make_serial_port_handle(std::move(transport));
  opened.stop = std::make_shared<std::atomic<bool>>(false);
  opened.reader_ended = std::make_shared<std::atomic<bool>>(false);
  try {
    opened.reader.emplace(serial_reader_thread, std::move(sender), opened.port, opened.stop, opened.reader_ended);
  } catch (const std::system_error& error) {
    return std::unexpected("failed to start the serial reader thread: " + error.code().message());
  }
  return OpenedRfSerialPort(std::move(opened), std::move(receiver));
}

std::expected<OpenedRfSerialPort, std::string> open_rf_serial_port(const std::string& name, std::uint32_t baud) {
  auto transport = open_serial_transport(name, baud);
  if (!transport) return std::unexpected(std::move(transport.error()));
  return open_rf_serial_port(std::move(*transport));
}

}  // namespace kestrane::serial
