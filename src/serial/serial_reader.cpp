#include "serial/serial_reader.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "rf/rf_errors.h"

namespace kestrane::serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kIdlePoll{5};
constexpr milliseconds kFullChannelRetry{1};
// A full channel is tried again once the consumer has taken this many events (or after the retry interval): the
// consumer keeps half a channel of work while the reader refills it, and is not made to wake the reader for each
// event it takes.
constexpr std::size_t kRoomToRetry = kReaderEventCapacity / 2;
constexpr seconds kRateWindow{1};
constexpr seconds kControlLineIdle{1};

bool is_torque_sample(const rf::ParsedItem& item) {
  const auto* frame = std::get_if<rf::ReceiverFrame>(&item);
  return frame != nullptr && std::holds_alternative<rf::TorqueSample>(*frame);
}

// The pause between two polls of an idle port: at most kIdlePoll, ended early when input arrives on `input` (a
// descriptor of the transport, or -1 for none). A hung-up or failed descriptor does not end the pause early, so
// the next poll, not a busy loop, reports the port's state.
void wait_for_input(int input) {
  const Clock::time_point until = Clock::now() + kIdlePoll;
  if (input >= 0) {
    pollfd entry{.fd = input, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, static_cast<int>(kIdlePoll.count())) > 0 && (entry.revents & POLLIN) != 0) return;
  }
  std::this_thread::sleep_until(until);
}

void run_reader(ReaderEventSender& sender, SerialPortLock& port, const std::atomic<bool>& stop) {
  auto send = [&](ReaderEvent event) { return send_reader_event(sender, stop, std::move(event)); };

  std::array<std::uint8_t, kRxReadChunk> chunk{};
  std::vector<std::uint8_t> accumulation;
  accumulation.reserve(rf::kMaxFrameLength + kRxReadChunk);
  std::vector<rf::ParsedItem> items;
  std::vector<ReaderEvent> events;  // those of one read, handed over together

  const Clock::time_point start = Clock::now();
  Clock::time_point last_refresh = start;
  Clock::time_point last_bytes = start;
  Clock::time_point window_start = start;
  RxRate window;

  while (!stop.load(std::memory_order_acquire)) {
    Clock::time_point now = Clock::now();
    if (now - window_start >= kRateWindow) {
      window.window_ms =
          static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(now - window_start).count());
      const RxRate report = std::exchange(window, RxRate{});
      window_start = now;
      if (!send(report)) return;
    }

    auto guard = port.lock();
    if (!guard) return;
    SerialTransport& transport = ***guard;

    auto waiting = transport.bytes_to_read();
    if (!waiting) {
      guard->unlock();
      send(SerialIoError{std::move(waiting.error())});
      return;
    }
    // Bytes already waiting are read before any refresh: an answer that has come in is not held back behind the
    // settle delay, which would let the wait of the command it answers run out.
    now = Clock::now();
    if (*waiting == 0 && now - last_refresh >= kControlLineIdle && now - last_bytes >= kControlLineIdle) {
      std::optional<ReaderEvent> refresh;
      if (auto asserted = transport.assert_control_lines()) {
        std::this_thread::sleep_for(transport.control_line_settle_delay());
        refresh.emplace(ControlLineRefresh{});
      } else {
        refresh.emplace(SerialIoError{"failed to keep RF control lines active: " + asserted.error()});
      }
      last_refresh = now;
      // The settle delay is paid under the lock so that no frame goes out before the lines have settled, but the
      // event is sent without it: a consumer that is itself waiting for the port to write a frame would otherwise
      // never empty a full channel.
      guard->unlock();
      if (!send(std::move(*refresh))) return;
      continue;
    }
    if (*waiting == 0) {
      const int input = transport.input_descriptor();
      guard->unlock();
      wait_for_input(input);
      continue;
    }
    const std::size_t wanted = std::min<std::size_t>(*waiting, kRxReadChunk);
    auto got = transport.read(std::span(chunk).first(wanted));
    guard->unlock();

    if (!got) {
      if (got.error().kind == IoErrorKind::TimedOut || got.error().kind == IoErrorKind::Interrupted) continue;
      send(SerialIoError{std::move(got.error().text)});
      return;
    }
    if (*got == 0) {
      send(SerialClosed{});
      return;
    }

    const std::span<const std::uint8_t> bytes(chunk.data(), *got);
    last_bytes = Clock::now();
    window.bytes += bytes.size();
    items.clear();
    rf::parse_receiver_frames_into(accumulation, bytes, items);

    bool raw_wanted = false;
    for (const rf::ParsedItem& item : items) {
      if (std::holds_alternative<rf::RfProtocolError>(item)) {
        ++window.frames_err;
        raw_wanted = true;
      } else {
        ++window.frames_ok;
        if (!is_torque_sample(item)) raw_wanted = true;
      }
    }
    events.clear();
    if (raw_wanted) events.emplace_back(RawBytes{{bytes.begin(), bytes.end()}});
    for (rf::ParsedItem& item : items) {
      if (std::holds_alternative<rf::RfProtocolError>(item)) {
        events.emplace_back(ProtocolErrorEvent{std::get<rf::RfProtocolError>(std::move(item))});
      } else {
        events.emplace_back(FrameEvent{std::get<rf::ReceiverFrame>(std::move(item))});
      }
    }
    // A read of nothing but torque samples need not wake a consumer that waits for more of them.
    if (!send_reader_events(sender, stop, events, raw_wanted ? base::Wake::Now : base::Wake::AtCount)) return;
  }
}

std::string tool_error_detail(const rf::ToolError& error) {
  // The parser never yields a status with bit 0x80 (it reports that as an error); should one get here, its known
  // bits are still named.
  const std::uint8_t status = error.status();
  auto codes = rf::decode_tool_status_bits(status);
  if (!codes) codes = rf::decode_tool_status_bits(static_cast<std::uint8_t>(status & 0x7F));
  if (!codes || codes->empty()) return "ToolError cleared";
  std::string detail = "ToolError faults=";
  for (std::size_t i = 0; i < codes->size(); ++i) {
    if (i > 0) detail += ',';
    detail += rf::tool_fault_code_name((*codes)[i]);
  }
  return detail;
}

base::DiagnosticEntry describe_frame(const rf::ReceiverFrame& frame) {
  struct Describe {
    base::DiagnosticEntry operator()(const rf::Ack& ack) const {
      return {ack.error == 0 ? "info" : "warn", "ack",
              fmt::format("ACK command=0x{:02X} error=0x{:02X}", unsigned{ack.command}, unsigned{ack.error})};
    }
    base::DiagnosticEntry operator()(const rf::ToolInfo& info) const {
      return {"info", "tool_info",
              fmt::format("ToolInfo type=0x{:02X} model={} rql_id={} ability={} rf_channel={} payload={}",
                          unsigned{info.type}, info.model, rf::format_rql_id(info.rql_id), unsigned{info.ability},
                          unsigned{info.rf_channel}, rf::format_frame_hex(info.payload))};
    }
    base::DiagnosticEntry operator()(const rf::TorqueSample& sample) const {
      return {"info", "torque_sample",
              fmt::format("TorqueSample static_raw={} hydraulic_raw={} impact_raw={} angle_tenths={} instant_raw={} "
                          "angular_velocity={} pulse={} battery={}",
                          sample.static_raw, sample.hydraulic_raw, sample.impact_raw, int{sample.angle_tenths},
                          unsigned{sample.instant_raw}, unsigned{sample.angular_velocity}, unsigned{sample.pulse},
                          unsigned{sample.battery})};
    }
    base::DiagnosticEntry operator()(const rf::ToolError& error) const {
      return {"warn", "tool_error", tool_error_detail(error)};
    }
    base::DiagnosticEntry operator()(const rf::Signal& signal) const {
      return {"info", "signal", fmt::format("Signal percent={}", unsigned{signal.percent})};
    }
    base::DiagnosticEntry operator()(const rf::DongleInfo& dongle) const {
      return {"info", "dongle_info", "DongleInfo firmware=" + rf::format_frame_hex(dongle.firmware)};
    }
  };
  return std::visit(Describe{}, frame);
}

std::string rx_rate_detail(const RxRate& rate) {
  const double window_seconds = static_cast<double>(std::max<std::uint64_t>(rate.window_ms, 1)) / 1000.0;
  const auto per_second = [window_seconds](std::uint64_t count, int decimals) {
    return fmt::format("{:.{}f}", static_cast<double>(count) / window_seconds, decimals);
  };
  return rf::rf_fault_text(rf::rf_failure(rf::RfErrorKind::RxRateDetail, per_second(rate.bytes, 0),
                                          per_second(rate.frames_ok, 1), per_second(rate.frames_err, 1),
                                          std::to_string(rate.window_ms), std::to_string(rate.bytes),
                                          std::to_string(rate.frames_ok), std::to_string(rate.frames_err)));
}

}  // namespace

bool send_reader_event(ReaderEventSender& sender, const std::atomic<bool>& stop, ReaderEvent event) {
  return send_reader_events(sender, stop, std::span(&event, 1));
}

bool send_reader_events(ReaderEventSender& sender, const std::atomic<bool>& stop, std::span<ReaderEvent> events,
                        base::Wake wake) {
  std::size_t next = 0;
  for (;;) {
    if (stop.load(std::memory_order_acquire)) return false;
    const base::SendSome sent = sender.try_send_some(events.subspan(next), wake);
    next += sent.delivered;
    switch (sent.outcome) {
      case base::TrySend::Delivered:
        return true;
      case base::TrySend::Closed:
        return false;
      case base::TrySend::Full:
        // Woken as soon as the room is there rather than sleeping the interval whole: a sleeping reader left the
        // consumer idle behind an empty channel while the writer filled the terminal's buffers.
        sender.wait_for_room_until(kRoomToRetry, Clock::now() + kFullChannelRetry);
        break;
    }
  }
}

void serial_reader_thread(ReaderEventSender sender, SerialPortHandle port, std::shared_ptr<std::atomic<bool>> stop,
                          const std::shared_ptr<std::atomic<bool>>& ended) {
  // Everything the reader holds goes when this function returns: the consumer sees the channel closed once it has
  // taken the queued events (by then the reader already counts as ended), and the port closes if this was its
  // last holder.
  ReaderEventSender own_sender = std::move(sender);
  SerialPortHandle own_port = std::move(port);
  std::shared_ptr<std::atomic<bool>> own_stop = std::move(stop);
  try {
    run_reader(own_sender, *own_port, *own_stop);
  } catch (const std::exception&) {
    // A reader that fails abnormally ends like one that was stopped, and its failure is discarded: a transport
    // that threw while holding the port lock has poisoned it, which every writer then reports.
    ended->store(true, std::memory_order_release);
    return;
  }
  ended->store(true, std::memory_order_release);
}

base::DiagnosticEntry describe_reader_event(const ReaderEvent& event) {
  struct Describe {
    base::DiagnosticEntry operator()(const RawBytes& raw) const {
      return {"info", "rx_raw", "RX RAW " + rf::format_frame_hex(raw.bytes)};
    }
    base::DiagnosticEntry operator()(const FrameEvent& frame) const { return describe_frame(frame.frame); }
    base::DiagnosticEntry operator()(const ProtocolErrorEvent& error) const {
      return {"warn", "protocol_error", rf::describe_protocol_error(error.error)};
    }
    base::DiagnosticEntry operator()(const ControlLineRefresh&) const {
      return {"info", "control_line_refresh", "DTR/RTS 重新斷言（連結閒置已達 1 秒）"};
    }
    base::DiagnosticEntry operator()(const RxRate& rate) const { return {"info", "rx_rate", rx_rate_detail(rate)}; }
    base::DiagnosticEntry operator()(const SerialIoError& error) const {
      return {"warn", "serial_io_error", error.text};
    }
    base::DiagnosticEntry operator()(const SerialClosed&) const {
      return {"warn", "serial_closed", "Serial reader reached end of stream."};
    }
  };
  return std::visit(Describe{}, event);
}

}  // namespace kestrane::serial
