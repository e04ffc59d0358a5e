#pragma once

// The work runtime's state types that `WorkRuntime` (work_runtime.h) holds: the one RF work context, the automatic
// static-torque session and the latest torque sample. The operations on them live beside this header.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/work_mode_kind.h"
#include "plc/controller_state.h"
#include "rf/torque_sample.h"
#include "sensors/sensor_registry.h"

namespace kestrane::work {

using core::WorkModeKind;

// The work definition handed to the controller state when a work context is installed.
struct RfWorkParameters {
  std::optional<std::string> tool_type;  // the dynamic torque profile's tool type; none for every other mode
  double torque_scale = 1.0;             // torque factor times the multiplier's torque ratio (1.0 when it is off)
  double gear_ratio = 1.0;               // the multiplier's gear ratio for torque angle and torque test, else 1.0
  std::uint16_t plc_unit_code = 0;       // `plc_torque_unit_code` of the profile's unit, 0 without one
  WorkModeKind work_mode_kind = WorkModeKind::StaticTorque;
};

// The one started work on the RF link, bound to the receiver session that was active when it was prepared and to
// one sensor; owned by the login session that started it. Its id comes from the work-context counter.
struct RfWorkContext {
  plc::ReadApiWorkTarget target;
  std::string port_name;
  std::uint64_t session_id = 0;  // the receiver session id the port had at preparation
  std::vector<std::uint8_t> start_work_frame;
  std::optional<std::string> owner_session_token;  // trimmed; none when no login session started it
  RfWorkParameters parameters;
  std::uint64_t context_id = 0;
  bool started = false;
};

// The answer of every work start (and of the stops): the frame written, as hex text, and the context id as
// decimal text (none for a stop without a matched context and for the idle START).
struct WorkStartResult {
  std::string frame_hex;
  std::optional<std::string> context_id;

  bool operator==(const WorkStartResult&) const = default;
};

// The static torque profile in force when a cycle began: the newest `measurement_profiles` row, its units not
// converted, with its sensor's identity, the resolved multiplier ratio and the torque factor.
struct StaticCaptureProfile {
  std::optional<sensors::SensorBinding> sensor;  // none when no `sensors` row has the profile's sensor id
  std::string workpiece_number;
  std::string workstation;
  std::string torque_unit;
  std::string condition;
  std::string work_mode;
  std::string sensor_id;
  double target_torque = 0.0;
  double precision_percent = 0.0;
  double multiplier_ratio = 1.0;  // the resolved torque ratio when the multiplier is on, else 1.0
  double torque_factor = 1.0;
  bool multiplier_enabled = false;

  bool operator==(const StaticCaptureProfile&) const = default;
};

// The last sample of the active receiver, with the UTC time it arrived at (made a text only by the capture that
// takes it, not for every sample) and the profile snapshot of the automatic session's cycle it belongs to (or of the
// previous latest sample).
struct LatestTorqueSample {
  std::chrono::system_clock::time_point captured_at;
  rf::TorqueSample sample;
  std::optional<StaticCaptureProfile> snapshot;
  // The automatic session's generation and cycle counter of the cycle whose snapshot this is, when it is one: while
  // that cycle stays in progress, later samples keep the snapshot instead of copying it again.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> snapshot_cycle;
};

// A completed cycle waiting for its confirmation: the profile in force when it began and its sequence number.
struct CompletedCycle {
  StaticCaptureProfile snapshot;
  std::uint64_t sequence = 0;
};

// The automatic static-torque session: while active, the back end itself cuts the static torque samples into
// cycles, and each static torque confirmation takes the oldest completed one. All counters wrap.
struct StaticTorqueAutomaticSession {
  bool active = false;
  std::optional<std::uint64_t> bound_context_id;  // the work context that armed it; none when armed by command
  std::uint64_t generation = 0;                   // raised by every cycle reset
  std::uint64_t cycle_counter = 0;                // raised when a cycle opens and by every cycle reset
  std::optional<std::uint64_t> open_marker;       // the counter value of a cycle whose snapshot is being loaded
  std::optional<StaticCaptureProfile> cycle_in_progress;
  std::uint64_t completed_sequence = 0;  // the sequence number given to the last completed cycle
  std::deque<CompletedCycle> completed_cycles;
  std::optional<std::uint64_t> reservation;  // the sequence number a confirmation is storing
  std::optional<std::string> owner_token;    // the login session that armed it by command
};

// Starts the session's cycle afresh: generation and cycle counter +1, no open marker, no cycle in progress. The
// queue, the reservation, the completed sequence, the activity, the binding and the owner stay. The caller holds
// the session's lock.
inline void reset_automatic_session_cycle(StaticTorqueAutomaticSession& session) {
  ++session.generation;
  ++session.cycle_counter;
  session.open_marker.reset();
  session.cycle_in_progress.reset();
}

// Switches the session off and unbinds it, dropping the owner too when `drop_owner`, then resets its cycle. The
// caller holds "RF sample processing" and the session's lock.
inline void deactivate_automatic_session(StaticTorqueAutomaticSession& session, bool drop_owner) {
  session.active = false;
  session.bound_context_id.reset();
  if (drop_owner) session.owner_token.reset();
  reset_automatic_session_cycle(session);
}

}  // namespace kestrane::work
