#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "commands/communication_settings.h"
#include "commands/modbus_errors.h"
#include "plc/modbus_tcp_server.h"
#include "plc/register_layout.h"
#include "settings/communication_settings.h"

namespace kestrane::app {

namespace {

// The layout a start selects when the settings cannot be read.
constexpr std::string_view kFallbackLayoutText = "plc_binary_v2";

}  // namespace

void select_stored_register_layout(AppState& state) {
  const auto settings = settings::load_communication_settings(state.database);
  // Set even when it is the layout the banks were built with, so that what a start selects never depends on it.
  const std::string_view text = settings ? std::string_view(settings->modbus_register_layout) : kFallbackLayoutText;
  plc::set_register_layout(state.controller->banks, plc::parse_register_layout(text));
}

ServiceHooks modbus_tcp_service() {
  return ServiceHooks{
      .auto_start =
          [](AppState& state) {
            select_stored_register_layout(state);
            std::vector<std::string> lines;
            // Read again: a row that cannot be read now starts nothing and says nothing.
            const auto settings = settings::load_communication_settings(state.database);
            if (!settings || !settings->modbus_tcp_enabled) return lines;
            auto started = plc::start_modbus_tcp_service(state.modbus_tcp_server, state.controller,
                                                         commands::stored_modbus_tcp_settings(state.database));
            if (!started) {
              lines.push_back(std::string(kModbusTcpAutoStartFailedPrefix) +
                              commands::modbus_error_text(commands::modbus_tcp_service_failure(started.error())));
            }
            return lines;
          },
      .shutdown_prefix = kModbusTcpShutdownPrefix,
      .stop = [](AppState& state) -> std::expected<void, std::string> {
        auto stopped = plc::stop_modbus_tcp_service(state.modbus_tcp_server);
        if (!stopped) {
          return std::unexpected(commands::modbus_error_text(commands::modbus_tcp_service_failure(stopped.error())));
        }
        return {};
      },
  };
}

}  // namespace kestrane::app
