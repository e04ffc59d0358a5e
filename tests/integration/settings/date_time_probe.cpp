// Calls `format_system_date_times` once through the real dispatcher and command registry, in the locale and time
// zone of the environment this process was started with, and prints the answer: "ok <json>" or "error <json>".
// Usage: date_time_probe '<arguments as JSON>'

#include <chrono>
#include <cstdio>
#include <future>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/registration.h"
#include "db/connection.h"

int main(int argc, char** argv) {
  using namespace kestrane;
  if (argc != 2) {
    std::fputs("usage: date_time_probe '<arguments as JSON>'\n", stderr);
    return 2;
  }
  app::CloseConfirmation close_confirmation;
  app::Dispatcher dispatcher(commands::build_command_registry({}), close_confirmation, 1);
  dispatcher.install_state(app::AppState::create(db::Connection::open_in_memory().value(), "/tmp/unused.sqlite3"));
  std::promise<app::CommandResult> answer;
  auto future = answer.get_future();
  dispatcher.dispatch_command({"main",
                               "format_system_date_times",
                               base::Json::parse(argv[1]),
                               [&](app::CommandResult result) { answer.set_value(std::move(result)); },
                               {}});
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return 3;
  const app::CommandResult result = future.get();
  std::printf("%s %s\n", result ? "ok" : "error", (result ? *result : result.error()).dump().c_str());
  return 0;
}
