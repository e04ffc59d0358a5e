#include "commands/rf_discovery.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "core/white_space.h"
#include "receivers/receiver_discovery.h"
#include "rf/frame_codec.h"

namespace kestrane::commands {

namespace {

using base::Json;

// `auto_detect_rf_dongle` and `list_connectable_rf_dongles`; a null or missing last port means none.
struct ScanArgs {
  std::string session_token;
  std::string host_id;
  std::optional<std::string> last_successful_port;
};

struct ActivateArgs {
  std::string session_token;
  std::string port_name;
  std::string host_id;
};

std::expected<ScanArgs, std::string> read_scan(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto host_id, arguments.get<std::string>("hostId"));
  ASSIGN_OR_RETURN(auto last_port, arguments.get<std::optional<std::string>>("lastSuccessfulPort"));
  return ScanArgs{std::move(token), std::move(host_id), std::move(last_port)};
}

std::expected<ActivateArgs, std::string> read_activate(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto port, arguments.get<std::string>("portName"));
  ASSIGN_OR_RETURN(auto host_id, arguments.get<std::string>("hostId"));
  return ActivateArgs{std::move(token), std::move(port), std::move(host_id)};
}

// The steps every discovery command starts with: the session with `run_work`, then the host id.
std::expected<rf::IdBytes, RfError> checked_host_id(app::AppState& app, auth::MonotonicClock& clock,
                                                    std::string_view token, std::string_view host_id) {
  RETURN_IF_ERROR(require_rf_session(app, clock, token, auth::Capability::RunWork));
  return as_rf(rf::parse_host_id(host_id));
}

}  // namespace

void register_rf_discovery_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };

  registry.set_handler(
      "auto_detect_rf_dongle",
      app::make_command(
          read_scan,
          [clock](app::AppState& app, const ScanArgs& args) -> std::expected<Json, RfError> {
            ASSIGN_OR_RETURN(const rf::IdBytes host_id, checked_host_id(app, *clock, args.session_token, args.host_id));
            ASSIGN_OR_RETURN(
                const receivers::RfDongleCandidate found,
                as_rf(receivers::auto_detect_rf_receiver(app.receivers, host_id, args.last_successful_port)));
            return Json(receivers::serialize_rf_dongle_candidate(found));
          },
          localized));

  registry.set_handler(
      "list_connectable_rf_dongles",
      app::make_command(
          read_scan,
          [clock](app::AppState& app, const ScanArgs& args) -> std::expected<Json, RfError> {
            ASSIGN_OR_RETURN(const rf::IdBytes host_id, checked_host_id(app, *clock, args.session_token, args.host_id));
            ASSIGN_OR_RETURN(
                const std::vector<receivers::RfDongleCandidate> listed,
                as_rf(receivers::list_connectable_rf_receivers(app.receivers, host_id, args.last_successful_port)));
            Json answer = Json::array();
            for (const receivers::RfDongleCandidate& candidate : listed) {
              answer.push_back(receivers::serialize_rf_dongle_candidate(candidate));
            }
            return answer;
          },
          localized));

  registry.set_handler("activate_rf_dongle",
                       app::make_command(
                           read_activate,
                           [clock](app::AppState& app, const ActivateArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(const rf::IdBytes host_id,
                                              checked_host_id(app, *clock, args.session_token, args.host_id));
                             const std::string port(core::trim_white_space(args.port_name));
                             ASSIGN_OR_RETURN(const receivers::RfDongleCandidate activated,
                                              as_rf(receivers::activate_rf_receiver(app.receivers, port, host_id)));
                             return Json(receivers::serialize_rf_dongle_candidate(activated));
                           },
                           localized));
}

}  // namespace kestrane::commands
