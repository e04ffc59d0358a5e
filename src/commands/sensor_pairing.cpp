/*
 * Connects five pairing and LINK commands to the receiver code. Each handler passes its decoded
 * arguments to one `receivers::` function, widens that function's error to `RfError` with `as_rf`,
 * and shapes the result as JSON: a frame's hex text, a preview, a sensor or null. Four commands
 * run behind a session with a capability and work on `app.receivers`; the preview needs neither.
 * One shared callback maps the errors of them all.
 */
#include "commands/sensor_pairing.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "receivers/pairing.h"
#include "receivers/sensor_link.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The host ID arrives as text here, while `PreviewArgs` takes it as four separate bytes. The
// channel's type limits it to 0 to 255; a narrower range is not checked at this level.
struct PairingArgs {
  std::string session_token;
  std::string host_id;
  std::uint8_t rf_channel = 0;

  static constexpr auto record_table() {
    return base::record<PairingArgs>("PairingArgs", base::field("sessionToken", &PairingArgs::session_token),
                                     base::field("hostId", &PairingArgs::host_id),
                                     base::field("rfChannel", &PairingArgs::rf_channel));
  }
};

// The sensor to reconnect is named by its saved ID, together with the port and the host ID to use.
// All four fields are required strings, as none is optional.
struct ReconnectArgs {
  std::string session_token;
  std::string port_name;
  std::string sensor_id;
  std::string host_id;

  static constexpr auto record_table() {
    return base::record<ReconnectArgs>("ReconnectArgs", base::field("sessionToken", &ReconnectArgs::session_token),
                                       base::field("portName", &ReconnectArgs::port_name),
                                       base::field("sensorId", &ReconnectArgs::sensor_id),
                                       base::field("hostId", &ReconnectArgs::host_id));
  }
};

struct LinkArgs {
  std::string session_token;
  std::string host_id;

  static constexpr auto record_table() {
    return base::record<LinkArgs>("LinkArgs", base::field("sessionToken", &LinkArgs::session_token),
                                  base::field("hostId", &LinkArgs::host_id));
  }
};

// Carries no session token because its command is registered with `app::no_session`. The host ID
// is a fixed array of four bytes, so a call would send something like [1, 2, 3, 4] rather than a
// text.
struct PreviewArgs {
  std::array<std::uint8_t, 4> host_id{};
  std::uint8_t channel = 0;

  static constexpr auto record_table() {
    return base::record<PreviewArgs>("PreviewArgs", base::field("hostId", &PreviewArgs::host_id),
                                     base::field("channel", &PreviewArgs::channel));
  }
};

// Shared by the two commands that answer with a sent frame, so both use the same key: a hex text
// "0A1B" becomes {"frame_hex": "0A1B"}. The text is taken by value so that callers can move it in.
Json frame_answer(std::string hex) {
  Json answer = Json::object();
  answer["frame_hex"] = std::move(hex);
  return answer;
}

}  // namespace

void register_sensor_pairing_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock) {
  // Captures nothing, so the copies handed to the commands stay valid after this function returns.
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  // Requires `EditLiveTargets`, whereas the reconnect, LINK and clear commands below require
  // `RunWork`.
  registry.set_handler("send_pairing_command",
                       app::make_command<PairingArgs>(
                           app::session_with(clock, auth::Capability::EditLiveTargets),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const PairingArgs& args) -> std::expected<Json, RfError> {
                             // `as_rf` gives the receiver code's failure the handler's error type,
                             // so the macro can return it directly; `frame_answer` is then reached
                             // with a hex text in hand.
                             ASSIGN_OR_RETURN(std::string hex, as_rf(receivers::send_pairing_command(
                                                                   app.receivers, args.host_id, args.rf_channel)));
                             return frame_answer(std::move(hex));
                           },
                           localized));

  // With no session the handler has no `LoginSession` parameter, and the application state stays
  // unnamed because the preview is computed from the two arguments alone.
  registry.set_handler("build_pairing_preview",
                       app::make_command<PreviewArgs>(
                           app::no_session,
                           [](app::AppState&, const PreviewArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(receivers::PairingPreview preview,
                                              as_rf(receivers::build_pairing_preview(args.host_id, args.channel)));
                             // The preview has its own shape: the channel from the result and the
                             // text under "hex", not the "frame_hex" of the sending commands.
                             // Callers cannot treat the two answers alike.
                             Json answer = Json::object();
                             answer["channel"] = preview.channel;
                             answer["hex"] = std::move(preview.hex);
                             return answer;
                           },
                           localized));

  registry.set_handler("reconnect_saved_sensor",
                       app::make_command<ReconnectArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const ReconnectArgs& args) -> std::expected<Json, RfError> {
                             // Port, sensor and host ID are all strings, so their order in this
                             // call is all that tells them apart.
                             ASSIGN_OR_RETURN(sensors::Sensor sensor,
                                              as_rf(receivers::reconnect_saved_sensor(app.receivers, args.port_name,
                                                                                      args.sensor_id, args.host_id)));
                             return sensors::serialize_sensor(sensor);
                           },
                           localized));

  registry.set_handler("send_link_command", app::make_command<LinkArgs>(
                                                app::session_with(clock, auth::Capability::RunWork),
                                                [](app::AppState& app, const auth::LoginSession& /*session*/,
                                                   const LinkArgs& args) -> std::expected<Json, RfError> {
                                                  ASSIGN_OR_RETURN(std::string hex, as_rf(receivers::send_link_command(
                                                                                        app.receivers, args.host_id)));
                                                  return frame_answer(std::move(hex));
                                                },
                                                localized));

  registry.set_handler("clear_rf_pairing_state",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) -> std::expected<Json, RfError> {
                             // There is no value to hand on, so `as_rf` takes its void branch and
                             // success is answered with null; a failure returns before that.
                             RETURN_IF_ERROR(as_rf(receivers::clear_rf_pairing_state(app.receivers)));
                             return Json(nullptr);
                           },
                           localized));
}

}  // namespace kestrane::commands
