#include "app/command_registry.h"

#include <fmt/format.h>

namespace kestrane::app {
namespace {

std::size_t index_of(const CommandSpec& spec) {
  return static_cast<std::size_t>(&spec - command_table().data());
}

// The answer of a command whose family is not part of this build. The session token is read like every command
// of the family reads it, so a page gets the same argument errors before and after the family arrives.
CommandResult answer_not_built(const CommandContext& ctx) {
  if (ctx.spec.takes_session_token) {
    base::CommandArguments arguments(ctx.spec.name, ctx.args);
    auto token = arguments.get<std::string>("sessionToken");
    if (!token) return std::unexpected(base::Json(std::move(token.error())));
  }
  return std::unexpected(family_failure(ctx.spec, fmt::format("{} is not part of this build", ctx.spec.name)));
}

}  // namespace

std::string missing_state_text(std::string_view command) {
  return fmt::format("state not managed for command `{}`: the application state is not ready", command);
}

CommandRegistry::CommandRegistry() {
  handlers_.fill(answer_not_built);
  // Reads no state, checks no session and always succeeds.
  handlers_[index_of(*find_command("get_app_status"))] = [](const CommandContext&) -> CommandResult {
    base::Json status;
    status["app_name"] = "QVX 系統";
    status["mode"] = "local-sqlite";
    return status;
  };
}

bool CommandRegistry::set_handler(std::string_view name, CommandHandler handler) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr || spec->owner_subsystem == 1 || !handler) return false;
  handlers_[index_of(*spec)] = std::move(handler);
  return true;
}

const CommandHandler& CommandRegistry::handler(const CommandSpec& spec) const {
  return handlers_[index_of(spec)];
}

}  // namespace kestrane::app
