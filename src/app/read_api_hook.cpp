/*
 * Supplies the read API's start and stop hooks, both acting on the read_api member of the
 * application state.
 */
#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "read_api/read_api_service.h"

namespace kestrane::app {

ServiceHooks read_api_service_hooks() {
  return ServiceHooks{
      .auto_start = [](AppState& state) -> std::vector<std::string> {
        const auto outcome = read_api::start_read_api_service(state.read_api);
        // The outcome is not itself an error type: only one for which this call yields a text
        // counts as a failure, and any other gives an empty list.
        if (auto failure = read_api::read_api_start_failure(outcome)) {
          return {std::string(kReadApiAutoStartFailedPrefix) + *failure};
        }
        return {};
      },
      .shutdown_prefix = kReadApiShutdownPrefix,
      .stop = [](AppState& state) -> std::expected<void, std::string> {
        if (auto stopped = read_api::shutdown_read_api_service(state.read_api); !stopped) {
          return std::unexpected(stopped.error().text());
        }
        return {};
      },
  };
}

}  // namespace kestrane::app
