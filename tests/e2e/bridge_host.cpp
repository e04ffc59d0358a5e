// A small host for the end-to-end tests: the shell core and the loopback bridge with a stand-in for the command
// dispatcher, so the browser-facing door can be driven without the rest of the application. Prints the launch URL
// as its first line and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>

#include <fmt/core.h>

#include "shell/bridge.h"

int main() {
  using namespace kestrane::shell;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only the main thread takes them (in sigwait below).
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every application command answers as an unbuilt family does: with its command error object.
  ShellCore core(build_app_context(), [](Invocation call) {
    call.reply(
        std::unexpected(Json{{"code", "device_unavailable"}, {"message", "無法完成操作。"}, {"retryable", true}}));
  });
  auto bridge = Bridge::start(core);
  if (!bridge) {
    fmt::print(stderr, "bridge_host: {}\n", bridge.error());
    return 1;
  }
  fmt::print("{}\n", (*bridge)->launch_url());
  std::fflush(stdout);
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  (*bridge)->stop();
  return 0;
}
