#include "commands/communication_settings_save.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/communication_settings.h"
#include "commands/modbus_errors.h"
#include "commands/settings_errors.h"
#include "plc/controller_publication.h"
#include "plc/modbus_rtu_server.h"
#include "plc/modbus_tcp_server.h"
#include "plc/register_layout.h"

namespace kestrane::commands {

namespace {

using base::Json;
using settings::CommunicationSettings;

struct SaveCommunicationSettingsArgs {
  std::string session_token;
  settings::CommunicationSettingsInput input;

  static constexpr auto record_table() {
    return base::record<SaveCommunicationSettingsArgs>(
        "SaveCommunicationSettingsArgs", base::field("sessionToken", &SaveCommunicationSettingsArgs::session_token),
        base::field("input", &SaveCommunicationSettingsArgs::input));
  }
};

ServerApplyAction action_for(bool wanted, bool running, bool changed) {
  if (!wanted) return running ? ServerApplyAction::Stop : ServerApplyAction::None;
  if (!running) return ServerApplyAction::Start;
  return changed ? ServerApplyAction::Restart : ServerApplyAction::None;
}

bool action_stops(ServerApplyAction action) {
  return action == ServerApplyAction::Stop || action == ServerApplyAction::Restart;
}

bool action_starts(ServerApplyAction action) {
  return action == ServerApplyAction::Start || action == ServerApplyAction::Restart;
}

Json apply_error_answer(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

// A status that cannot be read counts as not running; a failed stop is dropped, and a restart starts all the same.
std::optional<std::string> apply_to_modbus_tcp(app::AppState& app, const CommunicationSettings& previous,
                                               const CommunicationSettings& saved) {
  const auto status = plc::modbus_tcp_service_status(app.modbus_tcp_server);
  const ServerApplyAction action = modbus_tcp_apply_action(previous, saved, status && status->running);
  if (action_stops(action)) (void)plc::stop_modbus_tcp_service(app.modbus_tcp_server);
  if (!action_starts(action)) return std::nullopt;
  auto started =
      plc::start_modbus_tcp_service(app.modbus_tcp_server, app.controller, stored_modbus_tcp_settings(app.database));
  if (started) return std::nullopt;
  return modbus_error_text(modbus_tcp_service_failure(std::move(started.error())));
}

// As the TCP step; the slave is active while it runs or its auto-retry worker waits for the port, and its stop
// ends the worker too.
std::optional<std::string> apply_to_modbus_rtu(app::AppState& app, const CommunicationSettings& previous,
                                               const CommunicationSettings& saved) {
  const auto status = plc::modbus_rtu_service_status(app.modbus_rtu_retry, *app.modbus_rtu_server);
  const bool active = status && (status->running || status->auto_retrying);
  const ServerApplyAction action = modbus_rtu_apply_action(previous, saved, active);
  if (action_stops(action)) (void)plc::stop_modbus_rtu_service(app.modbus_rtu_retry, *app.modbus_rtu_server);
  if (!action_starts(action)) return std::nullopt;
  auto started = plc::start_modbus_rtu_service(app.modbus_rtu_retry, app.modbus_rtu_server, app.controller,
                                               stored_modbus_rtu_settings(app.database));
  if (started) return std::nullopt;
  return modbus_error_text(modbus_rtu_service_failure(std::move(started.error())));
}

// The row as it was is read on a hold of its own; the checks, the UPDATE and the read-back share one, so no other
// database user sees the row between the write and the read. The servers are touched only once it is released:
// their starts load the settings under the same lock.
std::expected<Json, SystemSettingsError> save_communication_settings(app::AppState& app,
                                                                     SaveCommunicationSettingsArgs args) {
  ASSIGN_OR_RETURN(const CommunicationSettings previous, settings::load_communication_settings(app.database));
  CommunicationSettings saved;
  {
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    ASSIGN_OR_RETURN(const auto checked, settings::check_communication_settings_input(std::move(args.input)));
    RETURN_IF_ERROR(settings::update_communication_settings(*database, checked));
    ASSIGN_OR_RETURN(auto row, settings::query_communication_settings(*database));
    saved = settings::modbus_settings_of(std::move(row));
  }

  const plc::ModbusRegisterLayout layout = plc::parse_register_layout(saved.modbus_register_layout);
  if (plc::current_register_layout(*app.controller) != layout) plc::set_register_layout(app.controller->banks, layout);

  // Independent steps: a failure of one never skips the other.
  const std::optional<std::string> tcp_error = apply_to_modbus_tcp(app, previous, saved);
  const std::optional<std::string> rtu_error = apply_to_modbus_rtu(app, previous, saved);
  // Member by member, so that the settings object is moved in rather than copied out of an initializer list. The
  // members sit in a vector whose growth copies them (a constant key makes the move throwing), so it is made large
  // enough first: otherwise the settings object is copied twice.
  Json answer = Json::object();
  answer.get_ref<Json::object_t&>().reserve(4);
  answer["settings"] = base::write_answer(base::AnswerTable<CommunicationSettings>::table, saved);
  answer["modbus_tcp_apply_error"] = apply_error_answer(tcp_error);
  answer["modbus_rtu_apply_error"] = apply_error_answer(rtu_error);
  answer["open_protocol_apply_error"] = nullptr;
  return answer;
}

}  // namespace

ServerApplyAction modbus_tcp_apply_action(const CommunicationSettings& previous, const CommunicationSettings& saved,
                                          bool running) {
  const bool changed = previous.modbus_tcp_bind_ip != saved.modbus_tcp_bind_ip ||
                       previous.modbus_tcp_port != saved.modbus_tcp_port ||
                       previous.modbus_tcp_unit_id != saved.modbus_tcp_unit_id ||
                       previous.modbus_tcp_max_clients != saved.modbus_tcp_max_clients ||
                       previous.modbus_tcp_idle_disconnect_secs != saved.modbus_tcp_idle_disconnect_secs;
  return action_for(saved.modbus_tcp_enabled, running, changed);
}

ServerApplyAction modbus_rtu_apply_action(const CommunicationSettings& previous, const CommunicationSettings& saved,
                                          bool active) {
  const bool changed = previous.modbus_rtu_port != saved.modbus_rtu_port ||
                       previous.modbus_rtu_baud_rate != saved.modbus_rtu_baud_rate ||
                       previous.modbus_rtu_data_bits != saved.modbus_rtu_data_bits ||
                       previous.modbus_rtu_parity != saved.modbus_rtu_parity ||
                       previous.modbus_rtu_stop_bits != saved.modbus_rtu_stop_bits ||
                       previous.modbus_rtu_slave_id != saved.modbus_rtu_slave_id;
  return action_for(saved.modbus_rtu_enabled, active, changed);
}

void register_communication_settings_save_command(app::CommandRegistry& registry,
                                                  const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "save_communication_settings",
      app::make_command<SaveCommunicationSettingsArgs>(
          app::session_with(clock, auth::Capability::ManageCommunicationLayout),
          [](app::AppState& app, const auth::LoginSession& /*session*/, SaveCommunicationSettingsArgs args) {
            return save_communication_settings(app, std::move(args));
          },
          [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
}

}  // namespace kestrane::commands
