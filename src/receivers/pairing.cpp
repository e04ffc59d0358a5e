/*
 * Pairs a tool with the active receiver across two threads. The requesting thread writes the PAIR
 * frame, arms the request stored in the receiver's entry and blocks on a one-slot channel. The
 * drain thread runs PairingCompletion for a ToolInfo: it checks the frame against that request,
 * answers on the radio, stores the sensor and passes the result to the waiter. Both sides touch
 * the request only under the serial connection lock and measure its deadline with the runtime's
 * clock. The completion takes its locks in the order work transition, serial connection, database.
 */
#include "receivers/pairing.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/bounded_channel.h"
#include "base/expected_macros.h"
#include "core/utc_time.h"
#include "receivers/connection_status.h"
#include "receivers/current_sensor.h"
#include "receivers/drain_loop.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_registry.h"
#include "receivers/receiver_runtime.h"
#include "receivers/sample_processing.h"
#include "receivers/tool_faults.h"
#include "rf/rf_errors.h"
#include "rf/work_link.h"
#include "sensors/sensor_registry.h"
#include "serial/serial_transport.h"

namespace kestrane::receivers {

namespace {

using Clock = std::chrono::steady_clock;
using Reply = std::expected<void, rf::RfFault>;
using enum rf::RfErrorKind;

// Counted from just before the PAIR write; the last check against it comes right before the sensor
// row is committed.
constexpr auto kPairingWindow = std::chrono::seconds(1);

// Null stands for two cases, no active port and an active port without an entry. The caller must
// hold the registry lock.
std::shared_ptr<receivers::RfReceiverEntry> active_entry(const receivers::RfReceiverRegistry& registry) {
  if (!registry.active_port.has_value()) return nullptr;
  const auto found = registry.entries.find(*registry.active_port);
  return found == registry.entries.end() ? nullptr : found->second;
}

// The waiting end of a pairing command and the request's waiter: one reply, or the waiter dropped unanswered.
std::pair<receivers::PairingReply, base::ChannelReceiver<Reply>> make_reply_channel() {
  // One slot is enough, because accept and reject take the waiter out of the request before they
  // call it.
  auto [sender, receiver] = base::make_bounded_channel<Reply>(1);
  // The sender lives as long as a copy of the reply does. When the last copy goes without a call,
  // the channel closes and the requester reports PairingCancelled.
  auto shared = std::make_shared<base::ChannelSender<Reply>>(std::move(sender));
  // The result of try_send is dropped because the requester may have stopped waiting by then.
  receivers::PairingReply reply = [shared](Reply value) { (void)shared->try_send(value); };
  return {std::move(reply), std::move(receiver)};
}

// What an accepted ToolInfo leaves for the events after the locks are released.
struct Accepted {
  std::optional<std::string> ack_hex;
  std::optional<std::string> link_hex;
};

// Handles a single ToolInfo on the drain thread. It stores references to its three arguments, so
// it must not outlive the call that supplied them; complete_pairing builds it as a temporary and
// runs it once.
class PairingCompletion {
 public:
  PairingCompletion(ReceiverRuntime& runtime, DrainContext& context, const rf::ToolInfo& info)
      : runtime_(runtime), context_(context), info_(info) {}

  void run() {
    // Has to come before accept, which clears the expected channel on success and would leave
    // nothing to compare.
    prepare_channel_note();
    auto accepted = accept();
    if (!accepted) {
      reject(accepted.error());
      return;
    }
    if (note_) receivers::emit_diagnostic(runtime_, *note_);
    reset_faults();
    if (runtime_.event_sink) (void)runtime_.event_sink->emit(kSensorsUpdatedEvent, nullptr);
    const std::optional<std::string>& ack_hex = accepted->ack_hex;
    const std::optional<std::string>& link_hex = accepted->link_hex;
    // Both texts are set together, when the ToolInfo answered an armed PAIR. An unasked one is
    // bound without a radio reply.
    if (ack_hex.has_value() && link_hex.has_value()) {
      receivers::emit_diagnostic(runtime_, {"info", "tx_ack", fmt::format("TX ACK {}", *ack_hex)});
      receivers::emit_diagnostic(runtime_,
                                 {"info", "tx_link_keepalive", fmt::format("TX LINK_KEEPALIVE {}", *link_hex)});
    }
  }

 private:
  bool expired_now(receivers::PendingPairingRequest& request) {
    return receivers::expire_pairing_request(request, runtime_.monotonic_now());
  }

  // A failed lock, a missing entry or an empty expected channel leaves the note unset, since it
  // serves diagnostics and does not decide the outcome. With 7 expected and 9 reported, the note
  // is a warning reading "PAIRING_CHANNEL_MISMATCH expected=7 tool_info=9".
  void prepare_channel_note() {
    auto registry = runtime_.serial_connection.lock();
    if (!registry) return;
    const auto entry = active_entry(**registry);
    if (entry == nullptr) return;
    const std::optional<std::uint8_t>& channel = entry->pairing.expected_channel;
    if (!channel.has_value()) return;
    const std::uint8_t expected = *channel;
    if (expected == info_.rf_channel) {
      note_ = base::DiagnosticEntry{
          "info", "pairing_channel_match",
          fmt::format("PAIRING_CHANNEL_MATCH expected={} tool_info={}", expected, info_.rf_channel)};
    } else {
      note_ = base::DiagnosticEntry{
          "warn", "pairing_channel_mismatch",
          fmt::format("PAIRING_CHANNEL_MISMATCH expected={} tool_info={}", expected, info_.rf_channel)};
    }
  }

  static std::unexpected<rf::RfFault> refuse(rf::RfErrorKind kind) {
    return std::unexpected(rf::RfFault(rf::rf_failure(kind)));
  }

  // Holds the work transition, registry and database locks until it returns. A refusal before the
  // commit leaves the current sensor as it was; a failure after it comes from the battery wait and
  // does not undo the binding.
  std::expected<Accepted, rf::RfFault> accept() {
    ASSIGN_OR_RETURN(auto transition, rf::take_lock(runtime_.controller->work_transition));
    if (!runtime_.is_rf_connected()) return refuse(ToolInfoWhileDisconnected);
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime_.serial_connection));
    if (registry->active_port != context_.port_name) {
      return refuse(ToolInfoInactiveReceiver);
    }
    // Remembered before the binding changes, because the battery wait further down depends on
    // whether a sensor was bound before.
    had_current_ = registry->current_sensor_id.has_value();
    const auto entry = receivers::find_session_entry(*registry, context_.port_name, context_.session_id);
    if (entry == nullptr) return refuse(ToolInfoExpiredSession);
    receivers::PendingPairingRequest& request = entry->pairing;
    (void)expired_now(request);
    // A successful pairing clears the deadline, so one that is still set without awaiting belongs
    // to a request that ended otherwise. The ToolInfo is then refused as late instead of passing
    // for an unasked one.
    if (!request.awaiting && request.deadline.has_value()) {
      return refuse(LateToolInfo);
    }
    const bool answers_pair = request.awaiting;
    // An empty expected channel is unequal to any number, so it is refused too and appears as
    // "None". With 7 expected and 9 reported, the failure carries "Some(7)" and "9".
    if (answers_pair && request.expected_channel != info_.rf_channel) {
      const std::string expected = request.expected_channel.has_value()
                                       ? fmt::format("Some({})", *request.expected_channel)
                                       : std::string("None");
      return std::unexpected(
          rf::RfFault(rf::rf_failure(PairingChannelMismatch, expected, fmt::format("{}", info_.rf_channel))));
    }
    rf::CommandAckTracker& tracker = *entry->ack_tracker;
    // Without a bound sensor and without a PAIR to answer, this ToolInfo would introduce a first
    // sensor in the middle of active work.
    if (!had_current_ && !answers_pair) {
      ASSIGN_OR_RETURN(const bool sampling, tracker.is_work_active());
      if (sampling) return refuse(SamplingBeforeBinding);
    }
    RETURN_IF_ERROR(tracker.check_link_tool_info(info_.rql_id, info_.rf_channel));

    ASSIGN_OR_RETURN(auto database, rf::take_lock(runtime_.database));
    // Declared after the database guard, so an early return destroys the transaction first, while
    // the database is still locked.
    auto transaction = database->begin();
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The deadline is tested again after each step that can take time: the wait for the locks,
    // both frame writes and the upsert. The kind of refusal tells how far the completion came,
    // from nothing sent, over ACK sent and LINK sent, to a row written but not committed.
    if (expired_now(request)) {
      return refuse(CompletionNotSent);
    }
    Accepted accepted;
    if (answers_pair) {
      const std::vector<std::uint8_t> ack = rf::encode_ack_frame();
      // LINK repeats the host ID that the PAIR frame carried; the keepalive identity stands in
      // when the request holds none.
      const std::vector<std::uint8_t> link = rf::encode_link_frame(request.host_id.value_or(kKeepaliveIdentity));
      RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, ack));
      if (expired_now(request)) {
        return refuse(CompletionAckTimedOut);
      }
      RETURN_IF_ERROR(serial::write_serial_frame(entry->port.port, link));
      if (expired_now(request)) {
        return refuse(CompletionNotPersisted);
      }
      accepted.ack_hex = rf::format_frame_hex(ack);
      accepted.link_hex = rf::format_frame_hex(link);
    }
    ASSIGN_OR_RETURN(std::string sensor_id,
                     sensors::upsert_paired_sensor(*database, {.rql_id = info_.rql_id,
                                                               .channel = info_.rf_channel,
                                                               .model = info_.model,
                                                               .ability = static_cast<double>(info_.ability),
                                                               .tool_type = info_.type}));
    if (expired_now(request)) {
      return refuse(PersistenceRolledBack);
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));

    // From the commit on the sensor counts as bound. The request and the current sensor change
    // under the registry lock that is still held, so another thread sees either the old state or
    // the new one.
    request.expected_channel.reset();
    request.awaiting = false;
    request.host_id.reset();
    request.deadline.reset();
    std::optional<receivers::PairingReply> waiter = std::exchange(request.waiter, std::nullopt);
    registry->current_sensor_id = sensor_id;
    (void)update_plc_state_from_tool_info(runtime_, info_);  // the controller's errors are not the binding's
    (void)tracker.mark_link_tool_info(info_.rql_id, info_.rf_channel);
    Reply outcome;
    // A default Reply means success. The wait is restarted for a first binding or an answered
    // PAIR; an unasked ToolInfo while a sensor is already bound leaves it running.
    if (!had_current_ || answers_pair) outcome = restart_battery_ok_wait(runtime_);
    if (waiter && *waiter) (*waiter)(outcome);
    if (!outcome) return std::unexpected(outcome.error());  // reported as a rejection; the sensor stays bound
    return accepted;
  }

  // A rejected ToolInfo: a pairing command waiting for this very channel gets the reason at once (one on another
  // channel keeps waiting for its own answer), and the pages are told why.
  void reject(const rf::RfFault& reason) {
    // The locks of accept are gone by now, so the active port and the session are looked up again.
    if (auto registry = runtime_.serial_connection.lock(); registry && (*registry)->active_port == context_.port_name) {
      const auto entry = receivers::find_session_entry(**registry, context_.port_name, context_.session_id);
      // When accept failed after its commit, it has already answered the waiter and cleared the
      // expected channel, so this condition is false and the command does not get a second reply.
      if (entry != nullptr && entry->pairing.expected_channel == info_.rf_channel && entry->pairing.waiter) {
        receivers::PendingPairingRequest& request = entry->pairing;
        // The deadline is not reset here. As long as it stays set with awaiting false, accept
        // refuses further ToolInfo frames as late.
        request.awaiting = false;
        request.host_id.reset();
        request.expected_channel.reset();
        const std::optional<receivers::PairingReply> waiter = std::exchange(request.waiter, std::nullopt);
        if (waiter.has_value() && *waiter) (*waiter)(std::unexpected(reason));
      }
    }
    if (note_ && note_->event_kind == "pairing_channel_mismatch") receivers::emit_diagnostic(runtime_, *note_);
    receivers::emit_diagnostic(runtime_, {"warn", "tool_info_rejected", rf::rf_fault_text(reason)});
  }

  // The new binding starts without the former tool's faults.
  void reset_faults() {
    // The fault state's lock covers just the calculation; the controller's flags, the event and
    // the job follow after its release.
    std::optional<ToolFaultUpdate> update;
    {
      auto state = runtime_.tool_fault_state.lock();
      if (!state) return;
      auto applied = apply_tool_error_frame(**state, 0);
      if (applied) update = std::move(*applied);
    }
    if (!update) return;
    if (auto plc = runtime_.controller->plc_state.lock()) plc::set_tool_error_flags(**plc, 0);
    // Nothing was open for the former tool, so there is neither an event to send nor a job to
    // store.
    if (update->cleared.empty()) return;
    auto job = make_tool_fault_job(runtime_, *update, core::utc_time_text(std::chrono::system_clock::now()));
    emit_tool_fault_update(runtime_, *update);
    // A job that could not be made is handed on as an empty optional. A failure here ends in a
    // warning, because the pairing itself is already complete.
    if (auto queued = enqueue_tool_fault_persistence(context_.fault_jobs, job ? std::move(*job) : std::nullopt);
        !queued) {
      receivers::emit_diagnostic(
          runtime_, {"warn", std::string(kToolFaultPersistenceErrorKind), rf::rf_fault_text(queued.error())});
    }
  }

  ReceiverRuntime& runtime_;
  DrainContext& context_;
  const rf::ToolInfo& info_;
  // Emitted in either form after an acceptance, but after a rejection only when it reports a
  // mismatch.
  std::optional<base::DiagnosticEntry> note_;
  // Meaningful once accept has read the registry; until then it is just the default.
  bool had_current_ = false;
};

}  // namespace

std::expected<std::string, rf::RfFault> send_pairing_command(ReceiverRuntime& runtime, std::string_view host_id_text,
                                                             std::uint8_t rf_channel) {
  ASSIGN_OR_RETURN(const rf::IdBytes host_id, rf::parse_host_id(host_id_text));
  auto frame = rf::encode_pair_frame(host_id, rf_channel);
  if (!frame) return std::unexpected(rf::protocol_failure(frame.error()));
  std::string hex = rf::format_frame_hex(*frame);

  auto [reply, answer] = make_reply_channel();
  Clock::time_point deadline;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection));
    if (!registry->active_port.has_value()) {
      return std::unexpected(rf::rf_failure(ConnectReceiverBeforePairing));
    }
    const auto entry = active_entry(*registry);
    if (entry == nullptr) return std::unexpected(rf::rf_failure(ActiveReceiverGone));
    // The guard is kept to the end of the block, so a LINK probe cannot begin between this check
    // and the armed request.
    ASSIGN_OR_RETURN(auto probe, entry->ack_tracker->lock_rf_probe());
    if (!probe.has_value()) return std::unexpected(rf::rf_failure(LinkProbePending));
    receivers::PendingPairingRequest& request = entry->pairing;
    // One clock reading serves both the expiry of an older request and the new deadline. The
    // expiry comes first, so that a request whose window has passed does not cause PairingPending.
    const Clock::time_point now = runtime.monotonic_now();
    (void)receivers::expire_pairing_request(request, now);
    if (request.awaiting) return std::unexpected(rf::rf_failure(PairingPending));
    deadline = now + kPairingWindow;
    request.deadline = deadline;
    request.waiter = std::move(reply);
    if (auto written = serial::write_serial_frame(entry->port.port, *frame); !written) {
      request.waiter.reset();
      return std::unexpected(std::move(written.error()));
    }
    // The fields that arm the request are filled after the write, yet a fast answer cannot find
    // them half set: the drain thread needs the registry lock held here before it can look at the
    // request.
    request.awaiting = true;
    clear_current_sensor_record(runtime);
    request.host_id = host_id;
    request.expected_channel = rf_channel;
    // The write uses up part of the same second. If it took 1.1 s, the request ends here with its
    // own failure kind instead of going into a wait of zero length.
    if (receivers::expire_pairing_request(request, runtime.monotonic_now())) {
      return std::unexpected(rf::rf_failure(PairWriteTimedOut));
    }
  }
  // Waits for the rest of the window: with 300 ms used up, 700 ms remain. The lower bound of zero
  // covers a deadline that passed since the check above.
  const Clock::duration left = std::max(deadline - runtime.monotonic_now(), Clock::duration::zero());
  std::optional<Reply> outcome;
  switch (answer.receive_for(outcome, left)) {
    case base::TryReceive::Item:
      if (!outcome.has_value()) break;  // an item always carries its value
      if (!*outcome) return std::unexpected(std::move(outcome->error()));
      return hex;
    case base::TryReceive::Empty:
      // The request is left in the entry; its deadline lets the next ToolInfo or PAIR command
      // expire it.
      return std::unexpected(rf::rf_failure(PairingTimedOut));
    case base::TryReceive::Closed:
      break;
  }
  return std::unexpected(rf::rf_failure(PairingCancelled));
}

std::expected<PairingPreview, rf::RfFailure> build_pairing_preview(const rf::IdBytes& host_id, std::uint8_t channel) {
  auto frame = rf::encode_pair_frame(host_id, channel);
  if (!frame) return std::unexpected(rf::protocol_failure(frame.error()));
  return PairingPreview{channel, rf::format_frame_hex(*frame)};
}

std::expected<void, rf::RfFault> clear_rf_pairing_state(ReceiverRuntime& runtime) {
  RETURN_IF_ERROR(receivers::logical_disconnect_rf_session(runtime));
  // Without a work runtime there is no sample to empty, so the disconnect alone counts as success.
  if (!runtime.work_runtime) return {};
  return runtime.work_runtime->clear_latest_sample();
}

void complete_pairing(ReceiverRuntime& runtime, DrainContext& context, const rf::ToolInfo& info) {
  PairingCompletion(runtime, context, info).run();
}

}  // namespace kestrane::receivers
