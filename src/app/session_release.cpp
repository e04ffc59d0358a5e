#include "app/session_release.h"

#include "app/app_state.h"
#include "realtime/subscriber_registry.h"

namespace kestrane::app {

std::expected<bool, std::string> clear_rf_work_context(AppState& app, std::uint64_t context_id) {
  auto sample_processing = app.rf_sample_processing.lock();
  if (!sample_processing) return std::unexpected(sample_processing.error());
  auto automatic = app.static_torque_automatic_session.lock();
  if (!automatic) return std::unexpected(automatic.error());
  auto context = app.rf_work_context.lock();
  if (!context) return std::unexpected(context.error());
  auto plc = app.controller->plc_state.lock();
  if (!plc) return std::unexpected(plc.error());

  std::optional<work::RfWorkContext>& current = **context;
  if (!current.has_value() || current->id != context_id) return false;
  auto work_record = app.controller->work_record.lock();
  if (!work_record) return std::unexpected(work_record.error());

  work::StaticTorqueAutomaticSession& session = **automatic;
  if (session.active && session.bound_context_id == context_id) {
    session.active = false;
    session.bound_context_id.reset();
    work::reset_automatic_session_cycle(session);
  }
  current.reset();
  (*work_record)->work.reset();  // the bound sensor stays
  return true;
}

void AppSessionResources::release_inspection_collection(std::string_view token) {
  auto registry = app_.capability_inspection_collection.lock();
  if (registry) (*registry)->erase(std::string(token));
}

void AppSessionResources::release_rf_work_context(std::string_view token) {
  auto transition = app_.controller->work_transition.lock();
  if (!transition) return;
  std::optional<std::uint64_t> owned;
  {
    auto context = app_.rf_work_context.lock();
    if (!context) return;
    const std::optional<work::RfWorkContext>& current = **context;
    if (current.has_value() && current->session_token == token) owned = current->id;
  }
  // The context lock is released before clearing, which takes the locks that come before it in the fixed order.
  // A failed clearing leaves the context in place; nothing is reported.
  if (owned) (void)clear_rf_work_context(app_, *owned);
}

void AppSessionResources::release_automatic_session(std::string_view token) {
  auto sample_processing = app_.rf_sample_processing.lock();
  if (!sample_processing) return;
  auto automatic = app_.static_torque_automatic_session.lock();
  if (!automatic) return;
  work::StaticTorqueAutomaticSession& session = **automatic;
  if (session.owner_token != token) return;
  session.active = false;
  session.bound_context_id.reset();
  session.owner_token.reset();
  work::reset_automatic_session_cycle(session);
}

void AppSessionResources::release_realtime_subscribers(std::string_view token) {
  if (realtime_release_) {
    realtime_release_(token);
  } else {
    realtime::release_session_subscribers(token);
  }
}

}  // namespace kestrane::app
