#include "commands/work_start.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "commands/session_token.h"
#include "rf/frame_codec.h"
#include "work/work_context.h"
#include "work/work_start.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct StaticStartArgs {
  std::string session_token;
  bool automatic_capture = false;
};

struct StopArgs {
  std::string session_token;
  std::optional<std::string> context_id;
};

std::expected<StaticStartArgs, std::string> read_static_start(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto automatic, arguments.get<std::optional<bool>>("automaticCapture"));
  return StaticStartArgs{std::move(token), automatic.value_or(false)};
}

std::expected<StopArgs, std::string> read_stop(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto context_id, arguments.get<std::optional<std::string>>("contextId"));
  return StopArgs{std::move(token), std::move(context_id)};
}

Json answer(const work::WorkStartResult& result) {
  return work::work_start_result_value(result);
}

}  // namespace

void register_work_start_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler(
      "send_static_torque_start_work",
      app::make_command(
          read_static_start,
          [clock](app::AppState& app, const StaticStartArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            ASSIGN_OR_RETURN(work::WorkStartResult started,
                             as_rf(work::start_rf_work(app.work, args.session_token, work::WorkModeKind::StaticTorque,
                                                       args.automatic_capture)));
            return answer(started);
          },
          localized));

  // The three starts that name their mode by its START_WORK mode byte.
  const auto start_by_code = [clock](std::uint8_t mode_code) {
    return [clock, mode_code](app::AppState& app, const std::string& token) -> std::expected<Json, RfError> {
      ASSIGN_OR_RETURN(
          work::WorkStartResult started,
          work::start_work_with_capability<RfError>(
              app.work, token, [&] { return require_rf_session(app, *clock, token, auth::Capability::RunWork); },
              mode_code));
      return answer(started);
    };
  };
  registry.set_handler("send_dynamic_torque_start_work",
                       app::make_command(read_token, start_by_code(rf::kDynamicTorqueMode), localized));
  registry.set_handler("send_torque_angle_start_work",
                       app::make_command(read_token, start_by_code(rf::kTorqueAngleMode), localized));
  registry.set_handler("send_torque_test_start_work",
                       app::make_command(read_token, start_by_code(rf::kTorqueTestMode), localized));

  registry.set_handler(
      "send_static_torque_stop_work",
      app::make_command(
          read_stop,
          [clock](app::AppState& app, const StopArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            const std::optional<std::string>& context_id = args.context_id;
            if (!context_id.has_value()) {
              ASSIGN_OR_RETURN(work::WorkStartResult stopped, as_rf(work::stop_rf_work(app.work)));
              return answer(stopped);
            }
            ASSIGN_OR_RETURN(work::WorkStartResult stopped,
                             as_rf(work::stop_rf_work_context(app.work, args.session_token, *context_id)));
            return answer(stopped);
          },
          localized));
}

}  // namespace kestrane::commands
