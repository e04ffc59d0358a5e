/*
 * Exposes start, stop and status of the Open Protocol service as session-checked commands. Each
 * body calls the service once, wraps a failure as a `SystemSettingsError`, and otherwise answers
 * JSON. Registration walks a small table of name, capability and body, giving every command the
 * same session check and error mapping.
 */
#include "commands/open_protocol_server.h"

#include <expected>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "commands/settings_errors.h"

namespace kestrane::commands {

namespace {

using base::Json;

// An absent text becomes JSON null, so its key stays in the answer; a present but empty text stays
// an empty string.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

std::expected<Json, SystemSettingsError> start_open_protocol_server(app::AppState& app) {
  auto started = app.open_protocol_service->start();
  if (!started) return std::unexpected(SystemSettingsError(std::move(started.error())));
  return Json();
}

std::expected<Json, SystemSettingsError> stop_open_protocol_server(app::AppState& app) {
  auto stopped = app.open_protocol_service->stop();
  if (!stopped) return std::unexpected(SystemSettingsError(std::move(stopped.error())));
  return Json();
}

std::expected<Json, SystemSettingsError> open_protocol_server_status(app::AppState& app) {
  auto status = app.open_protocol_service->status();
  if (!status) return std::unexpected(SystemSettingsError(std::move(status.error())));
  // All four fields come from the one `status()` call above, so the answer describes a single
  // reading of the service.
  return Json{
      {"running", status->running},
      {"current_clients", status->current_clients},
      {"bind_address", optional_text(status->bind_address)},
      {"last_error", optional_text(status->last_error)},
  };
}

}  // namespace

void register_open_protocol_server_commands(app::CommandRegistry& registry,
                                            const std::shared_ptr<auth::MonotonicClock>& clock) {
  struct ServerCommand {
    const char* name;
    auth::Capability capability;
    // A plain function pointer is enough because the bodies need only the application state, never
    // the session or its token.
    std::expected<Json, SystemSettingsError> (*body)(app::AppState&);
  };
  const ServerCommand commands[] = {
      {"start_open_protocol_server", auth::Capability::ManageCommunicationLayout, start_open_protocol_server},
      {"stop_open_protocol_server", auth::Capability::ManageCommunicationLayout, stop_open_protocol_server},
      {"open_protocol_server_status", auth::Capability::ViewSystemSettings, open_protocol_server_status},
  };
  // The body pointer is copied into the handler. Capturing `command` by reference would dangle,
  // since the table is local and gone once registration returns.
  for (const ServerCommand& command : commands) {
    registry.set_handler(command.name,
                         app::make_command<app::SessionTokenArgs>(
                             app::session_with(clock, command.capability),
                             [body = command.body](app::AppState& app, const auth::LoginSession&,
                                                   const app::SessionTokenArgs&) { return body(app); },
                             [](SystemSettingsError error) { return map_settings_error(std::move(error)); }));
  }
}

}  // namespace kestrane::commands
