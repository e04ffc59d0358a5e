#include "work/automatic_session.h"

#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "core/white_space.h"

namespace kestrane::work {

std::expected<void, std::string> activate_automatic_session(app::AppState& app,
                                                            std::optional<std::uint64_t> bound_context_id,
                                                            std::optional<std::string_view> owner_token) {
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  session.active = true;
  session.bound_context_id = bound_context_id;
  session.owner_token = owner_token.transform([](std::string_view token) {
    // Trimmed as the session check trims it, so that the end of that login session finds its own session here.
    return std::string(core::trim_white_space(token));
  });
  reset_automatic_session_cycle(session);
  return {};
}

std::expected<void, std::string> disarm_automatic_session(app::AppState& app) {
  ASSIGN_OR_RETURN(auto processing, app.rf_sample_processing.lock());
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  deactivate_automatic_session(*guard, /*drop_owner=*/true);
  return {};
}

std::expected<void, std::string> reset_automatic_session(app::AppState& app) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  reset_automatic_session_cycle(*guard);
  return {};
}

std::expected<std::optional<CycleReservation>, std::string> reserve_completed_cycle(app::AppState& app,
                                                                                    std::string_view workpiece_number) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  if (session.reservation.has_value()) return std::unexpected(std::string(kConfirmationInProgressText));
  if (session.completed_cycles.empty()) {
    if (session.active) return std::unexpected(std::string(kNoCompletedCycleText));
    return std::nullopt;
  }
  const CompletedCycle& oldest = session.completed_cycles.front();
  CycleReservation reservation{oldest.sequence, oldest.snapshot};
  session.reservation = oldest.sequence;
  if (core::trim_white_space(reservation.snapshot.workpiece_number).empty()) {
    reservation.snapshot.workpiece_number = std::string(core::trim_white_space(workpiece_number));
  }
  return reservation;
}

std::expected<void, std::string> complete_cycle_reservation(app::AppState& app, std::uint64_t sequence) {
  ASSIGN_OR_RETURN(auto guard, app.static_torque_automatic_session.lock());
  StaticTorqueAutomaticSession& session = *guard;
  if (session.reservation != sequence || session.completed_cycles.empty() ||
      session.completed_cycles.front().sequence != sequence) {
    return std::unexpected(std::string(kReservationChangedText));
  }
  session.completed_cycles.pop_front();
  session.reservation.reset();
  return {};
}

std::string abandon_cycle_reservation(app::AppState& app, std::uint64_t sequence, std::string failure) {
  auto guard = app.static_torque_automatic_session.lock();
  if (!guard) return std::move(guard.error());
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation == sequence) session.reservation.reset();
  return failure;
}

}  // namespace kestrane::work
