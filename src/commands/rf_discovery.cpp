/*
 * Lets a page find receivers and make one of them active. Each handler passes the same gate,
 * parses the host id and hands it with the port argument to the receivers layer, working on the
 * shared `app.receivers`. Candidates come back and are serialized by one function, so a receiver
 * has the same shape in the answers of all three commands. `as_rf` brings the lower layers'
 * results to the `RfError` that the bodies return, and one mapping turns that into the command
 * error.
 */
#include "commands/rf_discovery.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/session_gate.h"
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

  static constexpr auto record_table() {
    return base::record<ScanArgs>("ScanArgs", base::field("sessionToken", &ScanArgs::session_token),
                                  base::field("hostId", &ScanArgs::host_id),
                                  base::field("lastSuccessfulPort", &ScanArgs::last_successful_port));
  }
};

// Unlike `ScanArgs`, the port is required here, since it names the receiver to activate and is not
// a hint for a scan.
struct ActivateArgs {
  std::string session_token;
  std::string port_name;
  std::string host_id;

  static constexpr auto record_table() {
    return base::record<ActivateArgs>("ActivateArgs", base::field("sessionToken", &ActivateArgs::session_token),
                                      base::field("portName", &ActivateArgs::port_name),
                                      base::field("hostId", &ActivateArgs::host_id));
  }
};

// The step every discovery command starts with once the gate has checked the session with `run_work`: the host id.
std::expected<rf::IdBytes, RfError> checked_host_id(std::string_view host_id) {
  // Parsing comes first in every body so that a malformed host id ends the command before the
  // receivers are touched.
  return as_rf(rf::parse_host_id(host_id));
}

}  // namespace

void register_rf_discovery_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  // The same mapping as most of the receiver commands use, so a session refusal or a radio fault
  // reads alike in both families.
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  // One gate serves the three commands. Listing needs `run_work` just as activating does.
  const app::SessionGate running = app::session_with(clock, auth::Capability::RunWork);

  registry.set_handler("auto_detect_rf_dongle",
                       app::make_command<ScanArgs>(
                           running,
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const ScanArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(const rf::IdBytes host_id, checked_host_id(args.host_id));
                             // The scan answers a single candidate or an error. There is no empty
                             // answer: a result without a candidate leaves through the macro as a
                             // failure.
                             ASSIGN_OR_RETURN(const receivers::RfDongleCandidate found,
                                              as_rf(receivers::auto_detect_rf_receiver(app.receivers, host_id,
                                                                                       args.last_successful_port)));
                             return Json(receivers::serialize_rf_dongle_candidate(found));
                           },
                           localized));

  registry.set_handler("list_connectable_rf_dongles",
                       app::make_command<ScanArgs>(
                           running,
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const ScanArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(const rf::IdBytes host_id, checked_host_id(args.host_id));
                             // Takes the same inputs as the auto-detect scan but returns every
                             // candidate the call lists, in the order it lists them.
                             ASSIGN_OR_RETURN(const std::vector<receivers::RfDongleCandidate> listed,
                                              as_rf(receivers::list_connectable_rf_receivers(
                                                  app.receivers, host_id, args.last_successful_port)));
                             // Begins as an array so that an empty listing is answered as `[]`.
                             Json answer = Json::array();
                             for (const receivers::RfDongleCandidate& candidate : listed) {
                               answer.push_back(receivers::serialize_rf_dongle_candidate(candidate));
                             }
                             return answer;
                           },
                           localized));

  registry.set_handler("activate_rf_dongle",
                       app::make_command<ActivateArgs>(
                           running,
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const ActivateArgs& args) -> std::expected<Json, RfError> {
                             ASSIGN_OR_RETURN(const rf::IdBytes host_id, checked_host_id(args.host_id));
                             // Blanks around the name would keep it from matching a registered
                             // port: " COM3 " is looked up as "COM3". A name of blanks only is
                             // passed on as an empty string. The host id gets no such trimming
                             // here.
                             const std::string port(core::trim_white_space(args.port_name));
                             // The answer is built from the candidate that the activation returns
                             // and not from the arguments, so it shows the receiver as the
                             // receivers layer sees it.
                             ASSIGN_OR_RETURN(const receivers::RfDongleCandidate activated,
                                              as_rf(receivers::activate_rf_receiver(app.receivers, port, host_id)));
                             return Json(receivers::serialize_rf_dongle_candidate(activated));
                           },
                           localized));
}

}  // namespace kestrane::commands
