/*
 * Turns the mode key a page sends into a one-byte code and stores it in the shared application
 * state. The registered handler passes the session gate, then calls the setter, which parses,
 * locks and writes in that order, so each failure returns before the write. The code is not kept
 * per session: a later call overwrites an earlier one, whichever session made it.
 */
#include "commands/active_work_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/modbus_errors.h"
#include "core/work_mode_kind.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct SetModeArgs {
  std::string session_token;
  std::optional<std::string> mode;  // none: the argument was null or absent

  static constexpr auto record_table() {
    return base::record<SetModeArgs>("SetModeArgs", base::field("sessionToken", &SetModeArgs::session_token),
                                     base::field("mode", &SetModeArgs::mode));
  }
};

// The key is parsed before the lock is taken, so a refused key never touches the stored mode. The lock is held
// only to store the byte.
std::expected<Json, ModbusServerError> set_active_work_mode(app::AppState& app, const SetModeArgs& args) {
  // Stays as it is when no mode is given, so a null or absent argument clears the stored mode
  // rather than leaving the former one.
  std::uint8_t code = core::kNoWorkModeCode;
  if (args.mode) {
    const std::optional<core::WorkModeKind> kind = core::parse_work_mode_kind(*args.mode);
    // A key that is present but unknown is an error, not another way to say none; the error
    // carries the key as sent.
    if (!kind) return std::unexpected(ModbusServerError(ModbusErrorKind::UnsupportedWorkMode, *args.mode));
    code = core::work_mode_code(*kind);
  }
  // The lock's own error text is dropped; the caller gets the lock's name instead.
  ASSIGN_OR_RETURN(auto active, app.work.active_work_mode.lock(), [&app](const std::string&) {
    return std::unexpected(ModbusServerError(ModbusErrorKind::LockPoisoned, app.work.active_work_mode.name()));
  });
  *active = code;
  return Json(nullptr);
}

}  // namespace

void register_active_work_mode_commands(app::CommandRegistry& registry,
                                        const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler("set_active_work_mode",
                       app::make_command<SetModeArgs>(
                           app::session_with(clock, auth::Capability::RunWork),
                           [](app::AppState& app, const auth::LoginSession& /*session*/, const SetModeArgs& args) {
                             return set_active_work_mode(app, args);
                           },
                           [](const ModbusServerError& error) { return modbus_error_to_command_error(error); }));
}

}  // namespace kestrane::commands
