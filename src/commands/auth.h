#pragma once

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "commands/document_sessions.h"

namespace kestrane::commands {

// Registers the bodies of the users-and-sessions family: `login_user`, `logout_user`, `list_users`, `save_user`,
// `delete_user` and `change_current_user_password`. Each reads its arguments (records named LoginUserInput,
// SaveUserInput and ChangeCurrentUserPasswordInput in the reader's messages), runs the account module's operation
// on the application state with the current instant of `clock`, and maps its error with the family's mapping.
// A sign-in made through a page is recorded in `document_sessions` for that page, and a sign-out forgets its token;
// without a registry (or without a calling page) sessions belong to no page.
void register_auth_commands(app::CommandRegistry& registry, std::shared_ptr<auth::MonotonicClock> clock,
                            std::shared_ptr<DocumentSessions> document_sessions);

// Ends, as `logout_user` does on the application state, every session that the page `document` signed in. Called
// when the page's document closes.
void end_document_sessions(app::AppState& app, DocumentSessions& sessions, DocumentId document);

}  // namespace kestrane::commands
