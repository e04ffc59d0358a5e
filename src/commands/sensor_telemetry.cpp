/*
 * Registers the command that asks a sensor to start streaming. The handler passes the port and
 * sensor to `work::send_rf_start_command`, which works on `app.work` and reports one of three
 * outcomes: an error, nothing sent, or a start result. These become a mapped command error, null
 * and a JSON value.
 */
#include "commands/sensor_telemetry.h"

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "work/idle_start.h"
#include "work/work_context.h"

namespace kestrane::commands {

namespace {

using base::Json;

// Port and sensor are both required, so the caller must say which pair it means.
struct TelemetryArgs {
  std::string session_token;
  std::string port_name;
  std::string sensor_id;

  static constexpr auto record_table() {
    return base::record<TelemetryArgs>("TelemetryArgs", base::field("sessionToken", &TelemetryArgs::session_token),
                                       base::field("portName", &TelemetryArgs::port_name),
                                       base::field("sensorId", &TelemetryArgs::sensor_id));
  }
};

}  // namespace

void register_sensor_telemetry_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("request_sensor_telemetry",
                       app::make_command<TelemetryArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const TelemetryArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(
                                 const std::optional<work::WorkStartResult> sent,
                                 as_rf(work::send_rf_start_command(app.work, args.port_name, args.sensor_id)));
                             // An empty optional is a success without a frame, not an error. The
                             // test must come before the dereference below, which needs a value.
                             if (!sent.has_value()) return Json(nullptr);
                             return work::work_start_result_value(*sent);
                           },
                           [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
