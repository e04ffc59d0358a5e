#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "receivers/session_threads.h"
#include "rf/rf_errors.h"

namespace kestrane::app {

ServiceHooks receiver_sessions_service() {
  return ServiceHooks{
      .auto_start = {},
      .shutdown_prefix = kRfShutdownPrefix,
      .stop = [](AppState& state) -> std::expected<void, std::string> {
        // The shutdown's error list says the failure in the family's words.
        if (auto stopped = receivers::shutdown_rf_sessions(state.receivers); !stopped) {
          return rf::as_fault_text(stopped.error());
        }
        return {};
      },
  };
}

}  // namespace kestrane::app
