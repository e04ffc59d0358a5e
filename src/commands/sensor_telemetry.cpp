#include "commands/sensor_telemetry.h"

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "work/idle_start.h"
#include "work/work_context.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct TelemetryArgs {
  std::string session_token;
  std::string port_name;
  std::string sensor_id;
};

std::expected<TelemetryArgs, std::string> read_telemetry(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto port, arguments.get<std::string>("portName"));
  ASSIGN_OR_RETURN(auto sensor, arguments.get<std::string>("sensorId"));
  return TelemetryArgs{std::move(token), std::move(port), std::move(sensor)};
}

}  // namespace

void register_sensor_telemetry_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "request_sensor_telemetry",
      app::make_command(
          read_telemetry,
          [clock](app::AppState& app, const TelemetryArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            ASSIGN_OR_RETURN(const std::optional<work::WorkStartResult> sent,
                             as_rf(work::send_rf_start_command(app.work, args.port_name, args.sensor_id)));
            if (!sent.has_value()) return Json(nullptr);
            return work::work_start_result_value(*sent);
          },
          [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
