/*
 * Gives start-up and shutdown the hooks of the Modbus RTU server. The start hook reads the stored
 * settings, starts the server if they enable it, and returns the lines to report, none when it is
 * disabled or has started. The stop hook hands a failure back as text. Both work on the retry
 * state and server held in the application state, and both word service errors through the same
 * command error functions.
 */
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "commands/communication_settings.h"
#include "commands/modbus_errors.h"
#include "plc/modbus_rtu_server.h"
#include "settings/communication_settings.h"

namespace kestrane::app {

std::string format_modbus_rtu_autostart_error(const std::optional<plc::ModbusRtuServerStatus>& status,
                                              std::string_view error_text) {
  // A failed start that is still being retried is worded as waiting, and error_text is then left
  // out. Without a named port the general configured-port text stands in its place.
  if (status && status->auto_retrying) {
    const std::string_view port =
        status->waiting_for_port ? std::string_view(*status->waiting_for_port) : plc::kModbusRtuConfiguredPortText;
    return std::string(kModbusRtuWaitingPrefix) + std::string(port) + std::string(kModbusRtuWaitingSuffix);
  }
  return std::string(kModbusRtuAutoStartFailedPrefix) + std::string(error_text);
}

ServiceHooks modbus_rtu_service() {
  return ServiceHooks{
      .auto_start =
          [](AppState& state) {
            std::vector<std::string> lines;
            // Read again, as the TCP entry does: a row that cannot be read now starts nothing and says nothing.
            const auto settings = settings::load_communication_settings(state.database);
            if (!settings || !settings->modbus_rtu_enabled) return lines;
            auto started =
                plc::start_modbus_rtu_service(state.modbus_rtu_retry, state.modbus_rtu_server, state.controller,
                                              commands::stored_modbus_rtu_settings(state.database));
            if (!started) {
              // The start error alone does not tell whether retries are under way, so the status
              // is asked for after the failure.
              auto status = plc::modbus_rtu_service_status(state.modbus_rtu_retry, *state.modbus_rtu_server);
              // A status that cannot be read becomes an empty optional, which selects the plain
              // failure wording with the error text instead of the waiting one.
              const std::optional<plc::ModbusRtuServerStatus> known =
                  status ? std::optional<plc::ModbusRtuServerStatus>(std::move(*status)) : std::nullopt;
              lines.push_back(format_modbus_rtu_autostart_error(
                  known, commands::modbus_error_text(commands::modbus_rtu_service_failure(started.error()))));
            }
            return lines;
          },
      .shutdown_prefix = kModbusRtuShutdownPrefix,
      .stop = [](AppState& state) -> std::expected<void, std::string> {
        auto stopped = plc::stop_modbus_rtu_service(state.modbus_rtu_retry, *state.modbus_rtu_server);
        if (!stopped) {
          return std::unexpected(commands::modbus_error_text(commands::modbus_rtu_service_failure(stopped.error())));
        }
        return {};
      },
  };
}

}  // namespace kestrane::app
