#include "commands/static_captures.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/session.h"
#include "base/expected_macros.h"
#include "work/capture_inputs.h"
#include "work/capture_result.h"
#include "work/static_capture.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct StaticCaptureArgs {
  std::string session_token;
  work::StaticTorqueCaptureInput input;
};

struct SerialCaptureArgs {
  std::string session_token;
  std::string workpiece_number;
};

std::expected<StaticCaptureArgs, std::string> read_static_capture(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<work::StaticTorqueCaptureInput>("input"));
  return StaticCaptureArgs{std::move(token), std::move(input)};
}

std::expected<SerialCaptureArgs, std::string> read_serial_capture(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto workpiece_number, arguments.get<std::string>("workpieceNumber"));
  return SerialCaptureArgs{std::move(token), std::move(workpiece_number)};
}

// The signed-in operator, or the session check's refusal.
std::expected<work::CaptureOperator, auth::SessionError> require_operator(app::AppState& app,
                                                                          auth::MonotonicClock& clock,
                                                                          std::string_view token) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  ASSIGN_OR_RETURN(auth::LoginSession signed_in,
                   auth::require_session_capability(session, token, auth::Capability::RunWork, clock.now()));
  return work::CaptureOperator{std::move(signed_in.user_id), std::move(signed_in.display_name)};
}

base::CommandError map_capture_error(work::CaptureCommandError failure) {
  return work::capture_error_to_command_error(std::move(failure));
}

}  // namespace

void register_static_capture_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "confirm_static_torque_capture",
      app::make_command(
          read_static_capture,
          [clock](app::AppState& app, const StaticCaptureArgs& args) -> std::expected<Json, work::CaptureCommandError> {
            ASSIGN_OR_RETURN(work::CaptureOperator captured_by, require_operator(app, *clock, args.session_token));
            ASSIGN_OR_RETURN(work::CaptureResult result,
                             work::confirm_static_torque_capture(app, captured_by, args.input));
            return work::capture_result_value(result);
          },
          map_capture_error));
  registry.set_handler(
      "confirm_serial_capture",
      app::make_command(
          read_serial_capture,
          [clock](app::AppState& app, const SerialCaptureArgs& args) -> std::expected<Json, work::CaptureCommandError> {
            ASSIGN_OR_RETURN(work::CaptureOperator captured_by, require_operator(app, *clock, args.session_token));
            ASSIGN_OR_RETURN(work::CaptureResult result,
                             work::confirm_serial_capture(app, captured_by, args.workpiece_number));
            return work::capture_result_value(result);
          },
          map_capture_error));
}

}  // namespace kestrane::commands
