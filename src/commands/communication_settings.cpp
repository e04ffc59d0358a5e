/*
 * Answers the plant-link commands by calling the settings store and the plc services and turning
 * what they return into JSON. Each body takes just the AppState. The registration at the end puts
 * the session gate in front of it and the mapper of its error type behind it, so a body neither
 * checks rights nor builds a command error. A start is handed a loader instead of settings, and
 * the two loaders defined here also serve the starts that follow a save. The running servers and
 * the RTU retry state live in the AppState, which the start, stop and status bodies share.
 */
#include "commands/communication_settings.h"

#include <expected>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "commands/modbus_errors.h"
#include "commands/settings_errors.h"
#include "plc/controller_publication.h"
#include "plc/modbus_rtu_server.h"
#include "plc/modbus_tcp_server.h"
#include "plc/register_map.h"
#include "settings/communication_settings.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The rows are the same whatever the registers hold, so the only state read is the layout in force.
std::expected<Json, ModbusServerError> list_modbus_register_map(app::AppState& app) {
  // Made an array explicitly, because a default Json is null: with no rows the answer is still an
  // empty list.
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

// The load takes the database lock itself, so this body must not be called by code that already
// holds it.
std::expected<Json, SystemSettingsError> get_communication_settings(app::AppState& app) {
  auto settings = settings::load_communication_settings(app.database);
  if (!settings) return std::unexpected(SystemSettingsError(std::move(settings.error())));
  // The save command writes its `settings` member through this same table, so both answers have
  // one shape and a change to the table changes both.
  return base::write_answer(base::AnswerTable<settings::CommunicationSettings>::table, *settings);
}

std::expected<Json, ModbusServerError> start_modbus_tcp_server(app::AppState& app) {
  // The service gets a function to call, so the row is read during the start and a failed read
  // comes back as a failure of the start, through the same branch as the others.
  auto started =
      plc::start_modbus_tcp_service(app.modbus_tcp_server, app.controller, stored_modbus_tcp_settings(app.database));
  if (!started) return std::unexpected(ModbusServerError(modbus_tcp_service_failure(std::move(started.error()))));
  // A default Json is null, which is the whole answer of a successful start or stop.
  return Json();
}

std::expected<Json, ModbusServerError> stop_modbus_tcp_server(app::AppState& app) {
  auto stopped = plc::stop_modbus_tcp_service(app.modbus_tcp_server);
  if (!stopped) return std::unexpected(ModbusServerError(modbus_tcp_service_failure(std::move(stopped.error()))));
  return Json();
}

// Keeps an absent text apart from an empty one: nullopt becomes null, while an empty string stays
// "".
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

std::expected<Json, ModbusServerError> modbus_tcp_server_status(app::AppState& app) {
  auto status = plc::modbus_tcp_service_status(app.modbus_tcp_server);
  if (!status) return std::unexpected(ModbusServerError(modbus_tcp_service_failure(std::move(status.error()))));
  // The service gives empty diagnostics unless a run serves, so the texts are null and the counters 0 then.
  const plc::ModbusTcpDiagnostics& d = status->diagnostics;
  // A brace list in which each element is a pair led by a string becomes a JSON object. An element
  // of another shape would turn the whole answer into an array.
  return Json{
      {"running", status->running},
      {"last_client", optional_text(d.last_client)},
      {"last_request", optional_text(d.last_request)},
      {"last_response", optional_text(d.last_response)},
      {"last_activity_utc", optional_text(d.last_activity_utc)},
      {"request_count", d.request_count},
      {"success_count", d.success_count},
      {"failure_count", d.failure_count},
      {"fc03_request_count", d.fc03_request_count},
      {"fc03_failure_count", d.fc03_failure_count},
      {"fc04_request_count", d.fc04_request_count},
      {"fc04_failure_count", d.fc04_failure_count},
  };
}

std::expected<Json, ModbusServerError> start_modbus_rtu_server(app::AppState& app) {
  // Start takes the server pointer itself, while stop and status take the object it points to. The
  // retry state goes along so that a port that cannot be opened leaves a worker waiting for it.
  auto started = plc::start_modbus_rtu_service(app.modbus_rtu_retry, app.modbus_rtu_server, app.controller,
                                               stored_modbus_rtu_settings(app.database));
  if (!started) return std::unexpected(ModbusServerError(modbus_rtu_service_failure(std::move(started.error()))));
  return Json();
}

std::expected<Json, ModbusServerError> stop_modbus_rtu_server(app::AppState& app) {
  // The retry state is passed too because a stop has to end a waiting worker as well as a running
  // slave; otherwise the worker could still bring the slave up afterwards.
  auto stopped = plc::stop_modbus_rtu_service(app.modbus_rtu_retry, *app.modbus_rtu_server);
  if (!stopped) return std::unexpected(ModbusServerError(modbus_rtu_service_failure(std::move(stopped.error()))));
  return Json();
}

std::expected<Json, ModbusServerError> modbus_rtu_server_status(app::AppState& app) {
  auto status = plc::modbus_rtu_service_status(app.modbus_rtu_retry, *app.modbus_rtu_server);
  if (!status) return std::unexpected(ModbusServerError(modbus_rtu_service_failure(std::move(status.error()))));
  // `running` alone does not tell whether the slave is idle: after a start that found its port
  // unavailable it is false while `auto_retrying` is true and `waiting_for_port` names the port.
  return Json{
      {"running", status->running},
      {"auto_retrying", status->auto_retrying},
      {"waiting_for_port", optional_text(status->waiting_for_port)},
  };
}

}  // namespace

// The returned function keeps a reference to the lock, so the database must outlive it. Each call
// loads the row again and therefore sees the latest save. Since the call takes the database lock,
// a start must not be made while that lock is held.
plc::ModbusTcpSettingsLoader stored_modbus_tcp_settings(base::NamedLock<db::Connection>& database) {
  return [&database]() -> std::expected<plc::ModbusTcpStartSettings, std::string> {
    auto stored = settings::load_communication_settings(database);
    if (!stored) return std::unexpected(settings::load_failure_text(stored.error()));
    // The saved enabled flag is not handed over, so an explicit start does not learn of it from
    // here; the save command is where that flag decides. Designated initializers must follow the
    // order in which the struct declares its members.
    return plc::ModbusTcpStartSettings{
        .bind_ip = std::move(stored->modbus_tcp_bind_ip),
        .port = stored->modbus_tcp_port,
        .unit_id = stored->modbus_tcp_unit_id,
        .max_clients = stored->modbus_tcp_max_clients,
        .idle_disconnect_secs = stored->modbus_tcp_idle_disconnect_secs,
    };
  };
}

plc::ModbusRtuSettingsLoader stored_modbus_rtu_settings(base::NamedLock<db::Connection>& database) {
  return [&database]() -> std::expected<plc::ModbusRtuStartSettings, std::string> {
    auto stored = settings::load_communication_settings(database);
    if (!stored) return std::unexpected(settings::load_failure_text(stored.error()));
    // The port and parity strings are moved out of `stored`, which is a local of this call, so the
    // next call is unaffected and loads its own copy.
    return plc::ModbusRtuStartSettings{
        .port = std::move(stored->modbus_rtu_port),
        .slave_id = stored->modbus_rtu_slave_id,
        .line =
            serial::RtuLineSettings{
                .baud_rate = stored->modbus_rtu_baud_rate,
                .data_bits = stored->modbus_rtu_data_bits,
                .parity = std::move(stored->modbus_rtu_parity),
                .stop_bits = stored->modbus_rtu_stop_bits,
            },
    };
  };
}

void register_communication_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("list_modbus_register_map",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return list_modbus_register_map(app); },
                           [](const ModbusServerError& error) { return modbus_error_to_command_error(error); }));
  // This mapper takes the error by value because it moves it on, whereas the Modbus mapper reads
  // it by reference.
  registry.set_handler("get_communication_settings",
                       app::make_command<app::SessionTokenArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const app::SessionTokenArgs& /*args*/) { return get_communication_settings(app); },
                           [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));

  // One row per server command. A plain function pointer is enough for the body because the six
  // share one signature and need neither the session nor the arguments.
  struct ModbusServerCommand {
    const char* name;
    auth::Capability capability;
    std::expected<Json, ModbusServerError> (*body)(app::AppState&);
  };
  // Starting and stopping change a server and need the managing capability; reading a status needs
  // just the viewing one. A new row must keep to that split, as the loop applies whatever
  // capability it finds.
  const ModbusServerCommand server_commands[] = {
      {"start_modbus_tcp_server", auth::Capability::ManageCommunicationLayout, start_modbus_tcp_server},
      {"stop_modbus_tcp_server", auth::Capability::ManageCommunicationLayout, stop_modbus_tcp_server},
      {"modbus_tcp_server_status", auth::Capability::ViewSystemSettings, modbus_tcp_server_status},
      {"start_modbus_rtu_server", auth::Capability::ManageCommunicationLayout, start_modbus_rtu_server},
      {"stop_modbus_rtu_server", auth::Capability::ManageCommunicationLayout, stop_modbus_rtu_server},
      {"modbus_rtu_server_status", auth::Capability::ViewSystemSettings, modbus_rtu_server_status},
  };
  for (const ModbusServerCommand& command : server_commands) {
    // The body pointer is copied into the handler. Capturing `command` by reference would leave
    // the handler pointing into a local array that is gone once registration returns.
    registry.set_handler(command.name,
                         app::make_command<app::SessionTokenArgs>(
                             app::session_with(clock, command.capability),
                             [body = command.body](app::AppState& app, const auth::LoginSession&,
                                                   const app::SessionTokenArgs&) { return body(app); },
                             [](const ModbusServerError& error) { return modbus_error_to_command_error(error); }));
  }
}

}  // namespace kestrane::commands
