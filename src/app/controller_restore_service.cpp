/*
 * Supplies the start-up hook that restores the controller state from the database, turning a
 * failure into one prefixed line and success into an empty list.
 */
#include <expected>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"
#include "base/expected_macros.h"
#include "plc/runtime_state.h"

namespace kestrane::app {

ServiceHooks controller_restore_service() {
  return ServiceHooks{
      .auto_start =
          [](AppState& state) {
            std::vector<std::string> lines;
            // The inner lambda gives the macro a function returning std::expected to leave early,
            // so a failed database lock skips the restore.
            auto restored = [&state]() -> std::expected<void, std::string> {
              ASSIGN_OR_RETURN(auto connection, state.lock_database());
              return plc::restore_controller_state(*connection, *state.controller);
            }();
            if (!restored) lines.push_back(std::string(kControllerRestoreFailedPrefix) + restored.error());
            return lines;
          },
      // Nothing runs afterwards, so there is nothing to stop at exit.
      .shutdown_prefix = {},
      .stop = {},
  };
}

}  // namespace kestrane::app
