#pragma once

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "commands/document_sessions.h"
#include "commands/export_save.h"

namespace kestrane::commands {

// What the command bodies need besides the application state.
struct CommandEnvironment {
  // The monotonic clock the session check, the login throttle and the session lifetimes read.
  std::shared_ptr<auth::MonotonicClock> clock = std::make_shared<auth::SteadyClock>();
  // The sessions each page signed in, ended when its document closes; the program's wiring hands the same registry
  // to the shell's document-closed hook.
  std::shared_ptr<DocumentSessions> document_sessions = std::make_shared<DocumentSessions>();
  // The door's save dialog for the export commands; the program's wiring attaches it when a door starts.
  std::shared_ptr<ExportSaveDialogSlot> save_dialogs = std::make_shared<ExportSaveDialogSlot>();
};

// The registry with the bodies of every command family in this build; the commands of the other families answer
// their family's "_unavailable" error.
app::CommandRegistry build_command_registry(const CommandEnvironment& environment);

}  // namespace kestrane::commands
