#pragma once

// Building the application context at start-up. The context is assembled on a thread of its own with a deep
// stack, so that a large generated table can never exhaust the main thread's stack; start-up waits for it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell_core.h"

namespace kestrane::app {

inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "generated-context";
// The start of the error when the thread cannot be started; the cause follows.
inline constexpr std::string_view kContextThreadStartFailedText = "unable to create thread with 8MiB stack";
// The start of the error when building the context failed on its thread.
inline constexpr std::string_view kContextBuildFailedText = "the generated application context failed during creation";

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails with one of the two texts above
// (followed by ": " and the cause) when the thread cannot be started or `build` fails on it.
std::expected<shell::AppContext, std::string> build_app_context_on_own_thread(
    const std::function<shell::AppContext()>& build = shell::build_app_context);

}  // namespace kestrane::app
