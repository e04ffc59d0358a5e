#include "receivers/drain_loop.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/expected_macros.h"
#include "realtime/sample_flush.h"
#include "receivers/connection_status.h"
#include "receivers/pairing.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_runtime.h"
#include "receivers/sample_processing.h"
#include "receivers/tool_faults.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "rf/work_link.h"

namespace kestrane::receivers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdlePoll = std::chrono::milliseconds(5);
// The idle wait is ended by this many queued events (or by an event the reader sends at once, the idle poll, or the
// flush's due time): a streaming receiver's reader hands over the ten or so samples of each read, and a drain loop
// woken for every read spent a share of its time on a core, and of the reader's, on those wake-ups.
constexpr std::size_t kWakeAtEvents = 64;

template <class Frame>
const Frame* frame_of(const serial::ReaderEvent& event) {
  const auto* frame = std::get_if<serial::FrameEvent>(&event);
  return frame == nullptr ? nullptr : std::get_if<Frame>(&frame->frame);
}

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == UINT64_MAX ? value : value + 1;
}

bool is_nonzero(const rf::TorqueSample& sample) {
  return sample.static_raw != 0 || sample.hydraulic_raw != 0 || sample.impact_raw != 0 || sample.instant_raw != 0;
}

// Whether the bytes of one read hold nothing but complete TorqueSample frames (such chunks are not reported).
bool only_torque_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> buffer;
  const std::vector<rf::ParsedItem> items = rf::parse_receiver_frames(buffer, bytes);
  if (items.empty() || !buffer.empty()) return false;
  for (const rf::ParsedItem& item : items) {
    const auto* frame = std::get_if<rf::ReceiverFrame>(&item);
    if (frame == nullptr || !std::holds_alternative<rf::TorqueSample>(*frame)) return false;
  }
  return true;
}

// What the poll of one iteration found.
enum class Poll { Event, Empty, Disconnected, SessionGone };

struct Polled {
  Poll outcome = Poll::SessionGone;
  std::optional<serial::ReaderEvent> event;
  std::size_t left = 0;  // Event: the events still queued behind it when it was taken
  bool active = false;
  std::shared_ptr<receivers::RfReceiverEntry> entry;  // Empty: the entry whose channel the idle wait watches
  bool pairing_expired = false;                       // a pairing request ran out of time just now
};

class DrainLoop {
 public:
  explicit DrainLoop(DrainContext& context)
      : context_(context), runtime_(context.runtime), buffer_(context.runtime.monotonic_now()) {}

  void run() {
    while (true) {
      Polled polled = poll();
      if (polled.pairing_expired) {
        receivers::emit_diagnostic(
            runtime_, {"warn", "pairing_timeout", "PAIRING_TIMEOUT no ToolInfo within the response deadline"});
      }
      switch (polled.outcome) {
        case Poll::SessionGone:
          flush();
          return;
        case Poll::Empty:
          flush();
          wait_idle(*polled.entry);
          continue;
        case Poll::Disconnected:
          flush();
          end_session();
          return;
        case Poll::Event:
          break;
      }
      if (!polled.event.has_value()) continue;  // an item outcome always carries its event
      bool last_held = false;
      if (held_events_ > 0) {
        --held_events_;
        last_held = held_events_ == 0;
      }
      const serial::ReaderEvent& event = *polled.event;
      report(event, polled.active);
      answer_link(event);
      if (polled.active) {
        act_as_active(event, polled.left);
      } else if (std::holds_alternative<serial::ControlLineRefresh>(event)) {
        standby_keepalive();
      }
      if (last_held) flush();
    }
  }

 private:
  const std::string& port() const { return context_.port_name; }
  std::uint64_t session() const { return context_.session_id; }

  void flush() {
    held_events_ = 0;
    flush_realtime_samples(runtime_, buffer_, runtime_.monotonic_now());
  }

  // The idle poll: waits up to 5 ms, without "Serial connection", until a bunch of events is queued (or one the
  // reader sends at once: anything but a read of torque samples), and keeps the event it takes for the next poll,
  // which checks the session and the active port under the lock before it is handled. Woken by the reader rather
  // than sleeping the whole interval, the loop keeps the channel from filling; woken for a bunch rather than for
  // every read, it spends its time on the samples rather than on the wake-ups. It wakes no later than the next
  // flush is due, so the samples still in the channel then go out with it; once a flush is due (nothing was
  // buffered when it came), the first event ends the wait, so that a sample goes out with its own pass.
  void wait_idle(receivers::RfReceiverEntry& entry) {
    Clock::duration wait = kIdlePoll;
    std::size_t count = kWakeAtEvents;
    const Clock::duration due = buffer_.last_flush + realtime::kRealtimeFlushInterval - runtime_.monotonic_now();
    if (due <= Clock::duration::zero()) {
      count = 1;
    } else {
      wait = std::min(wait, due);
    }
    std::optional<serial::ReaderEvent> event;
    if (entry.events.receive_at_count_until(event, count, Clock::now() + wait) == base::TryReceive::Item) {
      pending_ = std::move(event);
    }
  }

  // Under one hold of "Serial connection", as every event needs it: the pairing's deadline is checked first (its
  // timeout is reported before the event is handled), then the next event is taken. The clock is read only while a
  // pairing request is armed: nothing else in the poll needs it, and the poll runs for every sample.
  Polled poll() {
    Polled polled;
    auto registry = runtime_.serial_connection.lock();
    if (!registry) return polled;  // a poisoned registry ends the session
    auto entry = receivers::find_session_entry(**registry, port(), session());
    if (entry == nullptr) return polled;
    if (entry->pairing.awaiting) {
      polled.pairing_expired = receivers::expire_pairing_request(entry->pairing, runtime_.monotonic_now());
    }
    if (pending_.has_value()) {
      polled.event = std::exchange(pending_, std::nullopt);
      polled.outcome = Poll::Event;
      polled.left = entry->events.queued();
      polled.active = (*registry)->active_port == port();
      if (polled.event.has_value()) answer_sample_link(*polled.event, *entry);
      return polled;
    }
    switch (entry->events.try_receive(polled.event, polled.left)) {
      case base::TryReceive::Item:
        polled.outcome = Poll::Event;
        if (polled.event.has_value()) answer_sample_link(*polled.event, *entry);
        break;
      case base::TryReceive::Empty:
        polled.outcome = Poll::Empty;
        polled.entry = std::move(entry);
        break;
      case base::TryReceive::Closed:
        polled.outcome = Poll::Disconnected;
        break;
    }
    polled.active = (*registry)->active_port == port();
    return polled;
  }

  // The reader is gone: the session's entry leaves the registry and is closed; the active receiver's departure is a
  // logical disconnect that the pages learn of as "reader disconnected".
  void end_session() {
    std::shared_ptr<receivers::RfReceiverEntry> removed;
    std::vector<std::shared_ptr<receivers::SessionThread>> ended;
    bool was_active = false;
    {
      auto registry = runtime_.serial_connection.lock();
      if (!registry) return;
      removed = receivers::find_session_entry(**registry, port(), session());
      if (removed == nullptr) return;
      if ((*registry)->active_port == port()) {
        (*registry)->active_port.reset();
        was_active = true;
      }
      (*registry)->entries.erase(port());
      // This thread's own handle: it goes on to its end, and the shutdown waits for that.
      ended = receivers::retire_drain_thread(**registry, std::exchange(removed->drain, nullptr));
    }
    for (const auto& thread : ended) thread->join_unless_self();
    receivers::join_session_thread(std::move(removed));
    if (!was_active) return;
    if (receivers::logical_disconnect_rf_session(runtime_)) {
      receivers::emit_rf_connection_status(
          runtime_, receivers::disconnected_status(port(), receivers::kReaderDisconnectedReason));
    }
  }

  void report(const serial::ReaderEvent& event, bool active) {
    std::optional<base::DiagnosticEntry> entry;
    if (const auto* rate = std::get_if<serial::RxRate>(&event)) {
      entry = base::DiagnosticEntry{"info", "rx_rate", rx_rate_text(*rate, torque_samples_, nonzero_torque_)};
      torque_samples_ = 0;
      nonzero_torque_ = 0;
    } else if (const auto* sample = frame_of<rf::TorqueSample>(event)) {
      torque_samples_ = saturating_increment(torque_samples_);
      if (is_nonzero(*sample)) nonzero_torque_ = saturating_increment(nonzero_torque_);
    } else if (const auto* raw = std::get_if<serial::RawBytes>(&event);
               raw != nullptr && only_torque_samples(raw->bytes)) {
      // a chunk of nothing but samples is not worth a diagnostic per read
    } else {
      entry = serial::describe_reader_event(event);
    }
    if (!entry) return;
    receivers::emit_diagnostic(runtime_, active ? *entry : relabel_standby(std::move(*entry), port()));
  }

  // Any frame that shows a live receiver ends a LINK probe's wait early. A sample's answer is given by the poll
  // that took it (`answer_sample_link`); the other frames that answer take the registry here.
  void answer_link(const serial::ReaderEvent& event) {
    if (!answers_link(event) || frame_of<rf::TorqueSample>(event) != nullptr) return;
    auto registry = runtime_.serial_connection.lock();
    if (!registry) return;
    auto entry = receivers::find_session_entry(**registry, port(), session());
    if (entry == nullptr) return;
    (void)entry->ack_tracker->bump_probe_generation();
  }

  // A sample answers for the link in the same hold of "Serial connection" that took it from the channel (the
  // registry's entry is the one just found), rather than in a second hold per sample: samples that stream while no
  // work is installed mark the receiver work-active. "RF work context" ranks after the registry, so it may be read
  // under it.
  void answer_sample_link(const serial::ReaderEvent& event, receivers::RfReceiverEntry& entry) {
    if (frame_of<rf::TorqueSample>(event) == nullptr) return;
    bool no_work_context = true;  // no work runtime: no work can be installed
    if (runtime_.work_runtime) {
      auto installed = runtime_.work_runtime->has_work_context();
      if (!installed) return;
      no_work_context = !*installed;
    }
    if (no_work_context) {
      (void)entry.ack_tracker->note_streaming_sample();
      return;
    }
    (void)entry.ack_tracker->bump_probe_generation();
  }

  // `left`: the events queued behind this one when it was taken.
  void act_as_active(const serial::ReaderEvent& event, std::size_t left) {
    if (const auto* ack = frame_of<rf::Ack>(event)) {
      std::shared_ptr<rf::CommandAckTracker> tracker;
      {
        auto registry = runtime_.serial_connection.lock();
        if (!registry) return;
        auto entry = receivers::find_session_entry(**registry, port(), session());
        if (entry == nullptr) return;
        tracker = entry->ack_tracker;
      }
      (void)tracker->record_ack(ack->command, ack->error);
    } else if (const auto* sample = frame_of<rf::TorqueSample>(event)) {
      torque_sample(*sample, left);
    } else if (const auto* info = frame_of<rf::ToolInfo>(event)) {
      complete_pairing(runtime_, context_, *info);
    } else if (const auto* fault = frame_of<rf::ToolError>(event)) {
      run_tool_fault_step(runtime_, fault->status(), context_.fault_jobs);
    } else if (std::holds_alternative<serial::ControlLineRefresh>(event)) {
      if (auto refresh = runtime_.last_control_line_refresh.lock()) **refresh = runtime_.monotonic_now();
      if (runtime_.is_rf_connected()) idle_recovery();
    }
  }

  // The sample pass of the active receiver, then its flush when one is due: at once when nothing else waits in the
  // channel, else after the events queued behind this sample (they reached the channel before the flush came due,
  // so they go out with it rather than one interval later); while such a flush is held, the samples only join it.
  void torque_sample(const rf::TorqueSample& sample, std::size_t left) {
    const std::optional<Clock::time_point> end = run_torque_sample_pass(runtime_, buffer_, sample);
    if (!end.has_value() || held_events_ > 0 || !realtime_flush_due(buffer_, *end)) return;
    if (left == 0) {
      flush_realtime_samples(runtime_, buffer_, *end);
    } else {
      held_events_ = left;
    }
  }

  // What became of a keepalive or resend: written (with its frame's hex text), skipped, or failed.
  struct Written {
    std::string hex;
  };
  // The failures are the family's kinds; the diagnostic shows their text.
  using Attempt = std::expected<std::optional<Written>, rf::RfFault>;

  // The idle link of the active receiver (its reader re-asserted DTR/RTS after a second without data): a keepalive
  // LINK, unless a pairing awaits its answer or a probe holds the receiver, then the START_WORK of the running work
  // again, in case the tool lost it.
  void idle_recovery() {
    const Attempt keepalive = write_active_keepalive();
    if (!keepalive) {
      receivers::emit_diagnostic(
          runtime_, {"warn", "tx_link_keepalive_error",
                     fmt::format("TX LINK_KEEPALIVE idle recovery failed: {}", rf::rf_fault_text(keepalive.error()))});
    } else if (const std::optional<Written>& written = *keepalive; written.has_value()) {
      receivers::emit_diagnostic(
          runtime_, {"info", "tx_link_keepalive", fmt::format("TX LINK_KEEPALIVE idle recovery {}", written->hex)});
    }
    const Attempt resend = resend_start_work();
    if (!resend) {
      receivers::emit_diagnostic(
          runtime_, {"warn", "tx_start_work_retry_error",
                     fmt::format("TX START_WORK idle recovery failed: {}", rf::rf_fault_text(resend.error()))});
    } else if (const std::optional<Written>& written = *resend; written.has_value()) {
      receivers::emit_diagnostic(
          runtime_, {"info", "tx_start_work_retry", fmt::format("TX START_WORK idle recovery {}", written->hex)});
    }
  }

  Attempt write_active_keepalive() {
    const std::vector<std::uint8_t> frame = rf::encode_link_frame(kKeepaliveIdentity);
    ASSIGN_OR_RETURN(auto guard, rf::take_lock(runtime_.serial_connection));
    receivers::RfReceiverRegistry& registry = *guard;
    const std::optional<std::string>& active_port = registry.active_port;
    if (!active_port.has_value()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ConnectReceiverFirst));
    const auto found = registry.entries.find(*active_port);
    if (found == registry.entries.end()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::ActiveReceiverGone));
    receivers::RfReceiverEntry& entry = *found->second;
    if (entry.pairing.awaiting) return std::nullopt;
    ASSIGN_OR_RETURN(auto probe, entry.ack_tracker->lock_rf_probe());
    if (!probe.has_value()) return std::nullopt;
    RETURN_IF_ERROR(serial::write_serial_frame(entry.port.port, frame));
    return Written{rf::format_frame_hex(frame)};
  }

  Attempt resend_start_work() {
    ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime_.controller->work_transition));
    if (!runtime_.is_rf_connected() || !runtime_.work_runtime) return std::nullopt;
    rf::WorkRuntimeLink& runtime = *runtime_.work_runtime;
    ASSIGN_OR_RETURN(const std::shared_ptr<const work::RfWorkContext> started, runtime.started_work_context());
    if (started != nullptr) {
      ASSIGN_OR_RETURN(const auto receiver, runtime.resolve_work_receiver(*started));
      ASSIGN_OR_RETURN(auto probe, receiver->ack_tracker->lock_rf_probe());
      if (!probe.has_value()) return std::nullopt;
      ASSIGN_OR_RETURN(std::string hex, runtime.write_to_work_receiver(*started));
      return Written{std::move(hex)};
    }
    std::string active_port;
    std::string sensor_id;
    std::optional<rf::CommandAckTracker::RfProbeGuard> probe;
    {
      ASSIGN_OR_RETURN(auto guard, rf::take_lock(runtime_.serial_connection, kRfReceiverStateLockName));
      const receivers::RfReceiverRegistry& registry = *guard;
      const std::optional<std::string>& port = registry.active_port;
      const std::optional<std::string>& sensor = registry.current_sensor_id;
      if (!port.has_value() || !sensor.has_value()) return std::nullopt;
      const auto found = registry.entries.find(*port);
      if (found == registry.entries.end()) return std::nullopt;
      const std::shared_ptr<rf::CommandAckTracker> tracker = found->second->ack_tracker;
      ASSIGN_OR_RETURN(const bool work_active, tracker->is_work_active());
      if (!work_active) return std::nullopt;
      ASSIGN_OR_RETURN(probe, tracker->lock_rf_probe());
      if (!probe.has_value()) return std::nullopt;
      active_port = *port;
      sensor_id = *sensor;
    }
    ASSIGN_OR_RETURN(std::optional<std::string> hex, runtime.send_rf_start_command(active_port, sensor_id));
    if (!hex.has_value()) return std::nullopt;
    return Written{std::move(*hex)};
  }

  // A standby receiver's idle link gets the keepalive LINK too, unless a pairing awaits its answer or a probe holds
  // it; nothing is reported either way.
  void standby_keepalive() {
    const std::vector<std::uint8_t> frame = rf::encode_link_frame(kKeepaliveIdentity);
    auto registry = runtime_.serial_connection.lock();
    if (!registry) return;
    auto entry = receivers::find_session_entry(**registry, port(), session());
    if (entry == nullptr || entry->pairing.awaiting) return;
    auto probe = entry->ack_tracker->lock_rf_probe();
    if (!probe || !probe->has_value()) return;
    (void)serial::write_serial_frame(entry->port.port, frame);
  }

  DrainContext& context_;
  ReceiverRuntime& runtime_;
  RealtimeSampleBuffer buffer_;
  std::optional<serial::ReaderEvent> pending_;  // taken by the idle wait, handled by the next poll
  std::size_t held_events_ = 0;                 // events still to handle before the flush that came due
  std::uint64_t torque_samples_ = 0;            // since the last rate report, saturating
  std::uint64_t nonzero_torque_ = 0;
};

}  // namespace

bool answers_link(const serial::ReaderEvent& event) {
  if (frame_of<rf::TorqueSample>(event) != nullptr || frame_of<rf::ToolInfo>(event) != nullptr) return true;
  const auto* ack = frame_of<rf::Ack>(event);
  return ack != nullptr && ack->command == rf::kLinkCommand;
}

std::optional<std::string> summarize_link_answer(const serial::ReaderEvent& event) {
  if (const auto* sample = frame_of<rf::TorqueSample>(event)) {
    return fmt::format("TORQUE_SAMPLE battery={}", sample->battery);
  }
  if (const auto* info = frame_of<rf::ToolInfo>(event)) {
    return fmt::format("TOOL_INFO rql_id={} rf_channel={}", rf::format_rql_id(info->rql_id), info->rf_channel);
  }
  if (const auto* ack = frame_of<rf::Ack>(event); ack != nullptr && ack->command == rf::kLinkCommand) {
    return fmt::format("LINK ACK error=0x{:02X}", ack->error);
  }
  return std::nullopt;
}

std::string rx_rate_text(const serial::RxRate& rate, std::uint64_t torque_samples, std::uint64_t nonzero_torque) {
  const double seconds = static_cast<double>(rate.window_ms == 0 ? 1 : rate.window_ms) / 1000.0;
  const auto per_second = [seconds](std::uint64_t count) { return static_cast<double>(count) / seconds; };
  return fmt::format(
      "RX_RATE bytes/s={:.0f} frames_ok/s={:.1f} torque_samples/s={:.1f} nonzero_torque/s={:.1f} "
      "frames_err/s={:.1f}（視窗 {}ms，bytes={} frames_ok={} torque_samples={} nonzero_torque={} frames_err={}）",
      per_second(rate.bytes), per_second(rate.frames_ok), per_second(torque_samples), per_second(nonzero_torque),
      per_second(rate.frames_err), rate.window_ms, rate.bytes, rate.frames_ok, torque_samples, nonzero_torque,
      rate.frames_err);
}

base::DiagnosticEntry relabel_standby(base::DiagnosticEntry entry, const std::string& port_name) {
  entry.detail = fmt::format("STANDBY {} {} {}", port_name, entry.event_kind, entry.detail);
  entry.event_kind = "standby_receiver";
  return entry;
}

void rf_drain_loop(DrainContext& context) {
  DrainLoop(context).run();
}

}  // namespace kestrane::receivers
