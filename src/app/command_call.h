#pragma once

#include <any>
#include <expected>
#include <functional>
#include <string>

#include "base/json_reader.h"

namespace kestrane::app {

// The answer to one command call: the command's JSON value, or its error value, which is either the command error
// object {"code","message","retryable"} or, for failures before a body runs (arguments, missing state) and the two
// refusals of the close-confirmation update, a plain JSON text.
using CommandResult = std::expected<base::Json, base::Json>;
using CommandReply = std::function<void(CommandResult)>;

// One call as the shell hands it over.
struct CommandCall {
  std::string window_label;  // label of the calling window, e.g. "main"
  std::string name;          // command name, compared byte for byte
  base::Json args;           // the named arguments (an object keyed by camelCase names)
  CommandReply reply;        // called exactly once, on any thread
  // The shell's own per-call context (its invocation, through which a body resolves channel arguments). The
  // dispatcher passes it to the body untouched.
  std::any shell_context;
  // Whether the caller still waits for the answer (its page is open, its connection alive); empty means always.
  // Asked on a worker thread before the body starts, and by bodies that wait, so it must be cheap, must not block
  // and must own what it reads. A call whose caller has gone is not run (see the dispatcher).
  std::function<bool()> still_wanted;
};

}  // namespace kestrane::app
