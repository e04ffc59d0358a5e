#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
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
            return std::vector<std::string>{};
          },
      .shutdown_prefix = kModbusTcpShutdownPrefix,
      .stop = {},
  };
}

}  // namespace kestrane::app
