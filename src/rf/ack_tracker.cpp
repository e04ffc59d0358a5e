/*
 * Lets a thread that sent a radio command block until another thread reports the answer. One
 * locked state holds the acknowledgement counts and last errors by command, a single slot for a
 * pending LINK, and the probe and cancel generations. Reporters change it and wake the waiters on
 * `changed_`, who test their own condition again under the lock. Callers read a count or
 * generation before sending and hand it to the wait, so an answer that arrives in between is not
 * missed. The RF probe has a lock of its own.
 */
#include "rf/ack_tracker.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"

namespace kestrane::rf {
namespace {

// Gives a bare std::unexpected, so the same call serves functions of different value types.
template <class... Values>
std::unexpected<RfFault> fail(RfErrorKind kind, Values&&... values) {
  return std::unexpected(RfFault(rf_failure(kind, std::forward<Values>(values)...)));
}

std::string hex_byte(std::uint8_t byte) {
  return fmt::format("{:02X}", byte);
}

std::unexpected<RfFault> link_ack_rejected(std::uint8_t error) {
  return fail(RfErrorKind::LinkAckRejected, hex_byte(error));
}

// A LINK Ack with error byte 0 or 1 accepts the LINK; 2 and above reject it.
constexpr std::uint8_t kFirstLinkRejectionError = 2;

constexpr std::string_view kTrackerLockName = "Command ACK tracker";

// A wait during which another holder poisoned the tracker lock: the wait gives the lock's poison text, the answer is
// the lock's kind, whose text is the same.
std::unexpected<RfFault> poisoned_during_wait(const std::string& /*poison_text*/) {
  return std::unexpected(RfFault(lock_poisoned(kTrackerLockName)));
}

}  // namespace

CommandAckTracker::CommandAckTracker()
    : state_(std::string(kTrackerLockName), base::LockClass::CommandAckTracker),
      rf_probe_("RF probe", base::LockClass::RfProbe) {}

// Read this before writing the command: wait_for_ack takes the number as its starting mark.
std::expected<std::uint64_t, RfFault> CommandAckTracker::ack_count(std::uint8_t command) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  return guard->ack_counts[command];
}

std::expected<void, RfFault> CommandAckTracker::record_ack(std::uint8_t command, std::uint8_t error) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  State& state = *guard;
  // Count and error change under one lock, so a waiter that sees a new count also reads the
  // matching error. The count tells a repeated answer with the same error from the old one.
  ++state.ack_counts[command];
  state.last_ack_errors[command] = error;
  if (command == kLinkCommand) {
    PendingSensorLink* wait = state.open_link_wait();
    // The first LINK Ack decides the pending wait; a later one still counts but does not replace
    // its error.
    if (wait != nullptr && !wait->ack_received) {
      wait->ack_received = true;
      wait->ack_error = error;
    }
  }
  // Wakes all waiters, since they share one condition variable while waiting for different things;
  // waking a single one could pick a thread this change does not concern.
  changed_.notify_all();
  return {};
}

std::expected<std::optional<std::uint8_t>, RfFault> CommandAckTracker::wait_for_ack(std::uint8_t command,
                                                                                    std::uint64_t previous_count,
                                                                                    Clock::duration timeout) {
  // Fixed before the lock is taken, so time spent getting the lock and early wake-ups use up the
  // timeout instead of extending it.
  const auto deadline = Clock::now() + timeout;
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  while (true) {
    const State& state = *guard;
    // Tested before the deadline, so an answer that came just in time still counts. If several
    // came, the latest error is given: from count 4, errors 1 and then 0 make count 6 and answer
    // 0.
    if (state.ack_counts[command] != previous_count) return state.last_ack_errors[command];
    if (Clock::now() >= deadline) return std::nullopt;
    RETURN_IF_ERROR(guard.wait_until(changed_, deadline), poisoned_during_wait);
  }
}

std::expected<void, RfFault> CommandAckTracker::cancel_ack_waits() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  // A number rather than a flag, so nothing needs resetting: a LINK wait armed at generation 3 is
  // cancelled once this reaches 4, while one armed afterwards stores 4 and goes on.
  ++guard->cancel_generation;
  changed_.notify_all();
  return {};
}

std::expected<void, RfFault> CommandAckTracker::arm_link_wait(const IdBytes& sensor_id, std::uint8_t channel,
                                                              Clock::duration timeout) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  State& state = *guard;
  // A wait that timed out or was cancelled still occupies the slot; clear_link_wait must run
  // before the next LINK can be armed.
  if (state.link_wait) return fail(RfErrorKind::LinkAlreadyPending);
  state.link_wait = PendingSensorLink{
      .deadline = Clock::now() + timeout,
      .armed_generation = state.cancel_generation,
      .expected_sensor_id = sensor_id,
      .expected_channel = channel,
  };
  return {};
}

std::expected<void, RfFault> CommandAckTracker::clear_link_wait() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  guard->link_wait.reset();
  // Wakes a thread in await_link_tool_info, which then finds the slot empty and answers
  // NoPendingLink.
  changed_.notify_all();
  return {};
}

// Without a pending LINK any tool info passes. With one, cancellation, deadline, identity and a
// rejecting Ack are tested in that order, and the first that applies names the failure.
std::expected<void, RfFault> CommandAckTracker::check_link_tool_info(const IdBytes& sensor_id, std::uint8_t channel) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  State& state = *guard;
  if (!state.link_wait) return {};
  PendingSensorLink& wait = *state.link_wait;
  if (wait.armed_generation != state.cancel_generation) return fail(RfErrorKind::LinkCancelled);
  if (Clock::now() >= wait.deadline) return fail(RfErrorKind::LinkToolInfoTimedOut);
  if (wait.identity_mismatch || !wait.expects(sensor_id, channel)) {
    // The mismatch stays until the slot is cleared: later tool info is refused even with the
    // expected identity, and the waiting thread is woken to fail as well.
    wait.identity_mismatch = true;
    changed_.notify_all();
    return fail(RfErrorKind::LinkIdentityMismatch);
  }
  if (wait.ack_received && wait.ack_error >= kFirstLinkRejectionError) {
    return link_ack_rejected(wait.ack_error);
  }
  return {};
}

// Tool info that does not fit the open wait is ignored and still answers success; refusing it is
// the part of check_link_tool_info.
std::expected<void, RfFault> CommandAckTracker::mark_link_tool_info(const IdBytes& sensor_id, std::uint8_t channel) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  PendingSensorLink* wait = guard->open_link_wait();
  if (wait != nullptr && wait->expects(sensor_id, channel) && !wait->identity_mismatch) {
    wait->tool_info_received = true;
    changed_.notify_all();
  }
  return {};
}

// True when an accepting Ack or matching tool info has arrived, whichever comes first; false at
// the deadline. The slot stays filled in either case.
std::expected<bool, RfFault> CommandAckTracker::await_link_tool_info() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  while (true) {
    const State& state = *guard;
    if (!state.link_wait) return fail(RfErrorKind::NoPendingLink);
    const PendingSensorLink& wait = *state.link_wait;
    if (wait.armed_generation != state.cancel_generation) return fail(RfErrorKind::LinkCancelled);
    if (wait.identity_mismatch) return fail(RfErrorKind::LinkIdentityMismatch);
    // The Ack is tested before the tool info, so a rejection wins when both are present. Errors 0
    // and 1 give true; 2 fails with "02".
    if (wait.ack_received) {
      if (wait.ack_error < kFirstLinkRejectionError) return true;
      return link_ack_rejected(wait.ack_error);
    }
    if (wait.tool_info_received) return true;
    // The deadline is the wait's own, fixed when it was armed; a cleared and re-armed slot brings a new one.
    const auto deadline = wait.deadline;
    if (Clock::now() >= deadline) return false;
    RETURN_IF_ERROR(guard.wait_until(changed_, deadline), poisoned_during_wait);
  }
}

std::expected<std::optional<CommandAckTracker::RfProbeGuard>, RfFault> CommandAckTracker::lock_rf_probe() {
  // Tries the lock once instead of waiting for it; only a poisoned lock becomes an error here.
  auto tried = rf_probe_.try_lock();
  if (!tried) return std::unexpected(lock_poisoned(rf_probe_.name()));
  return std::move(*tried);
}

// Read together with cancel_generation before the probe is sent; wait_probe_answer compares
// against both.
std::expected<std::uint64_t, RfFault> CommandAckTracker::probe_generation() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  return guard->probe_generation;
}

// Both marks below run for every received sample: the change is made under the lock without a guard (it cannot
// fail half-way), and the waiters, who test what they wait for under the lock, are woken after it is released.
std::expected<void, RfFault> CommandAckTracker::bump_probe_generation() {
  const auto bumped = state_.with([](State& state) noexcept { ++state.probe_generation; });
  if (!bumped) return std::unexpected(lock_poisoned(bumped.error().name));
  changed_.notify_all();
  return {};
}

std::expected<std::uint64_t, RfFault> CommandAckTracker::cancel_generation() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  return guard->cancel_generation;
}

std::expected<bool, RfFault> CommandAckTracker::wait_probe_answer(std::uint64_t probe_generation_before,
                                                                  std::uint64_t cancel_generation_before) {
  const auto deadline = Clock::now() + kProbeAnswerTimeout;
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  while (true) {
    const State& state = *guard;
    // Cancellation is tested first: if both generations moved since the caller read them, the
    // answer is ProbeCancelled, not true.
    if (state.cancel_generation != cancel_generation_before) return fail(RfErrorKind::ProbeCancelled);
    if (state.probe_generation != probe_generation_before) return true;
    if (Clock::now() >= deadline) return false;
    RETURN_IF_ERROR(guard.wait_until(changed_, deadline), poisoned_during_wait);
  }
}

std::expected<bool, RfFault> CommandAckTracker::is_work_active() {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  return guard->work_active;
}

std::expected<void, RfFault> CommandAckTracker::set_work_active(bool active) {
  ASSIGN_OR_RETURN(auto guard, take_lock(state_));
  guard->work_active = active;
  return {};
}

std::expected<void, RfFault> CommandAckTracker::note_streaming_sample() {
  // One step under the lock sets both, so a streamed sample marks work as active and also answers
  // a waiting probe.
  const auto noted = state_.with([](State& state) noexcept {
    state.work_active = true;
    ++state.probe_generation;
  });
  if (!noted) return std::unexpected(lock_poisoned(noted.error().name));
  changed_.notify_all();
  return {};
}

std::expected<std::string, RfFault> send_start_work_with_ack(CommandAckTracker& tracker,
                                                             std::span<const std::uint8_t> frame,
                                                             const StartWorkWriter& write) {
  for (int attempt = 1; attempt <= kStartWorkAttempts; ++attempt) {
    // Read anew before each write, so an Ack that arrives before the wait begins still counts, and
    // one already counted does not.
    ASSIGN_OR_RETURN(const std::uint64_t count, tracker.ack_count(kStartWorkCommand));
    // A failed write ends the whole call; it is not tried again.
    ASSIGN_OR_RETURN(auto written, write(frame));
    ASSIGN_OR_RETURN(const std::optional<std::uint8_t> error,
                     tracker.wait_for_ack(kStartWorkCommand, count, kStartWorkAckTimeout));
    // Only silence leads to another attempt. Any error other than 0 is final, unlike LINK, where 1
    // also accepts.
    if (!error.has_value()) continue;
    if (error.value() == 0) return written;
    return fail(RfErrorKind::StartWorkRejected, hex_byte(kStartWorkCommand), hex_byte(error.value()));
  }
  // Reached only after each attempt has run out its timeout without an Ack.
  return fail(RfErrorKind::StartWorkUnanswered, hex_byte(kStartWorkCommand), fmt::format("{}", kStartWorkAttempts));
}

}  // namespace kestrane::rf
