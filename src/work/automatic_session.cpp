/*
 * Turns raw torque samples into queued work cycles and hands them to confirmations. A non-zero
 * sample claims an opening and loads a profile snapshot, the next zero sample moves that snapshot
 * to the back of the queue under a new sequence number, and a confirmation reserves the front
 * entry, then either removes it or lets it go. The shared state is one session object behind its
 * lock. Generation, cycle counter and open marker tie together the steps between which that lock
 * is released.
 */
#include "work/automatic_session.h"

#include <utility>

#include "base/expected_macros.h"
#include "core/white_space.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "profiles/profile_records.h"
#include "sensors/sensor_registry.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

// Loads the snapshot of a cycle that opened: "SQLite connection" is taken for the load alone, and failing to take it
// is a failed load.
std::expected<StaticCaptureProfile, CaptureCommandError> load_cycle_snapshot(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto database, lock_for_capture(runtime.database));
  return load_static_capture_profile(*database, std::nullopt);
}

// Links the sensor of an installed snapshot to the active receiver when the registry has none linked.
void link_snapshot_sensor(WorkRuntime& runtime, const std::string& sensor_id) {
  auto registry = runtime.receivers.serial_connection.lock();
  if (!registry) return;  // passed over, as "RF receiver state lock was poisoned"
  std::optional<std::string>& current = (*registry)->current_sensor_id;
  if (!current.has_value()) current = sensor_id;
}

// Opens in three steps: claim a marker under the lock, load the profile without it, then install
// the snapshot if the claim still stands. With cycle_counter at 4 the claim is 5; if a later
// opening has taken 6 by the time the load ends, the snapshot loaded for 5 is dropped.
void open_cycle(WorkRuntime& runtime, std::uint64_t generation) {
  std::uint64_t marker = 0;
  {
    auto guard = runtime.static_torque_automatic_session.lock();
    if (!guard) return;
    StaticTorqueAutomaticSession& session = **guard;
    // A running or still opening cycle turns further non-zero samples away, so a rise of many
    // samples loads the profile once.
    if (session.generation != generation || !session.active || session.cycle_in_progress.has_value() ||
        session.open_marker.has_value()) {
      return;
    }
    marker = ++session.cycle_counter;
    session.open_marker = marker;
  }
  std::expected<StaticCaptureProfile, CaptureCommandError> loaded = load_cycle_snapshot(runtime);
  std::optional<std::string> installed_sensor;
  {
    auto guard = runtime.static_torque_automatic_session.lock();
    if (!guard) return;
    StaticTorqueAutomaticSession& session = **guard;
    // A reset, a deactivation or another opening in between leaves the snapshot unused; a failed load keeps the
    // marker, so no further cycle opens before the next zero sample.
    if (!session.active || session.cycle_counter != marker || session.open_marker != marker || !loaded) return;
    session.open_marker.reset();
    // Copied before the move below empties the snapshot, because the sensor is linked only after
    // the session's lock is released.
    installed_sensor = loaded->sensor_id;
    session.cycle_in_progress = std::move(*loaded);
  }
  if (installed_sensor.has_value()) link_snapshot_sensor(runtime, *installed_sensor);
}

void close_cycle(WorkRuntime& runtime, std::uint64_t generation) {
  auto guard = runtime.static_torque_automatic_session.lock();
  if (!guard) return;
  StaticTorqueAutomaticSession& session = **guard;
  if (session.generation != generation || !session.active) return;
  // The zero sample came before a snapshot was installed. The reset here also ends the wait that a
  // failed load leaves behind.
  if (session.open_marker.has_value()) {
    reset_automatic_session_cycle(session);
    return;
  }
  // The exchange empties the slot, so a second zero sample in a row finds nothing and uses up no
  // sequence number.
  std::optional<StaticCaptureProfile> finished = std::exchange(session.cycle_in_progress, std::nullopt);
  if (!finished.has_value()) return;
  ++session.completed_sequence;
  session.completed_cycles.push_back(CompletedCycle{std::move(*finished), session.completed_sequence});
}

}  // namespace

std::expected<void, rf::RfFault> activate_automatic_session(WorkRuntime& runtime,
                                                            std::optional<std::uint64_t> bound_context_id,
                                                            std::optional<std::string_view> owner_token) {
  // The drain loop holds this lock during a sample's step, so arming waits for that step to end
  // instead of changing the session under it.
  ASSIGN_OR_RETURN(auto processing, runtime.rf_sample_processing.take());
  ASSIGN_OR_RETURN(auto guard, runtime.static_torque_automatic_session.take());
  StaticTorqueAutomaticSession& session = *guard;
  session.active = true;
  session.bound_context_id = bound_context_id;
  session.owner_token = owner_token.transform([](std::string_view token) {
    // Trimmed as the session check trims it, so that the end of that login session finds its own session here.
    return std::string(core::trim_white_space(token));
  });
  // Raises the generation, so a sample step still carrying the old one is turned away by
  // open_cycle and close_cycle.
  reset_automatic_session_cycle(session);
  return {};
}

std::expected<void, rf::RfFault> disarm_automatic_session(WorkRuntime& runtime) {
  ASSIGN_OR_RETURN(auto processing, runtime.rf_sample_processing.take());
  ASSIGN_OR_RETURN(auto guard, runtime.static_torque_automatic_session.take());
  deactivate_automatic_session(*guard, /*drop_owner=*/true);
  return {};
}

std::expected<void, rf::RfFault> reset_automatic_session(WorkRuntime& runtime) {
  // Without the sample processing lock this can run while open_cycle is loading, which is why that
  // function checks its marker again afterwards.
  ASSIGN_OR_RETURN(auto guard, runtime.static_torque_automatic_session.take());
  reset_automatic_session_cycle(*guard);
  return {};
}

std::expected<StaticCaptureProfile, CaptureCommandError> load_static_capture_profile(
    db::Connection& connection, std::optional<std::string_view> workpiece_number) {
  ASSIGN_OR_RETURN(profiles::StaticTorqueProfile row, profiles::read_latest_static_torque_profile_row(connection));
  ASSIGN_OR_RETURN(std::optional<sensors::SensorBinding> sensor,
                   sensors::load_sensor_binding(connection, row.sensor_id));
  ASSIGN_OR_RETURN(const factors::MultiplierRatios ratios,
                   factors::resolve_profile_multiplier(connection, row.multiplier_override),
                   [](const factors::MultiplierError& failure) {
                     return std::unexpected(CaptureCommandError::multiplier(failure));
                   });
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));
  // With a resolved torque ratio of 5.0, a profile that has the multiplier off still gets 1.0.
  return StaticCaptureProfile{
      .sensor = std::move(sensor),
      .workpiece_number =
          workpiece_number.has_value() ? std::string(*workpiece_number) : std::move(row.workpiece_number),
      .workstation = std::move(row.workstation),
      .torque_unit = std::move(row.torque_unit),
      .condition = std::move(row.condition),
      .work_mode = std::move(row.work_mode),
      .sensor_id = std::move(row.sensor_id),
      .target_torque = row.target_torque,
      .precision_percent = row.precision_percent,
      .multiplier_ratio = row.multiplier_enabled ? ratios.torque_ratio : 1.0,
      .torque_factor = torque_factor,
      .multiplier_enabled = row.multiplier_enabled,
  };
}

void run_automatic_cycle_step(WorkRuntime& runtime, std::uint64_t generation, std::uint32_t static_raw) {
  // For raw samples 0, 3, 9, 0 the 3 opens a cycle, the 9 changes nothing and the last 0 queues
  // it, provided the load succeeded.
  if (static_raw != 0) {
    open_cycle(runtime, generation);
  } else {
    close_cycle(runtime, generation);
  }
}

std::expected<std::optional<CycleReservation>, CaptureCommandError> reserve_completed_cycle(
    WorkRuntime& runtime, std::string_view workpiece_number) {
  ASSIGN_OR_RETURN(auto guard, lock_for_capture(runtime.static_torque_automatic_session));
  StaticTorqueAutomaticSession& session = *guard;
  if (session.reservation.has_value()) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::ConfirmationInProgress));
  }
  // The queue is looked at before the activity, so cycles finished before a disarm can still be
  // confirmed.
  if (session.completed_cycles.empty()) {
    if (session.active) return std::unexpected(CaptureCommandError(CaptureErrorKind::NoCompletedCycle));
    return std::nullopt;
  }
  // The entry stays in the queue and only its number is marked as reserved. The workpiece number
  // below is filled in on the copy, so after an abandoned confirmation the next one can supply a
  // different number.
  const CompletedCycle& oldest = session.completed_cycles.front();
  CycleReservation reservation{oldest.sequence, oldest.snapshot};
  session.reservation = oldest.sequence;
  if (core::trim_white_space(reservation.snapshot.workpiece_number).empty()) {
    reservation.snapshot.workpiece_number = std::string(core::trim_white_space(workpiece_number));
  }
  return reservation;
}

std::expected<void, CaptureCommandError> complete_cycle_reservation(WorkRuntime& runtime, std::uint64_t sequence) {
  ASSIGN_OR_RETURN(auto guard, lock_for_capture(runtime.static_torque_automatic_session));
  StaticTorqueAutomaticSession& session = *guard;
  // An absent reservation compares unequal to any number, and the empty test must precede front(),
  // which is undefined on an empty queue.
  if (session.reservation != sequence || session.completed_cycles.empty() ||
      session.completed_cycles.front().sequence != sequence) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::ReservationChanged));
  }
  session.completed_cycles.pop_front();
  session.reservation.reset();
  return {};
}

CaptureCommandError abandon_cycle_reservation(WorkRuntime& runtime, std::uint64_t sequence,
                                              CaptureCommandError failure) {
  auto guard = lock_for_capture(runtime.static_torque_automatic_session);
  if (!guard) return std::move(guard.error());
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation == sequence) session.reservation.reset();
  return failure;
}

}  // namespace kestrane::work
