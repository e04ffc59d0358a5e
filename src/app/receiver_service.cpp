#include "app/app_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "receivers/session_threads.h"

namespace kestrane::app {

ServiceHooks receiver_sessions_service() {
  return ServiceHooks{
      .auto_start = {},
      .shutdown_prefix = kRfShutdownPrefix,
      .stop = [](AppState& state) { return receivers::shutdown_rf_sessions(state.receivers); },
  };
}

}  // namespace kestrane::app
