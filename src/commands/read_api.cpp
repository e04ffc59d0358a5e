/*
 * Bridges the page's read API commands to the read API service. The status and save commands both
 * end in the same status answer, so the page gets one shape from either, while setting the display
 * unit answers null. Service errors are reduced to their text and carried as settings errors,
 * which a shared mapper turns into command errors.
 */
#include "commands/read_api.h"

#include <expected>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/record.h"
#include "commands/settings_errors.h"
#include "read_api/read_api_service.h"

namespace kestrane::commands {

namespace {

using base::Json;

// `input` is the service's own settings type, so its JSON form is defined with that type, not
// here.
struct ReadApiSaveArgs {
  std::string session_token;
  read_api::ReadApiSettings input;

  static constexpr auto record_table() {
    return base::record<ReadApiSaveArgs>("ReadApiSaveArgs",
                                         base::field("sessionToken", &ReadApiSaveArgs::session_token),
                                         base::field("input", &ReadApiSaveArgs::input));
  }
};

struct ReadApiUnitArgs {
  std::string session_token;
  std::string unit;

  static constexpr auto record_table() {
    return base::record<ReadApiUnitArgs>("ReadApiUnitArgs",
                                         base::field("sessionToken", &ReadApiUnitArgs::session_token),
                                         base::field("unit", &ReadApiUnitArgs::unit));
  }
};

// The service's failure as the settings family carries a text it does not own: unavailable, the text kept inside.
SystemSettingsError settings_error(const read_api::ReadApiError& error) {
  return SystemSettingsError(error.text());
}

// Takes the status by value because the interfaces are filled into it before writing. They are
// listed anew on each call. The service's serializer produces text, which is parsed back into
// JSON, so the field names and layout are decided there alone.
Json status_answer(read_api::ReadApiStatus status) {
  read_api::attach_read_api_interfaces(status, read_api::list_read_api_interfaces());
  return Json::parse(read_api::serialize_read_api_status(status));
}

std::expected<Json, SystemSettingsError> get_status(read_api::ReadApiService& service) {
  auto status = read_api::read_api_status(service);
  if (!status) return std::unexpected(settings_error(status.error()));
  return status_answer(std::move(*status));
}

// The service answers a save with the status, so no second query is needed.
std::expected<Json, SystemSettingsError> save_settings(read_api::ReadApiService& service,
                                                       read_api::ReadApiSettings input) {
  auto status = read_api::save_read_api_settings(service, std::move(input));
  if (!status) return std::unexpected(settings_error(status.error()));
  return status_answer(std::move(*status));
}

// `set` holds only success or an error, so a success has nothing to pass on and the answer is
// null.
std::expected<Json, SystemSettingsError> set_display_unit(read_api::ReadApiService& service, const std::string& unit) {
  if (auto set = read_api::set_read_api_display_unit(service, unit); !set) {
    return std::unexpected(settings_error(set.error()));
  }
  return Json(nullptr);
}

}  // namespace

void register_read_api_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  // Captures nothing, so it can be copied into all three handlers and outlive this function.
  const auto map = [](SystemSettingsError error) { return map_settings_error(std::move(error)); };
  registry.set_handler("get_read_api_status",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return get_status(app.read_api); },
                           map));
  // Saving needs the server settings capability, stricter than the view capability the other two
  // commands ask for.
  registry.set_handler("save_read_api_settings",
                       app::make_command<ReadApiSaveArgs>(
                           app::session_with(clock, auth::Capability::ManageServerSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/, ReadApiSaveArgs args) {
                             return save_settings(app.read_api, std::move(args.input));
                           },
                           map));
  // Changing the display unit needs only the view capability, so a session that may look at the
  // settings may also switch the unit.
  registry.set_handler("set_read_api_display_unit",
                       app::make_command<ReadApiUnitArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/, const ReadApiUnitArgs& args) {
                             return set_display_unit(app.read_api, args.unit);
                           },
                           map));
}

}  // namespace kestrane::commands
