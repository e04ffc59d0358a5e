#include "commands/active_work_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_release.h"
#include "base/expected_macros.h"
#include "commands/modbus_errors.h"
#include "core/work_mode_kind.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct SetModeArgs {
  std::string session_token;
  std::optional<std::string> mode;  // none: the argument was null or absent
};

std::expected<SetModeArgs, std::string> read_set_mode(base::CommandArguments& arguments) {
  ASSIGN_OR_RETURN(auto token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(auto mode, arguments.get<std::optional<std::string>>("mode"));
  return SetModeArgs{std::move(token), std::move(mode)};
}

std::expected<void, ModbusServerError> require_run_work(app::AppState& app, auth::MonotonicClock& clock,
                                                        std::string_view token) {
  app::AppSessionResources resources(app);
  auth::SessionContext session{app.login_sessions, app.database, resources};
  RETURN_IF_ERROR(auth::require_session_capability(session, token, auth::Capability::RunWork, clock.now()));
  return {};
}

// The key is parsed before the lock is taken, so a refused key never touches the stored mode. The lock is held
// only to store the byte.
std::expected<Json, ModbusServerError> set_active_work_mode(app::AppState& app, auth::MonotonicClock& clock,
                                                            const SetModeArgs& args) {
  RETURN_IF_ERROR(require_run_work(app, clock, args.session_token));
  std::uint8_t code = core::kNoWorkModeCode;
  if (args.mode) {
    const std::optional<core::WorkModeKind> kind = core::parse_work_mode_kind(*args.mode);
    if (!kind) return std::unexpected(ModbusServerError(ModbusErrorKind::UnsupportedWorkMode, *args.mode));
    code = core::work_mode_code(*kind);
  }
  ASSIGN_OR_RETURN(auto active, app.work.active_work_mode.lock(), [&app](const std::string&) {
    return std::unexpected(ModbusServerError(ModbusErrorKind::LockPoisoned, app.work.active_work_mode.name()));
  });
  *active = code;
  return Json(nullptr);
}

}  // namespace

void register_active_work_mode_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "set_active_work_mode",
      app::make_command(
          read_set_mode,
          [clock](app::AppState& app, const SetModeArgs& args) { return set_active_work_mode(app, *clock, args); },
          [](const ModbusServerError& error) { return modbus_error_to_command_error(error); }));
}

}  // namespace kestrane::commands
