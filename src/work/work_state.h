#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "rf/torque_sample.h"

namespace kestrane::work {

// The work mode as the commands and the controller code it.
enum class WorkModeKind : std::uint8_t {
  StaticTorque = 0,
  DynamicTorque = 1,
  TorqueAngle = 2,
  TorqueTest = 3,
  BatchOperation = 4,
  ToolInspection = 5,
};

// The started RF work: bound to one receiver session and one sensor, owned by the login session whose command
// started it. Its id comes from the application's work-context counter.
struct RfWorkContext {
  std::uint64_t id = 0;
  WorkModeKind mode = WorkModeKind::StaticTorque;
  std::string receiver_port;
  std::uint64_t receiver_session_id = 0;
  std::string sensor_id;
  std::vector<std::uint8_t> start_work_frame;
  bool started = false;
  std::optional<std::string> session_token;  // none when no login session started it
};

// The last sample taken for a capture, with the UTC time text of the capture.
struct LatestTorqueSample {
  std::string captured_at_utc;
  rf::TorqueSample sample;
};

// One tightening cycle that the automatic session cut from the sample stream.
struct AutomaticCycle {
  std::vector<rf::TorqueSample> samples;
};

// The automatic static-torque session: when active, the back end itself cuts the sample stream of its bound work
// into cycles, and a capture takes the oldest completed one.
struct StaticTorqueAutomaticSession {
  bool active = false;
  std::optional<std::uint64_t> bound_context_id;
  std::optional<std::string> owner_token;  // the login session that armed it
  std::uint64_t generation = 0;
  std::uint64_t sample_cycle = 0;
  std::optional<std::uint64_t> capture_reservation;
  std::optional<AutomaticCycle> cycle_in_progress;
  std::deque<AutomaticCycle> completed_cycles;
};

// Starts the automatic session's cycle afresh (whether it stays active is not changed): a new sample cycle and a
// new generation, no capture reservation, no cycle in progress. The caller holds the session's lock.
inline void reset_automatic_session_cycle(StaticTorqueAutomaticSession& session) {
  ++session.sample_cycle;
  ++session.generation;
  session.capture_reservation.reset();
  session.cycle_in_progress.reset();
}

}  // namespace kestrane::work
