/*
 * Provides the start and stop hooks of the Open Protocol service. Starting depends on the stored
 * enabled flag and turns a failure into a line to report, while stopping returns the failure as an
 * error; both get their wording from failure_text.
 */
#include <expected>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "commands/settings_errors.h"
#include "settings/open_protocol_settings.h"

namespace kestrane::app {

namespace {

std::string failure_text(open_protocol::OpenProtocolServiceError failure) {
  return commands::settings_failure_text(commands::settings_failure_of(std::move(failure)));
}

}  // namespace

ServiceHooks open_protocol_service() {
  return ServiceHooks{
      .auto_start =
          [](AppState& state) {
            std::vector<std::string> lines;
            // Settings that cannot be read start nothing and say nothing, as for the Modbus servers.
            const auto stored = settings::load_open_protocol_settings(state.database);
            // Disabled and unreadable settings both return the empty list, so the caller cannot
            // tell them from a successful start.
            if (!stored || !stored->enabled) return lines;
            auto started = state.open_protocol_service->start();
            // A failed start is only reported as a line; the hook still returns normally.
            if (!started) {
              lines.push_back(std::string(kOpenProtocolAutoStartFailedPrefix) + failure_text(started.error()));
            }
            return lines;
          },
      .shutdown_prefix = kOpenProtocolShutdownPrefix,
      .stop = [](AppState& state) -> std::expected<void, std::string> {
        auto stopped = state.open_protocol_service->stop();
        if (!stopped) return std::unexpected(failure_text(stopped.error()));
        return {};
      },
  };
}

}  // namespace kestrane::app
