/*
 * Reads and saves the Open Protocol settings, and aligns the running server with a save. A save
 * goes through fixed steps: load the previous settings, check and store the input under the
 * database guard, release the guard, then stop, start or restart the server as needed. Errors
 * before the server step fail the command, while an error of the server step travels inside the
 * successful answer.
 */
#include "commands/open_protocol_settings.h"

#include <expected>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/settings_errors.h"

namespace kestrane::commands {

namespace {

using base::Json;
using settings::OpenProtocolSettings;
using settings::OpenProtocolSettingsInput;

struct OpenProtocolSaveArgs {
  std::string session_token;
  OpenProtocolSettingsInput input;

  // Ties the JSON keys to the members: the page sends `sessionToken`, not the member's
  // `session_token`.
  static constexpr auto record_table() {
    return base::record<OpenProtocolSaveArgs>("OpenProtocolSaveArgs",
                                              base::field("sessionToken", &OpenProtocolSaveArgs::session_token),
                                              base::field("input", &OpenProtocolSaveArgs::input));
  }
};

// The answer of a save: the settings as read back and the failure text of the server operation, if one failed.
struct OpenProtocolSettingsSaveResult {
  OpenProtocolSettings settings;
  std::optional<std::string> open_protocol_apply_error;
};

// The keys of the save's answer, with the settings nested under their own key rather than spread
// beside the error.
constexpr auto kSaveResultAnswer = base::answer<OpenProtocolSettingsSaveResult>(
    base::out("settings", &OpenProtocolSettingsSaveResult::settings),
    base::out("open_protocol_apply_error", &OpenProtocolSettingsSaveResult::open_protocol_apply_error));

std::expected<Json, SystemSettingsError> get_open_protocol_settings(app::AppState& app) {
  ASSIGN_OR_RETURN(const OpenProtocolSettings settings, settings::load_open_protocol_settings(app.database));
  return base::write_answer(base::AnswerTable<OpenProtocolSettings>::table, settings);
}

std::expected<Json, SystemSettingsError> save_open_protocol_settings(app::AppState& app,
                                                                     OpenProtocolSettingsInput input) {
  // What the server runs on now, read before anything is checked or written.
  ASSIGN_OR_RETURN(const OpenProtocolSettings previous, settings::load_open_protocol_settings(app.database));
  // Declared outside the block below so that the stored settings outlive the database guard.
  OpenProtocolSettingsSaveResult result;
  {
    ASSIGN_OR_RETURN(auto database, app.database.take());
    // Checked before the store, so refused input returns here with nothing written; the guard is
    // released on that early return too.
    RETURN_IF_ERROR(settings::check_open_protocol_settings_input(input));
    // Later steps use the settings the store gives back, not `input`, so the server is compared
    // with what was really saved.
    ASSIGN_OR_RETURN(result.settings, settings::store_open_protocol_settings(*database, input));
  }
  // The database is released: a start loads the stored settings itself.
  result.open_protocol_apply_error =
      apply_open_protocol_settings(*app.open_protocol_service, previous, result.settings);
  return base::write_answer(kSaveResultAnswer, result);
}

// Turns the outcome of a service operation into the answer's optional text: none on success,
// otherwise the text the settings family gives the same failure.
std::optional<std::string> failure_text(std::expected<void, open_protocol::OpenProtocolServiceError> done) {
  if (done) return std::nullopt;
  return settings_failure_text(settings_failure_of(std::move(done.error())));
}

}  // namespace

std::optional<std::string> apply_open_protocol_settings(open_protocol::OpenProtocolService& service,
                                                        const OpenProtocolSettings& previous,
                                                        const OpenProtocolSettings& saved) {
  const auto status = service.status();
  // `has_value()` comes first because `status` may hold an error, and reading a value through it
  // then would be undefined behaviour.
  const bool running = status.has_value() && status->running;
  using enum settings::OpenProtocolApplyAction;
  // The choice rests on three facts: whether the saved settings enable the server, whether it runs
  // now, and whether the settings it depends on changed.
  switch (settings::open_protocol_apply_action(saved.enabled, running,
                                               settings::open_protocol_server_settings_differ(previous, saved))) {
    case None:
      return std::nullopt;
    case Stop:
      return failure_text(service.stop());
    case Start:
      return failure_text(service.start());
    case Restart:
      // A failed stop ends the restart with its own text and no start is tried. If the stop
      // succeeds and the start fails, the start's text is returned.
      if (auto stopped = failure_text(service.stop())) return stopped;
      return failure_text(service.start());
  }
  return std::nullopt;
}

void register_open_protocol_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("get_open_protocol_settings",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return get_open_protocol_settings(app); },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
  registry.set_handler("save_open_protocol_settings",
                       app::make_command<OpenProtocolSaveArgs>(
                           app::session_with(clock, auth::Capability::ManageCommunicationLayout),
                           [](app::AppState& app, const auth::LoginSession& /*session*/, OpenProtocolSaveArgs args) {
                             // Only the input goes on; the session token has done its work once
                             // the session check has passed.
                             return save_open_protocol_settings(app, std::move(args.input));
                           },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
