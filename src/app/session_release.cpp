#include "app/session_release.h"

#include "app/app_state.h"
#include "realtime/subscriber_registry.h"
#include "work/work_context.h"

namespace kestrane::app {

void AppSessionResources::release_inspection_collection(std::string_view token) {
  auto registry = app_.capability_inspection_collection.lock();
  if (registry) (*registry)->erase(std::string(token));
}

void AppSessionResources::release_rf_work_context(std::string_view token) {
  auto transition = app_.controller->work_transition.lock();
  if (!transition) return;
  std::optional<std::uint64_t> owned;
  {
    auto context = app_.work.rf_work_context.lock();
    if (!context) return;
    const std::optional<work::RfWorkContext>& current = **context;
    if (current.has_value() && current->owner_session_token == token) owned = current->context_id;
  }
  // The context lock is released before clearing, which takes the locks that come before it in the fixed order.
  // A failed clearing leaves the context in place; nothing is reported.
  if (owned) (void)work::clear_rf_work_context(app_.work, *owned);
}

void AppSessionResources::release_automatic_session(std::string_view token) {
  auto sample_processing = app_.work.rf_sample_processing.lock();
  if (!sample_processing) return;
  auto automatic = app_.work.static_torque_automatic_session.lock();
  if (!automatic) return;
  work::StaticTorqueAutomaticSession& session = **automatic;
  if (session.owner_token == token) work::deactivate_automatic_session(session, /*drop_owner=*/true);
  // Cycles left over once nobody runs the session would be confirmed by the next operator with an old profile
  // snapshot and workpiece number: an inactive session keeps no queued cycle past the end of a login session.
  if (!session.active) {
    session.completed_cycles.clear();
    session.reservation.reset();
  }
}

void AppSessionResources::release_realtime_subscribers(std::string_view token) {
  if (realtime_release_) {
    realtime_release_(token);
  } else {
    realtime::release_session_subscribers(token);
  }
}

}  // namespace kestrane::app
