#pragma once

// The program's real command registry over a scratch state, with the seeded administrator signed in under a fixed
// session token, so that a bench calls its commands as the main window does, session check included.

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "auth/session.h"
#include "base/json_reader.h"
#include "commands/registration.h"
#include "scratch_app_state.h"

namespace kestrane::bench {

// Signs the seeded administrator of `app` in under `token`, valid for a day; why not when the administrator cannot
// be read.
inline std::expected<void, std::string> sign_in_administrator(app::AppState& app, std::string_view token) {
  std::string admin_id;
  {
    auto database = app.lock_database();
    if (!database) return std::unexpected(database.error());
    auto admin = (*database)->prepare("SELECT id FROM users WHERE username = 'admin'");
    if (!admin || !admin->step().value_or(false)) return std::unexpected(std::string("no seeded administrator"));
    auto id = admin->column_text(0);
    if (!id) return std::unexpected(id.error().message);
    admin_id = std::move(*id);
  }
  auth::LoginSession session{std::string(token),
                             admin_id,
                             "admin",
                             "Administrator",
                             std::chrono::steady_clock::now() + std::chrono::hours(24),
                             auth::PermissionLevel::A};
  (*app.login_sessions.map().lock())->emplace(std::string(token), std::move(session));
  return {};
}

// Signs the seeded administrator in under `token` (valid for a day) and installs the state into a new dispatcher.
// None, with `scratch.error` set, when the state is missing or the administrator cannot be read.
inline std::unique_ptr<app::Dispatcher> signed_in_dispatcher(ScratchAppState& scratch, std::string_view token,
                                                             app::CloseConfirmation& close_confirmation) {
  if (!scratch.app) return nullptr;
  if (auto signed_in = sign_in_administrator(*scratch.app, token); !signed_in) {
    scratch.error = signed_in.error();
    return nullptr;
  }
  auto dispatcher = std::make_unique<app::Dispatcher>(commands::build_command_registry({}), close_confirmation);
  dispatcher->install_state(scratch.app);
  return dispatcher;
}

// One call from the main window, waited for: the command's answer, or why there is none (the dispatcher refused the
// call, or the command's error value as JSON text).
inline std::expected<base::Json, std::string> call_and_wait(app::Dispatcher& dispatcher, std::string name,
                                                            base::Json args) {
  std::promise<app::CommandResult> answer;
  auto future = answer.get_future();
  if (!dispatcher.dispatch_command({"main",
                                    std::move(name),
                                    std::move(args),
                                    [&](app::CommandResult r) { answer.set_value(std::move(r)); },
                                    {}})) {
    return std::unexpected(std::string("the dispatcher refused the call"));
  }
  app::CommandResult result = future.get();
  if (!result) return std::unexpected(result.error().dump());
  return std::move(*result);
}

// A scratch state, the program's real command registry over it once `sign_in` has run, and the calls a bench makes
// through it as the main window does. `error` says why a part is missing or a call had no answer.
struct SignedInScratch {
  ScratchAppState scratch;
  app::CloseConfirmation close_confirmation;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::string& error = scratch.error;

  explicit SignedInScratch(std::string_view folder_prefix) : scratch(folder_prefix) {}

  // The administrator signed in under `token` and the dispatcher made; false, with `error` set, when either failed.
  bool sign_in(std::string_view token) {
    dispatcher = signed_in_dispatcher(scratch, token, close_confirmation);
    return dispatcher != nullptr;
  }

  // One call from the main window, waited for; its answer, or none with `error` set.
  std::optional<base::Json> call(std::string name, base::Json args) {
    auto result = call_and_wait(*dispatcher, std::move(name), std::move(args));
    if (!result) {
      error = std::move(result.error());
      return std::nullopt;
    }
    return std::move(*result);
  }
};

}  // namespace kestrane::bench
