/*
 * Checks a session token against required capabilities and turns a refusal into the JSON form of a
 * command error. A gate's pass runs check_session once for each of its capabilities.
 */
#include "app/session_gate.h"

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/auth_errors.h"

namespace kestrane::app {

std::expected<auth::LoginSession, auth::SessionError> check_session(AppState& app, auth::MonotonicClock& clock,
                                                                    std::string_view token,
                                                                    auth::Capability capability) {
  AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  return auth::require_session_capability(session, token, capability, clock.now());
}

base::Json session_refusal(const auth::SessionError& error) {
  return base::serialize_command_error(auth::session_error_to_command_error(error));
}

std::expected<auth::LoginSession, auth::SessionError> SessionGate::pass(AppState& app, std::string_view token) const {
  // Starting from a refusal means that a gate with an empty capability list lets nobody through.
  std::expected<auth::LoginSession, auth::SessionError> session = std::unexpected(auth::SessionError::required());
  for (const auth::Capability capability : capabilities_) {
    session = check_session(app, *clock_, token, capability);
    // The first refusal ends the loop and is what the caller gets; otherwise the session from the
    // last check is returned.
    if (!session) return session;
  }
  return session;
}

}  // namespace kestrane::app
