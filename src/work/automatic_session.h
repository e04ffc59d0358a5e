#pragma once

// The automatic static-torque session: arming and disarming it, the profile snapshot a cycle is judged with, the
// per-sample cycle step of the drain loop, and the reservation a static torque confirmation takes on the oldest
// completed cycle.
//
// Lock order: "RF sample processing" before "Static torque automatic session"; the drain thread never holds the
// session lock while it loads a profile ("SQLite connection") or links the sensor ("Serial connection").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "rf/rf_errors.h"
#include "work/capture_result.h"
#include "work/work_state.h"

namespace kestrane::work {

class WorkRuntime;

// Arms the session: active, bound to `bound_context_id` (none when armed by command), owned by `owner_token` (a
// copy, trimmed of white space; none for a work start), its cycle reset. Takes "RF sample processing", then the
// session's lock; a poisoned one is the RF family's `LockPoisoned` carrying its name.
std::expected<void, rf::RfFault> activate_automatic_session(WorkRuntime& runtime,
                                                            std::optional<std::uint64_t> bound_context_id,
                                                            std::optional<std::string_view> owner_token);

// Switches the session off whoever armed it: inactive, unbound, no owner, its cycle reset. The queued cycles and a
// confirmation's reservation stay. Takes "RF sample processing", then the session's lock; a poisoned one is the RF
// family's `LockPoisoned` carrying its name.
std::expected<void, rf::RfFault> disarm_automatic_session(WorkRuntime& runtime);

// Resets the session's cycle (generation +1) and leaves its activity, binding and owner as they are. Takes the
// session's lock alone; the RF family's `LockPoisoned` carrying its name when it is poisoned.
std::expected<void, rf::RfFault> reset_automatic_session(WorkRuntime& runtime);

// The static torque profile in force: the newest `measurement_profiles` row with its sensor, the multiplier ratio
// and the torque factor. `workpiece_number`, when given, replaces the profile's (even an empty one). The multiplier
// is resolved even when the profile has it off, so an invalid ratio fails the load either way. The caller holds
// "SQLite connection". Errors are the multiplier's refusals as the capture family's kinds, its database failure as
// SQLite gave it, and the texts of the profile read ("Query returned no rows" for an empty table), the sensor lookup
// and the torque factor, unchanged.
std::expected<StaticCaptureProfile, CaptureCommandError> load_static_capture_profile(
    db::Connection& connection, std::optional<std::string_view> workpiece_number);

// The automatic session's part of one sample's pass, for the generation `generation` the drain loop read twice while
// it holds "RF sample processing". A non-zero `static_raw` opens a cycle on an active, idle session of that
// generation: the profile snapshot is loaded with the session's lock released, and installed only when no reset or
// other opening happened meanwhile; a failed load leaves the cycle opening until the next zero sample. Once a
// snapshot is installed, its sensor id becomes the active receiver's sensor when none is linked. A zero `static_raw`
// closes the cycle: an installed one is queued with the next sequence number, one still opening is reset. Poisoned
// locks and load failures are passed over silently.
void run_automatic_cycle_step(WorkRuntime& runtime, std::uint64_t generation, std::uint32_t static_raw);

// A confirmation's hold on the oldest completed cycle: its sequence number and a copy of its snapshot.
struct CycleReservation {
  std::uint64_t sequence = 0;
  StaticCaptureProfile snapshot;
};

// Reserves the oldest completed cycle for a confirmation. A snapshot whose workpiece number is blank once trimmed
// takes `workpiece_number` trimmed. None: nothing is queued and the session is inactive, so the confirmation goes on
// manually. Errors, the capture family's kinds: the poisoned lock, `ConfirmationInProgress` while another
// reservation exists, and `NoCompletedCycle` when nothing is queued while the session is active.
std::expected<std::optional<CycleReservation>, CaptureCommandError> reserve_completed_cycle(
    WorkRuntime& runtime, std::string_view workpiece_number);

// Removes the reserved cycle once its record is stored, ending the reservation. `ReservationChanged` (with the
// session untouched) when the reservation or the queue's oldest cycle is no longer `sequence`; the poisoned lock
// when it is. The record stays stored either way.
std::expected<void, CaptureCommandError> complete_cycle_reservation(WorkRuntime& runtime, std::uint64_t sequence);

// Gives the cycle back to the queue after a failed confirmation: the reservation is cleared when it is still
// `sequence`. Answers the error the confirmation reports: `failure`, or the poisoned lock in its place.
CaptureCommandError abandon_cycle_reservation(WorkRuntime& runtime, std::uint64_t sequence,
                                              CaptureCommandError failure);

}  // namespace kestrane::work
