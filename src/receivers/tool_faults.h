#pragma once

// Tool faults and the battery rule: the tool's status byte and the battery level of its samples become one set of
// active faults (`ToolFaultState`, under "Tool fault state" in the receivers' runtime), every change of which is an
// update for the pages ("kestrane://tool-fault"), a possible automatic stop of running work, and a job for the
// session's persistence worker, which keeps the history in `sensor_fault_events`.
//
// Locks: "Tool fault state" is held only while one frame or sample is applied and is never held while another lock
// is taken; the fault step then takes "PLC state", "Serial connection" (for the current sensor) and the work
// runtime's locks one after the other. The persistence worker holds only "SQLite connection", for one attempt at a
// time, and never while it pauses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bounded_channel.h"
#include "base/page_events.h"
#include "receivers/drain_loop.h"
#include "receivers/tool_fault_state.h"
#include "rf/rf_errors.h"

namespace kestrane::receivers {

class ReceiverRuntime;

inline constexpr std::string_view kToolFaultEvent = base::page_event_name(base::PageEvent::ToolFault);
inline constexpr std::string_view kToolFaultPersistenceErrorKind = "tool_fault_persistence_error";
inline constexpr std::string_view kToolFaultSafetyStopErrorKind = "tool_fault_safety_stop_error";

// The number of fault codes (0 to 6).
inline constexpr std::uint8_t kToolFaultCodeCount = 7;
// The low battery: raised by the tool's bit 0 or by a battery level of 10 % or less.
inline constexpr std::uint8_t kLowBatteryCode = 0;
// How long the battery must stay within 20 to 100 % before a held low battery clears.
inline constexpr std::chrono::seconds kBatteryRecoveryTime{5};

// The description of fault code 0 to 6; none for any other code.
std::optional<ToolFault> tool_fault_descriptor(std::uint8_t code);

// The outcome of one comparison of the state's faults with the previous active set.
struct ToolFaultDiff {
  std::vector<std::uint8_t> activated;  // in the order of `active`
  std::vector<std::uint8_t> cleared;    // in the order of the previous active set
  std::vector<std::uint8_t> active;     // the reported codes, with code 0 in front while the battery rule holds it
  bool requires_stop = false;           // one of the codes 1 to 5 is active
  bool should_stop_now = false;         // `requires_stop`, and it was not before

  bool operator==(const ToolFaultDiff&) const = default;
};

// Compares the state's reported codes (and the held low battery) with its active set and stores the new active set
// and `requires_stop` in the runtime.
ToolFaultDiff diff_tool_faults(ToolFaultState& state);

// The update of a comparison: each code list through `tool_fault_descriptor`.
ToolFaultUpdate build_tool_fault_update(const ToolFaultDiff& diff);

// Applies a tool's status byte to the state, whose lock the caller holds: the codes replace the reported ones, bit
// 0 holds the low battery (and restarts its recovery wait), then the state is compared. A byte with bit 7 set is
// refused as the decoder's refusal (`rf::protocol_failure`, whose text is "UnknownToolErrorBits { bits: 128 }") and
// leaves the state as it was. A byte without bit 0 never clears a held low battery.
std::expected<ToolFaultUpdate, rf::RfFault> apply_tool_error_frame(ToolFaultState& state, std::uint8_t status);

// Applies a sample's battery level (percent, 0 to 255) at the monotonic instant `now` to the state, whose lock the
// caller holds: 10 % or less holds the low battery; 11 to 19 % or above 100 % restarts the recovery wait; 20 to
// 100 % starts the wait (while the tool does not report bit 0 itself) and clears the held low battery once at least
// 5 whole seconds have passed since the wait started. Then the state is compared: none when nothing was activated
// or cleared.
std::optional<ToolFaultUpdate> apply_battery_level(ToolFaultState& state, std::uint8_t percent,
                                                   std::chrono::steady_clock::time_point now);

// As above, under "Tool fault state" with `runtime.monotonic_now()`; `LockPoisoned` carrying "Tool fault state"
// when poisoned. For the sample pass of the active receiver, which emits the update it gives (no job, no stop).
std::expected<std::optional<ToolFaultUpdate>, rf::RfFault> apply_battery_level(ReceiverRuntime& runtime,
                                                                               std::uint8_t percent);

// Clears the battery recovery wait under "Tool fault state"; `LockPoisoned` carrying that name when poisoned.
std::expected<void, rf::RfFault> restart_battery_ok_wait(ReceiverRuntime& runtime);

// The JSON of a fault: {"code","message","severity","stops_work","persist_history"} in this order.
nlohmann::ordered_json tool_fault_json(const ToolFault& fault);
// The JSON of an update: {"activated","cleared","active","requires_stop","should_stop_now"} in this order.
nlohmann::ordered_json tool_fault_update_json(const ToolFaultUpdate& update);

// Emits `update` on "kestrane://tool-fault" through the application's event sink (nowhere when there is none).
void emit_tool_fault_update(ReceiverRuntime& runtime, const ToolFaultUpdate& update);

// The persistence job of `update` for the current sensor of the active receiver, read under "Serial connection";
// none when there is no current sensor; `LockPoisoned` carrying "RF receiver state" when that lock is poisoned.
std::expected<std::optional<ToolFaultJob>, rf::RfFault> make_tool_fault_job(ReceiverRuntime& runtime,
                                                                            ToolFaultUpdate update,
                                                                            std::string occurred_at_utc);

// Queues `job` for the session's persistence worker; nothing to do without a job. While the queue holds 64 jobs the
// caller (the drain thread) waits for room, so a tool that reports faster than the database keeps up slows the
// drain loop instead of losing history. Fails with `FaultWorkerDisconnected` when the worker is gone, and with
// `FaultWorkerGoneWhileWaiting` when it goes while the caller waits.
std::expected<void, rf::RfFault> enqueue_tool_fault_persistence(base::ChannelSender<ToolFaultJob>& jobs,
                                                                std::optional<ToolFaultJob> job);

// The pauses of the persistence worker: after each failed attempt of a round of three but the last, and between
// rounds (doubling from the first, at most the longest).
struct ToolFaultRetryPauses {
  std::chrono::milliseconds attempt{25};
  std::chrono::milliseconds first_round{25};
  std::chrono::milliseconds longest_round{1000};
};

// The persistence worker of one receiver session: stores each job's faults in `sensor_fault_events` until the
// queue is closed and empty. A fault that keeps history (every code but "low_battery") opens a row when it
// activates and no row of that sensor and code is open, and closes the open row when it clears; the sensor's
// serial, model and channel are copied from its `sensors` row ('' and 0 when there is none). A job is tried in
// rounds of three attempts; each failed round is reported as the diagnostic "tool_fault_persistence_error" with
// the last error text, and the job is tried again, before any newer job, for as long as the session lives (newer
// jobs wait in the queue, which slows the drain thread once it is full). Only when a round that began after the
// queue was closed fails too is the job given up, so that shutdown is not held up by a database that stays broken.
void tool_fault_persistence_worker(ReceiverRuntime& runtime, base::ChannelReceiver<ToolFaultJob> jobs,
                                   ToolFaultRetryPauses pauses = {});

// The drain loop's handling of a ToolError frame of the active receiver, with its status byte:
//   1. applies it under "Tool fault state" (`apply_tool_error_frame`); a poisoned lock or a refused byte ends here;
//   2. stores the byte as the controller's tool-status word, raising the change counter when it differs (a poisoned
//      "PLC state" skips this);
//   3. when the update says `should_stop_now` and a work runtime is installed, stops the running work; a failure is
//      the diagnostic "tool_fault_safety_stop_error" ("Tool fault safety STOP failed: {error}");
//   4. makes the job with the current UTC time (a job that cannot be made is dropped);
//   5. emits the update on "kestrane://tool-fault", changed or not;
//   6. queues the job on `fault_jobs`; a failure is the diagnostic "tool_fault_persistence_error".
// Holds no lock while it emits, stops or waits for room in the queue.
void run_tool_fault_step(ReceiverRuntime& runtime, std::uint8_t status_byte,
                         base::ChannelSender<ToolFaultJob>& fault_jobs);

}  // namespace kestrane::receivers
