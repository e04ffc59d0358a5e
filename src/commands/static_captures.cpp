#include "commands/static_captures.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/capture_modes.h"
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

// A capture body: the session check, then `capture` (state, operator, arguments → CaptureResult or a text), then
// the answer's JSON value.
template <class Args, class Capture>
auto answer_with(const std::shared_ptr<auth::MonotonicClock>& clock, Capture capture) {
  return [clock, capture](app::AppState& app, const Args& args) -> std::expected<Json, work::CaptureCommandError> {
    ASSIGN_OR_RETURN(work::CaptureOperator captured_by, require_capture_operator(app, *clock, args.session_token));
    ASSIGN_OR_RETURN(work::CaptureResult result, capture(app, captured_by, args));
    return work::capture_result_value(result);
  };
}

base::CommandError map_capture_error(const work::CaptureCommandError& failure) {
  return work::capture_error_to_command_error(failure);
}

}  // namespace

void register_static_capture_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "confirm_static_torque_capture",
      app::make_command(read_static_capture,
                        answer_with<StaticCaptureArgs>(
                            clock,
                            [](app::AppState& app, const work::CaptureOperator& by, const StaticCaptureArgs& args) {
                              return work::confirm_static_torque_capture(app.work, by, args.input);
                            }),
                        map_capture_error));
  registry.set_handler(
      "confirm_serial_capture",
      app::make_command(read_serial_capture,
                        answer_with<SerialCaptureArgs>(
                            clock,
                            [](app::AppState& app, const work::CaptureOperator& by, const SerialCaptureArgs& args) {
                              return work::confirm_serial_capture(app.work, by, args.workpiece_number);
                            }),
                        map_capture_error));
}

}  // namespace kestrane::commands
