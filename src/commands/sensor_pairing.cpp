#include "commands/sensor_pairing.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"
#include "commands/session_token.h"
#include "receivers/pairing.h"
#include "receivers/sensor_link.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct PairingArgs {
  std::string session_token;
  std::string host_id;
  std::uint8_t rf_channel = 0;
};

struct ReconnectArgs {
  std::string session_token;
  std::string port_name;
  std::string sensor_id;
  std::string host_id;
};

struct LinkArgs {
  std::string session_token;
  std::string host_id;
};

struct PreviewArgs {
  std::array<std::uint8_t, 4> host_id{};
  std::uint8_t channel = 0;
};

std::expected<PairingArgs, std::string> read_pairing(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto host_id, arguments.get<std::string>("hostId"));
  ASSIGN_OR_RETURN(auto channel, arguments.get<std::uint8_t>("rfChannel"));
  return PairingArgs{std::move(token), std::move(host_id), channel};
}

std::expected<ReconnectArgs, std::string> read_reconnect(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto port, arguments.get<std::string>("portName"));
  ASSIGN_OR_RETURN(auto sensor, arguments.get<std::string>("sensorId"));
  ASSIGN_OR_RETURN(auto host_id, arguments.get<std::string>("hostId"));
  return ReconnectArgs{std::move(token), std::move(port), std::move(sensor), std::move(host_id)};
}

std::expected<LinkArgs, std::string> read_link(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto host_id, arguments.get<std::string>("hostId"));
  return LinkArgs{std::move(token), std::move(host_id)};
}

Json frame_answer(std::string hex) {
  Json answer = Json::object();
  answer["frame_hex"] = std::move(hex);
  return answer;
}

std::expected<PreviewArgs, std::string> read_preview(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto host_id, (arguments.get<std::array<std::uint8_t, 4>>("hostId")));
  ASSIGN_OR_RETURN(auto channel, arguments.get<std::uint8_t>("channel"));
  return PreviewArgs{host_id, channel};
}

}  // namespace

void register_sensor_pairing_commands(app::CommandRegistry& registry,
                                      const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler(
      "send_pairing_command",
      app::make_command(
          read_pairing,
          [clock](app::AppState& app, const PairingArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::EditLiveTargets));
            ASSIGN_OR_RETURN(std::string hex,
                             as_rf(receivers::send_pairing_command(app.receivers, args.host_id, args.rf_channel)));
            return frame_answer(std::move(hex));
          },
          localized));

  registry.set_handler("build_pairing_preview",
                       app::make_command(
                           read_preview,
                           [](app::AppState&, const PreviewArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(receivers::PairingPreview preview,
                                              as_rf(receivers::build_pairing_preview(args.host_id, args.channel)));
                             Json answer = Json::object();
                             answer["channel"] = preview.channel;
                             answer["hex"] = std::move(preview.hex);
                             return answer;
                           },
                           localized));

  registry.set_handler(
      "reconnect_saved_sensor",
      app::make_command(
          read_reconnect,
          [clock](app::AppState& app, const ReconnectArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            ASSIGN_OR_RETURN(sensors::Sensor sensor, as_rf(receivers::reconnect_saved_sensor(
                                                         app.receivers, args.port_name, args.sensor_id, args.host_id)));
            return sensors::serialize_sensor(sensor);
          },
          localized));

  registry.set_handler(
      "send_link_command",
      app::make_command(
          read_link,
          [clock](app::AppState& app, const LinkArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::RunWork));
            ASSIGN_OR_RETURN(std::string hex, as_rf(receivers::send_link_command(app.receivers, args.host_id)));
            return frame_answer(std::move(hex));
          },
          localized));

  registry.set_handler("clear_rf_pairing_state",
                       app::make_command(
                           read_token,
                           [clock](app::AppState& app, const std::string& token) -> std::expected<Json, RfError> {
                             RETURN_IF_ERROR(require_rf_session(app, *clock, token, auth::Capability::RunWork));
                             RETURN_IF_ERROR(as_rf(receivers::clear_rf_pairing_state(app.receivers)));
                             return Json(nullptr);
                           },
                           localized));
}

}  // namespace kestrane::commands
