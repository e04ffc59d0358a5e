#include "commands/automatic_session.h"

#include <string>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "commands/session_token.h"
#include "work/automatic_session.h"

namespace kestrane::commands {

namespace {

using base::Json;

std::expected<Json, RfError> activate(app::AppState& app, auth::MonotonicClock& clock, const std::string& token) {
  RETURN_IF_ERROR(require_rf_session(app, clock, token, auth::Capability::RunWork));
  RETURN_IF_ERROR(as_rf(work::activate_automatic_session(app.work, std::nullopt, token)));
  return Json(nullptr);
}

std::expected<Json, RfError> deactivate(app::AppState& app, auth::MonotonicClock& clock, const std::string& token) {
  RETURN_IF_ERROR(require_rf_session(app, clock, token, auth::Capability::RunWork));
  RETURN_IF_ERROR(as_rf(work::disarm_automatic_session(app.work)));
  return Json(nullptr);
}

}  // namespace

void register_automatic_session_commands(app::CommandRegistry& registry,
                                         const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  registry.set_handler(
      "activate_static_torque_automatic_session",
      app::make_command(
          read_token, [clock](app::AppState& app, const std::string& token) { return activate(app, *clock, token); },
          localized));
  registry.set_handler(
      "deactivate_static_torque_automatic_session",
      app::make_command(
          read_token, [clock](app::AppState& app, const std::string& token) { return deactivate(app, *clock, token); },
          localized));
}

}  // namespace kestrane::commands
