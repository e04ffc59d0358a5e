#pragma once

// The reader thread of one open receiver port and the events it hands to its one consumer (the session's drain
// loop, or a receiver probe) over a bounded channel.
//
// The thread polls the port every 5 ms while nothing is waiting, reads at most 256 bytes at a time, cuts them into
// frames with the receiver frame parser, reports a receive rate once per second, and asserts DTR and RTS again after
// one second without received bytes (bytes waiting to be read are read first). It holds the port lock only for one
// `bytes_to_read` and then one read or, with nothing waiting, one control-line refresh with its settle delay; it
// never sends an event while holding it, so a writer waiting for the port can never wait for the consumer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bounded_channel.h"
#include "base/event_sink.h"
#include "rf/frame_codec.h"
#include "serial/serial_transport.h"

namespace kestrane::serial {

// The bytes of one read that completed a protocol error or a frame other than a TorqueSample, as read.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const RawBytes&) const = default;
};
// One decoded frame.
struct FrameEvent {
  rf::ReceiverFrame frame;
  bool operator==(const FrameEvent&) const = default;
};
// One frame the parser rejected.
struct ProtocolErrorEvent {
  rf::RfProtocolError error;
  bool operator==(const ProtocolErrorEvent&) const = default;
};
// DTR and RTS were asserted again after an idle second.
struct ControlLineRefresh {
  bool operator==(const ControlLineRefresh&) const = default;
};
// The counts of one rate window of at least one second.
struct RxRate {
  std::uint64_t bytes = 0;
  std::uint64_t frames_ok = 0;
  std::uint64_t frames_err = 0;
  std::uint64_t window_ms = 0;
  bool operator==(const RxRate&) const = default;
};
// An I/O failure (the reader then ends) or a failed control-line refresh (the reader goes on).
struct SerialIoError {
  std::string text;
  bool operator==(const SerialIoError&) const = default;
};
// A read returned end of stream; the reader then ends.
struct SerialClosed {
  bool operator==(const SerialClosed&) const = default;
};

using ReaderEvent =
    std::variant<RawBytes, FrameEvent, ProtocolErrorEvent, ControlLineRefresh, RxRate, SerialIoError, SerialClosed>;

inline constexpr std::size_t kReaderEventCapacity = 256;
// The largest single read.
inline constexpr std::size_t kRxReadChunk = 256;

using ReaderEventSender = base::ChannelSender<ReaderEvent>;
using ReaderEventReceiver = base::ChannelReceiver<ReaderEvent>;

// Puts `event` into the channel; while it is full, tries again as soon as the consumer has taken half of its events,
// at the latest after 1 ms: true when delivered, false when the reader must end (the stop flag is set, checked
// before every attempt, or the receiving end is gone).
bool send_reader_event(ReaderEventSender& sender, const std::atomic<bool>& stop, ReaderEvent event);

// As `send_reader_event` for the events of one read, in their order: they go in as far as there is room under one
// hold of the channel, and the consumer is woken once for them, not once for each; with `Wake::AtCount` only when a
// consumer waiting for a number of events now has them (the reader sends a read of nothing but torque samples so,
// which the drain loop takes in bunches; every other event wakes it at once).
bool send_reader_events(ReaderEventSender& sender, const std::atomic<bool>& stop, std::span<ReaderEvent> events,
                        base::Wake wake = base::Wake::Now);

// The reader thread's body: runs until the stop flag is set, the consumer is gone, the stream ends (SerialClosed),
// an I/O error (SerialIoError), or the port lock is poisoned. Stores true into `ended` before it lets go of the
// channel, so a consumer that sees the channel closed also sees the reader ended.
void serial_reader_thread(ReaderEventSender sender, SerialPortHandle port, std::shared_ptr<std::atomic<bool>> stop,
                          const std::shared_ptr<std::atomic<bool>>& ended);

// The diagnostic entry {level, event_kind, detail} of an event, as the consumers emit it on "kestrane://diagnostic".
base::DiagnosticEntry describe_reader_event(const ReaderEvent& event);

}  // namespace kestrane::serial
