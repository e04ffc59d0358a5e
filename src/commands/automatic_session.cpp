/*
 * Switches the automatic session on or off in the shared work state and answers null. Both
 * commands pass the same session gate before their body runs, and both turn the work module's
 * failures into `RfError`, so one mapper serves them.
 */
#include "commands/automatic_session.h"

#include <string>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "work/automatic_session.h"

namespace kestrane::commands {

namespace {

using base::Json;

std::expected<Json, RfError> activate(app::AppState& app, const std::string& token) {
  // The empty optional is what leaves the session unbound; the caller's token goes along so that
  // the session has an owner.
  RETURN_IF_ERROR(as_rf(work::activate_automatic_session(app.work, std::nullopt, token)));
  return Json(nullptr);
}

// Takes no token, because the owner plays no part here: a caller who passes the gate can end a
// session that another login switched on.
std::expected<Json, RfError> deactivate(app::AppState& app) {
  RETURN_IF_ERROR(as_rf(work::disarm_automatic_session(app.work)));
  return Json(nullptr);
}

}  // namespace

void register_automatic_session_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  const app::SessionGate running = app::session_with(clock, auth::Capability::RunWork);
  registry.set_handler("activate_static_torque_automatic_session",
                       app::make_command<app::SessionTokenArgs>(
                           running,
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& args) { return activate(app, args.session_token); },
                           localized));
  registry.set_handler("deactivate_static_torque_automatic_session",
                       app::make_command<app::SessionTokenArgs>(
                           running,
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return deactivate(app); },
                           localized));
}

}  // namespace kestrane::commands
