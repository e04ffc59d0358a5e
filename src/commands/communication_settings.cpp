#include "commands/communication_settings.h"

#include <expected>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "commands/modbus_errors.h"
#include "commands/settings_errors.h"
#include "plc/controller_publication.h"
#include "plc/register_map.h"
#include "settings/communication_settings.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The rows are the same whatever the registers hold, so the only state read is the layout in force.
std::expected<Json, ModbusServerError> list_modbus_register_map(app::AppState& app) {
  Json rows = Json::array();
  for (const plc::RegisterMapRow& row : plc::register_map_rows(plc::current_register_layout(*app.controller))) {
    rows.push_back(Json{
        {"kind", std::string(plc::register_kind_text(row.kind))},
        {"tag", std::string(row.tag)},
        {"display_address", row.display_address},
        {"zero_based_address", row.zero_based_address},
        {"count", row.count},
        {"value_type", std::string(plc::register_value_type_text(row.value_type))},
        {"notes", std::string(row.notes)},
    });
  }
  return rows;
}

std::expected<Json, SystemSettingsError> get_communication_settings(app::AppState& app) {
  auto settings = settings::load_communication_settings(app.database);
  if (!settings) return std::unexpected(SystemSettingsError(std::move(settings.error())));
  return base::write_answer(base::AnswerTable<settings::CommunicationSettings>::table, *settings);
}

}  // namespace

void register_communication_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("list_modbus_register_map",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return list_modbus_register_map(app); },
                           [](const ModbusServerError& error) { return modbus_error_to_command_error(error); }));
  registry.set_handler("get_communication_settings",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return get_communication_settings(app); },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
