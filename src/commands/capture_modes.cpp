#include "commands/capture_modes.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "auth/session.h"
#include "base/expected_macros.h"
#include "work/capture_result.h"
#include "work/dynamic_torque_capture.h"
#include "work/torque_angle_capture.h"
#include "work/torque_test_capture.h"

namespace kestrane::commands {

namespace {

using base::Json;

template <class Input>
struct CaptureArgs {
  std::string session_token;
  Input input;
};

template <class Input>
std::expected<CaptureArgs<Input>, std::string> read_capture(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto input, arguments.get<Input>("input"));
  return CaptureArgs<Input>{std::move(token), std::move(input)};
}

// One capture command: `save` is the mode's capture routine (input, operator → CaptureResult or its failure).
template <class Input, class Save>
app::CommandHandler capture_command(const std::shared_ptr<auth::MonotonicClock>& clock, Save save) {
  return app::make_command(
      read_capture<Input>,
      [clock, save](app::AppState& app,
                    const CaptureArgs<Input>& args) -> std::expected<Json, work::CaptureCommandError> {
        ASSIGN_OR_RETURN(work::CaptureOperator capture_operator,
                         require_capture_operator(app, *clock, args.session_token));
        ASSIGN_OR_RETURN(work::CaptureResult result, save(app.work, args.input, capture_operator));
        return work::capture_result_value(result);
      },
      [](const work::CaptureCommandError& failure) { return work::capture_error_to_command_error(failure); });
}

}  // namespace

std::expected<work::CaptureOperator, auth::SessionError> require_capture_operator(app::AppState& app,
                                                                                  auth::MonotonicClock& clock,
                                                                                  std::string_view token) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  ASSIGN_OR_RETURN(auth::LoginSession signed_in,
                   auth::require_session_capability(session, token, auth::Capability::RunWork, clock.now()));
  return work::CaptureOperator{std::move(signed_in.user_id), std::move(signed_in.display_name)};
}

void register_capture_mode_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("confirm_torque_angle_capture",
                       capture_command<work::TorqueAngleCaptureInput>(clock, work::save_torque_angle_capture));
  registry.set_handler("confirm_torque_test_capture",
                       capture_command<work::TorqueTestCaptureInput>(clock, work::save_torque_test_capture));
  registry.set_handler("confirm_dynamic_torque_capture",
                       capture_command<work::DynamicTorqueCaptureInput>(clock, work::save_dynamic_torque_capture));
}

}  // namespace kestrane::commands
