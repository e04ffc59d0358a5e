#pragma once

// The program's real command registry over a scratch state, with the seeded administrator signed in under a fixed
// session token, so that a bench calls its commands as the main window does, session check included.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/close_confirmation.h"
#include "app/dispatcher.h"
#include "auth/session.h"
#include "commands/registration.h"
#include "scratch_app_state.h"

namespace kestrane::bench {

// Signs the seeded administrator in under `token` (valid for a day) and installs the state into a new dispatcher.
// None, with `scratch.error` set, when the state is missing or the administrator cannot be read.
inline std::unique_ptr<app::Dispatcher> signed_in_dispatcher(ScratchAppState& scratch, std::string_view token,
                                                             app::CloseConfirmation& close_confirmation) {
  if (!scratch.app) return nullptr;
  std::string admin_id;
  {
    auto database = scratch.app->lock_database();
    if (!database) {
      scratch.error = database.error();
      return nullptr;
    }
    auto admin = (*database)->prepare("SELECT id FROM users WHERE username = 'admin'");
    if (!admin || !admin->step().value_or(false)) {
      scratch.error = "no seeded administrator";
      return nullptr;
    }
    admin_id = admin->column_text(0).value_or("");
  }
  auth::LoginSession session{std::string(token),
                             admin_id,
                             "admin",
                             "Administrator",
                             std::chrono::steady_clock::now() + std::chrono::hours(24),
                             auth::PermissionLevel::A};
  (*scratch.app->login_sessions.map().lock())->emplace(std::string(token), std::move(session));
  auto dispatcher = std::make_unique<app::Dispatcher>(commands::build_command_registry({}), close_confirmation);
  dispatcher->install_state(scratch.app);
  return dispatcher;
}

}  // namespace kestrane::bench
