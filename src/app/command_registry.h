#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/command_call.h"
#include "app/command_table.h"
#include "base/command_arguments.h"
#include "base/command_error.h"

namespace kestrane::app {

class AppState;

// The answer of a task that finishes later: a body that has to wait (a timer, its turn behind another call) hands
// its work on through this object instead of holding a worker thread while it waits. Copies of the pointer share
// one call. The first answer counts and later ones are ignored; when the last reference goes unanswered, the call
// is answered with its family's "_unavailable" error (as a task that could not be joined).
class DeferredAnswer {
 public:
  virtual ~DeferredAnswer() = default;
  // Answers the call; any thread. Must not block for long.
  virtual void answer(CommandResult result) = 0;
  // Whether the caller still waits for the answer (see CommandCall::still_wanted); cheap, any thread.
  virtual bool still_wanted() const = 0;
  // Runs `step` on the blocking worker pool. A step that throws answers the call as a body that failed abnormally.
  virtual void post(std::function<void()> step) = 0;
  // Runs `step` on the worker pool once `delay` has passed; no thread is held meanwhile. The dispatcher's shutdown
  // waits for it like for any started task.
  virtual void post_after(std::chrono::nanoseconds delay, std::function<void()> step) = 0;
};

// What a command task sees: its row of the command table, the arguments, the shell's per-call context and the
// application state, which is null only when start-up failed to install it.
struct CommandContext {
  const CommandSpec& spec;
  base::Json& args;  // the call's own; read once (see base::CommandArguments)
  const std::any& shell_context;
  AppState* state;
  // Takes the answer over: the value the task returns afterwards is ignored, and the call is answered through the
  // object returned (see DeferredAnswer). Empty where answers cannot be deferred.
  std::function<std::shared_ptr<DeferredAnswer>()> defer = {};
};

// A command task. Runs on the blocking worker pool, never on the shell's thread; returns the answer. An exception
// that escapes it is the body's failure and is answered like a worker that could not be joined.
using CommandHandler = std::function<CommandResult(const CommandContext&)>;

// The start of the text that a body failing abnormally gives, followed by the cause.
inline constexpr std::string_view kWorkerJoinFailedPrefix = "Background worker join failed: ";

// The plain-text refusal of a call whose command needs the application state before setup has installed it.
std::string missing_state_text(std::string_view command);

// The bodies of the known commands. A command without a registered body answers the plain-text argument error
// when its `sessionToken` is missing or malformed, and otherwise its family's "_unavailable" error: the work it
// names is not in this build. Owners register their bodies one family at a time; the set of names never changes.
class CommandRegistry {
 public:
  CommandRegistry();

  // Sets the body of `name`. Returns false, changing nothing, when `name` is not one of the 121 commands or is one
  // of the application core's own two (`update_close_confirmation`, which the dispatcher answers itself, and
  // `get_app_status`, which the registry answers).
  bool set_handler(std::string_view name, CommandHandler handler);

  // The body of a known command: the registered one, or the refusal described above.
  const CommandHandler& handler(const CommandSpec& spec) const;

 private:
  std::array<CommandHandler, kCommandCount> handlers_;
};

// The gate of a command that checks no session (it takes no token, or its own module checks the token it is
// given): the body runs on the arguments alone.
struct NoSession {
  template <class Body, class Args>
  auto run(AppState& app, const Body& body, Args&& args, std::optional<base::Json>& /*refusal*/) const {
    return body(app, std::forward<Args>(args));
  }
};
inline constexpr NoSession no_session{};

namespace detail {

// The common course of a command: read the arguments, take the state, pass the gate and run the body, map the
// body's error. A gate that refuses leaves its answer in `refusal` (it is not the body's error, so the family
// mapping does not see it).
template <class Read, class Gate, class Body, class Map>
CommandHandler command(Read read, Gate gate, Body body, Map map) {
  return [read = std::move(read), gate = std::move(gate), body = std::move(body),
          map = std::move(map)](const CommandContext& ctx) -> CommandResult {
    base::CommandArguments arguments(ctx.spec.name, ctx.args);
    auto args = read(arguments);
    if (!args) return std::unexpected(base::Json(std::move(args.error())));
    if (ctx.state == nullptr) return std::unexpected(base::Json(missing_state_text(ctx.spec.name)));
    std::optional<base::Json> refusal;
    using Outcome = decltype(gate.run(*ctx.state, body, std::move(*args), refusal));
    using Error = typename Outcome::error_type;
    // The gate runs inside the guard, as a check at the start of the body did.
    Outcome outcome = [&]() -> Outcome {
      try {
        return gate.run(*ctx.state, body, std::move(*args), refusal);
      } catch (const std::exception& e) {
        return std::unexpected(Error(std::string(kWorkerJoinFailedPrefix) + "command body failed: " + e.what()));
      } catch (...) {
        return std::unexpected(Error(std::string(kWorkerJoinFailedPrefix) + "command body failed"));
      }
    }();
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!outcome) {
      if constexpr (std::is_same_v<decltype(map(std::move(outcome.error()))), base::CommandError>) {
        return std::unexpected(base::serialize_command_error(map(std::move(outcome.error()))));
      } else {
        return std::unexpected(base::Json(map(std::move(outcome.error()))));
      }
    }
    return base::Json(std::move(*outcome));
  };
}

}  // namespace detail

// The shape of every command: its argument record, the session its registration row asks for, the body and the
// mapping of the body's error.
//   Args                           a record with a table (base/record.h) of the keys the front end sends, read by
//                                  base::read_arguments; a refusal is the plain-text argument error
//   gate                           `no_session`, or a SessionGate (app/session_gate.h)
//   body(AppState&, Args)          -> std::expected<base::Json, Error>; behind a SessionGate
//   body(AppState&, const auth::LoginSession&, Args)
//   map(Error)                     -> base::CommandError                      (the family's mapper), or a JSON text
//                                                                       for a command that answers plain texts
// The order of the answers: the argument error, the missing state, the session refusal, the body's error.
// `Error` must be constructible from std::string: a body that fails abnormally becomes the family error made of
// "Background worker join failed: " and the cause, which the mapper turns into the family's fallback kind.
template <class Args, class Gate, class Body, class Map>
CommandHandler make_command(Gate gate, Body body, Map map) {
  return detail::command(&base::read_arguments<Args>, std::move(gate), std::move(body), std::move(map));
}

}  // namespace kestrane::app
