#pragma once

// The meeting point of one receiver's drain thread, which records what the receiver answered, and the threads that
// write host frames and wait, with a deadline, for the matching answer. One tracker per registered receiver, shared
// (std::shared_ptr) by its registry entry and its drain thread.
//
// Locks: "Command ACK tracker" (LockClass::CommandAckTracker) over all tracker state, with one condition variable
// that every change a waiter may wait for broadcasts on; and "RF probe" (LockClass::RfProbe), which guards no data:
// holding it means an exchange with this receiver is under way that a LINK probe must not interleave with. It is
// only ever tried, never waited for, and never taken while the tracker lock is held.
//
// Every operation that takes the tracker lock fails with the family's `LockPoisoned` carrying "Command ACK tracker"
// (its text "Command ACK tracker lock was poisoned") when the lock is poisoned, and changes nothing then; its other
// refusals are the family's kinds too. A missing answer is a timeout, never an error: `wait_for_ack` gives no error
// byte, `await_link_tool_info` and `wait_probe_answer` give false. Waits use the monotonic clock; a deadline is
// fixed once when the wait starts and the condition is re-tested after every wake-up. Only frame-writing threads
// wait; the drain thread never does, so an answer is always recorded promptly.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/named_lock.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"

namespace kestrane::rf {

// How long the LINK flow waits for its answers (the STOP Ack and the LINK answer), and a LINK probe for any sign of
// a live link.
inline constexpr std::chrono::milliseconds kLinkWaitTimeout{1200};
inline constexpr std::chrono::milliseconds kProbeAnswerTimeout{1200};
// START_WORK is written at most this many times, each waiting this long for its Ack.
inline constexpr int kStartWorkAttempts = 3;
inline constexpr std::chrono::milliseconds kStartWorkAckTimeout{150};

class CommandAckTracker {
 public:
  using Clock = std::chrono::steady_clock;
  // A held "RF probe" lock.
  using RfProbeGuard = base::NamedLock<>::Guard;

  CommandAckTracker();
  CommandAckTracker(const CommandAckTracker&) = delete;
  CommandAckTracker& operator=(const CommandAckTracker&) = delete;

  // The number of Acks recorded for `command` since the tracker was made. Take it before writing a frame and hand
  // it to `wait_for_ack`, so that an Ack arriving before the wait begins is not missed.
  std::expected<std::uint64_t, RfFault> ack_count(std::uint8_t command);

  // Drain thread, for every Ack frame: counts it, keeps its error byte as the command's latest, and for a LINK Ack
  // (0x07) marks the pending Sensor LINK as acknowledged when the wait is in time, not cancelled and not yet
  // acknowledged (a later LINK Ack does not overwrite the first). Wakes all waiters.
  std::expected<void, RfFault> record_ack(std::uint8_t command, std::uint8_t error);

  // Waits until the count of `command` differs from `previous_count` (its error byte then) or `timeout` passes
  // (nothing then). Cancellation does not end it.
  std::expected<std::optional<std::uint8_t>, RfFault> wait_for_ack(std::uint8_t command, std::uint64_t previous_count,
                                                                   Clock::duration timeout);

  // Shutdown and RF session reset: the cancel generation plus one, which ends every pending LINK wait and probe
  // wait; wakes all waiters.
  std::expected<void, RfFault> cancel_ack_waits();

  // Installs the one pending Sensor LINK: the sensor's ID bytes and channel, a deadline of now plus `timeout`, and
  // the current cancel generation. Fails with `LinkAlreadyPending` while a wait (even an expired or cancelled one)
  // is in the slot, until `clear_link_wait`.
  std::expected<void, RfFault> arm_link_wait(const IdBytes& sensor_id, std::uint8_t channel, Clock::duration timeout);
  // Empties the Sensor LINK slot; wakes all waiters.
  std::expected<void, RfFault> clear_link_wait();

  // Judges a received ToolInfo against the pending Sensor LINK: success when none is pending; otherwise, in order,
  // `LinkCancelled`, `LinkToolInfoTimedOut`, `LinkIdentityMismatch` (another identity, or any identity once a
  // mismatch was seen; marks the wait and wakes its waiter), `LinkAckRejected` carrying the error byte (a LINK Ack
  // with error 2 or more was recorded), else success.
  std::expected<void, RfFault> check_link_tool_info(const IdBytes& sensor_id, std::uint8_t channel);

  // A ToolInfo of the expected identity was stored: marks the pending Sensor LINK as answered when it is in time,
  // not cancelled and without a mismatch, and wakes its waiter; otherwise changes nothing.
  std::expected<void, RfFault> mark_link_tool_info(const IdBytes& sensor_id, std::uint8_t channel);

  // Waits for the pending Sensor LINK to be answered: true for an accepted LINK Ack (error 0 or 1) or a matching
  // ToolInfo, false when its deadline passes; `NoPendingLink`, `LinkCancelled`, `LinkIdentityMismatch` or
  // `LinkAckRejected` carrying the error byte otherwise.
  std::expected<bool, RfFault> await_link_tool_info();

  // Takes "RF probe" without waiting: the held guard, an empty optional when another exchange holds it, or
  // `LockPoisoned` carrying "RF probe".
  std::expected<std::optional<RfProbeGuard>, RfFault> lock_rf_probe();

  std::expected<std::uint64_t, RfFault> probe_generation();
  // Drain thread: a received frame proved a live link. Wakes all waiters.
  std::expected<void, RfFault> bump_probe_generation();
  std::expected<std::uint64_t, RfFault> cancel_generation();

  // Waits up to 1.2 s for the probe generation to move past `probe_generation_before` (true) given both
  // generations read before the probe frame was written; false when the time passes; `ProbeCancelled` when the
  // cancel generation moved past `cancel_generation_before`.
  std::expected<bool, RfFault> wait_probe_answer(std::uint64_t probe_generation_before,
                                                 std::uint64_t cancel_generation_before);

  // Whether the receiver has been put into work (or seen streaming samples without one) and not stopped since.
  std::expected<bool, RfFault> is_work_active();
  std::expected<void, RfFault> set_work_active(bool active);
  // Drain thread: a TorqueSample streamed while no RF work context is installed. `set_work_active(true)` and then
  // `bump_probe_generation()` in one hold of the lock, as every such sample does both.
  std::expected<void, RfFault> note_streaming_sample();

 private:
  // The one pending Sensor LINK.
  struct PendingSensorLink {
    Clock::time_point deadline;
    std::uint64_t armed_generation = 0;  // the wait counts as cancelled once the cancel generation differs
    IdBytes expected_sensor_id{};
    std::uint8_t expected_channel = 0;
    bool ack_received = false;   // a LINK Ack was recorded in time
    std::uint8_t ack_error = 0;  // meaningful only with `ack_received`
    bool tool_info_received = false;
    bool identity_mismatch = false;

    bool expects(const IdBytes& sensor_id, std::uint8_t channel) const {
      return sensor_id == expected_sensor_id && channel == expected_channel;
    }
  };

  struct State {
    std::array<std::uint64_t, 256> ack_counts{};
    std::array<std::uint8_t, 256> last_ack_errors{};
    std::optional<PendingSensorLink> link_wait;
    std::uint64_t probe_generation = 0;
    std::uint64_t cancel_generation = 0;
    bool work_active = false;

    // The pending Sensor LINK while it can still take an answer: armed, before its deadline and not cancelled.
    PendingSensorLink* open_link_wait() {
      if (!link_wait || Clock::now() >= link_wait->deadline || link_wait->armed_generation != cancel_generation) {
        return nullptr;
      }
      return &*link_wait;
    }
  };

  base::NamedLock<State> state_;
  std::condition_variable changed_;
  base::NamedLock<> rf_probe_;
};

// The writer of a START_WORK frame to the receiver the work is bound to: the frame's hexadecimal text, or the write
// error.
using StartWorkWriter = std::function<std::expected<std::string, RfFault>(std::span<const std::uint8_t>)>;

// Writes START_WORK (command 0x04) and waits 150 ms for its Ack, at most 3 times in a row without a pause. Gives
// the last write's result on an Ack with error 0; fails with `StartWorkRejected` carrying the command and the error
// byte on an Ack with any other error byte, with `StartWorkUnanswered` carrying the command and the 3 writes after
// the third unanswered write, and with the write error or the tracker's poisoned lock unchanged, each without a
// further write.
std::expected<std::string, RfFault> send_start_work_with_ack(CommandAckTracker& tracker,
                                                             std::span<const std::uint8_t> frame,
                                                             const StartWorkWriter& write);

}  // namespace kestrane::rf
