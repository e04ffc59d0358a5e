/*
 * Confirms captures in three work modes through one handler template. Each command differs only in
 * its input type and in the routine that saves it; the gate, the operator, the result's JSON form
 * and the error mapping are common. A further mode of the same shape needs only another
 * registration.
 */
#include "commands/capture_modes.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "work/capture_result.h"
#include "work/dynamic_torque_capture.h"
#include "work/torque_angle_capture.h"
#include "work/torque_test_capture.h"

namespace kestrane::commands {

namespace {

using base::Json;

// Keeps the token apart from the mode's own input, so the input types need no session field.
template <class Input>
struct CaptureArgs {
  std::string session_token;
  Input input;

  static constexpr auto record_table() {
    return base::record<CaptureArgs>("CaptureArgs", base::field("sessionToken", &CaptureArgs::session_token),
                                     base::field("input", &CaptureArgs::input));
  }
};

// One capture command: `save` is the mode's capture routine (input, operator → CaptureResult or its failure).
template <class Input, class Save>
app::CommandHandler capture_command(const std::shared_ptr<auth::MonotonicClock>& clock, Save save) {
  // `Input` must be named by the caller, while `Save` is deduced. The handler holds its own copy
  // of `save`, since it runs long after this function has returned.
  return app::make_command<CaptureArgs<Input>>(
      app::session_with(clock, auth::Capability::RunWork),
      [save](app::AppState& app, const auth::LoginSession& session,
             const CaptureArgs<Input>& args) -> std::expected<Json, work::CaptureCommandError> {
        // The operator is built from the session that the gate admitted, so the capture is
        // attributed to the login and not to a name in the arguments.
        ASSIGN_OR_RETURN(work::CaptureResult result, save(app.work, args.input, capture_operator_of(session)));
        return work::capture_result_value(result);
      },
      [](const work::CaptureCommandError& failure) { return work::capture_error_to_command_error(failure); });
}

}  // namespace

// Declared outside the unnamed namespace because the batch completion command uses it too, which
// keeps the operator the same in both.
work::CaptureOperator capture_operator_of(const auth::LoginSession& session) {
  return work::CaptureOperator{session.user_id, session.display_name};
}

void register_capture_mode_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  // The save routine has to accept the named input type; a mismatched pair does not compile.
  registry.set_handler("confirm_torque_angle_capture",
                       capture_command<work::TorqueAngleCaptureInput>(clock, work::save_torque_angle_capture));
  registry.set_handler("confirm_torque_test_capture",
                       capture_command<work::TorqueTestCaptureInput>(clock, work::save_torque_test_capture));
  registry.set_handler("confirm_dynamic_torque_capture",
                       capture_command<work::DynamicTorqueCaptureInput>(clock, work::save_dynamic_torque_capture));
}

}  // namespace kestrane::commands
