/*
 * Registers two torque capture commands that share one path: the session gate checks the token and
 * the right to run work, a small lambda calls the capture in the work layer, and the result is
 * written as JSON. The wrapper template holds what the two have in common, so a command adds only
 * its argument record and its capture call. Both captures work on the application's shared work
 * state, and their failures go through one mapping.
 */
#include "commands/static_captures.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/capture_modes.h"
#include "work/capture_inputs.h"
#include "work/capture_result.h"
#include "work/static_capture.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The quoted keys are what the caller sends, and each is tied to a member by pointer. Renaming a
// member leaves the wire format alone; changing a key breaks callers.
struct StaticCaptureArgs {
  std::string session_token;
  work::StaticTorqueCaptureInput input;

  static constexpr auto record_table() {
    return base::record<StaticCaptureArgs>("StaticCaptureArgs",
                                           base::field("sessionToken", &StaticCaptureArgs::session_token),
                                           base::field("input", &StaticCaptureArgs::input));
  }
};

struct SerialCaptureArgs {
  std::string session_token;
  std::string workpiece_number;

  static constexpr auto record_table() {
    return base::record<SerialCaptureArgs>("SerialCaptureArgs",
                                           base::field("sessionToken", &SerialCaptureArgs::session_token),
                                           base::field("workpieceNumber", &SerialCaptureArgs::workpiece_number));
  }
};

// A capture body behind the session gate: `capture` (state, operator, arguments → CaptureResult or a text), then
// the answer's JSON value.
template <class Args, class Capture>
auto answer_with(Capture capture) {
  // Args cannot be deduced from the capture, so callers name it and only Capture is deduced. The
  // return type is spelled out because the early error return and the JSON return have different
  // types.
  return [capture](app::AppState& app, const auth::LoginSession& session,
                   const Args& args) -> std::expected<Json, work::CaptureCommandError> {
    // The operator handed to the capture is built from the session the gate let through. A failed
    // capture returns here, before any result is written.
    ASSIGN_OR_RETURN(work::CaptureResult result, capture(app, capture_operator_of(session), args));
    return work::capture_result_value(result);
  };
}

base::CommandError map_capture_error(const work::CaptureCommandError& failure) {
  return work::capture_error_to_command_error(failure);
}

}  // namespace

void register_static_capture_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("confirm_static_torque_capture",
                       app::make_command<StaticCaptureArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           answer_with<StaticCaptureArgs>(
                               [](app::AppState& app, const work::CaptureOperator& by, const StaticCaptureArgs& args) {
                                 return work::confirm_static_torque_capture(app.work, by, args.input);
                               }),
                           map_capture_error));
  registry.set_handler("confirm_serial_capture",
                       app::make_command<SerialCaptureArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           answer_with<SerialCaptureArgs>(
                               [](app::AppState& app, const work::CaptureOperator& by, const SerialCaptureArgs& args) {
                                 return work::confirm_serial_capture(app.work, by, args.workpiece_number);
                               }),
                           map_capture_error));
}

}  // namespace kestrane::commands
