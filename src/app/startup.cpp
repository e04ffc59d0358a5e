#include "app/startup.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app/close_confirmation.h"
#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/startup_context.h"
#include "db/migration.h"
#include "shell/bridge.h"
#include "shell/shell_core.h"
#include "shell/window.h"
#include "shell/window_facilities.h"

namespace kestrane::app {

namespace {

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Takes the initial administrator password out of the environment: it goes to the migration only, and the web
// view's helper processes, which inherit the environment, have no business seeing it.
std::optional<std::string> take_initial_admin_password() {
  const std::string name(db::kInitialAdminPasswordVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string password(value);
  unsetenv(name.c_str());
  return password;
}

// Hands an admitted call of the page to the dispatcher. The dispatcher drops a name it does not know without
// answering; the shell answers it then.
shell::CommandHandler dispatch_to(Dispatcher& dispatcher) {
  return [&dispatcher](shell::Invocation invocation) {
    shell::Reply reply = invocation.reply;
    CommandCall call;
    call.window_label = invocation.window_label;
    call.name = invocation.name;
    call.args = invocation.args;
    call.reply = reply;
    call.shell_context = std::move(invocation);
    const std::string name = call.name;
    if (!dispatcher.dispatch_command(std::move(call))) {
      reply(std::unexpected(shell::Json(fmt::format("command {} not found", name))));
    }
  };
}

struct Running {
  shell::AppContext context;
  ApplicationDirectories directories;
  std::shared_ptr<AppState> state;
  CloseConfirmation& close_confirmation;
  Dispatcher& dispatcher;
  RunEventHandler& run_events;
  const ProgramWiring& wiring;
};

// Lets the program's modules end what a closed page leaves behind. The state outlives the core, so the hook may run
// until the core is gone (the window closes its last document while being destroyed).
void connect_document_closed(shell::ShellCore& core, const Running& run) {
  if (!run.wiring.document_closed) return;
  core.add_document_closed_hook([state = run.state, &closed = run.wiring.document_closed](shell::DocumentId document) {
    closed(*state, document);
  });
}

// --- headless: the loopback bridge ----------------------------------------------------------------------------

// SIGINT and SIGTERM are an exit request. Libraries may have started threads of their own before `main`, so any
// thread may take the signal: its handler only writes one byte into a pipe, which the main thread waits on.
int exit_request_pipe[2] = {-1, -1};

void on_exit_request_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(exit_request_pipe[1], &byte, 1);
}

bool install_exit_request_signals() {
  if (pipe2(exit_request_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_exit_request_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

void wait_for_exit_request() {
  char byte = 0;
  while (read(exit_request_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

int run_headless(Running& run) {
  shell::ShellCore core(std::move(run.context), dispatch_to(run.dispatcher));
  connect_document_closed(core, run);
  auto bridge = shell::Bridge::start(core);
  if (!bridge) {
    write_error_line(fmt::format("Failed to start the bridge: {}", bridge.error()));
    return kFatalStartupStatus;
  }
  fmt::print("{}\n", (*bridge)->launch_url());
  std::fflush(stdout);
  if (run.wiring.attach_save_dialog) run.wiring.attach_save_dialog(*run.state, shell::make_no_save_file_dialog());
  if (auto ready = run.run_events.on_ready(); !ready) {
    write_error_line(ready.error());
    run.run_events.on_exit();
    (*bridge)->stop();
    return kFatalStartupStatus;
  }
  wait_for_exit_request();
  run.run_events.on_exit_requested();
  (*bridge)->stop();
  run.run_events.on_exit();
  return 0;
}

// --- the desktop window -------------------------------------------------------------------------------------

struct WindowLoop {
  RunEventHandler* run_events;
  int status = 0;
};

void quit_main_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean on_exit_signal(gpointer data) {
  auto* loop = static_cast<WindowLoop*>(data);
  loop->run_events->on_exit_requested();
  quit_main_loop();
  return G_SOURCE_CONTINUE;
}

gboolean on_loop_ready(gpointer data) {
  auto* loop = static_cast<WindowLoop*>(data);
  if (auto ready = loop->run_events->on_ready(); !ready) {
    write_error_line(ready.error());
    loop->status = kFatalStartupStatus;
    loop->run_events->on_exit_requested();
    quit_main_loop();
  }
  return G_SOURCE_REMOVE;
}

int run_window(Running& run) {
  const std::string product(run.context.config.product_name);
  auto facilities = shell::WindowFacilities::create(product);
  shell::ShellCore core(std::move(run.context), dispatch_to(run.dispatcher), facilities->shell_facilities());
  connect_document_closed(core, run);
  if (run.wiring.attach_save_dialog) run.wiring.attach_save_dialog(*run.state, facilities->save_file_dialog());

  shell::WindowOptions options;
  options.web_data_dir = run.directories.web_data;
  options.web_cache_dir = run.directories.web_cache;
  CloseConfirmation& close_confirmation = run.close_confirmation;
  options.close_confirmation.begin = [&close_confirmation]() -> std::optional<shell::ClosePrompt> {
    auto texts = close_confirmation.begin_dialog();
    if (!texts) return std::nullopt;
    return shell::ClosePrompt{texts->message, texts->close_label, texts->cancel_label};
  };
  options.close_confirmation.end = [&close_confirmation] { close_confirmation.end_dialog(); };
  options.on_destroyed = quit_main_loop;

  auto window = shell::DesktopWindow::open(core, facilities, std::move(options));
  if (!window) {
    write_error_line(fmt::format("Failed to open the window: {}", window.error()));
    return kFatalStartupStatus;
  }

  WindowLoop loop{&run.run_events};
  const guint sigint = g_unix_signal_add(SIGINT, on_exit_signal, &loop);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_exit_signal, &loop);
  g_idle_add(on_loop_ready, &loop);
  gtk_main();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  run.run_events.on_exit();
  window->reset();
  return loop.status;
}

}  // namespace

int run_application(const ProgramOptions& options, const ProgramWiring& wiring) {
  // Logs go to standard error: standard output carries the launch URL, first and alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("kestrane"));
  const bool headless = options.headless || !display_available();
  if (headless && !install_exit_request_signals()) {
    write_error_line(fmt::format("Unable to install the exit signal handlers: {}", std::strerror(errno)));
    return kFatalStartupStatus;
  }

  auto context = build_app_context_on_own_thread();
  if (!context) {
    write_error_line(context.error());
    return kFatalStartupStatus;
  }
  if (!headless && !gtk_init_check(nullptr, nullptr)) {
    write_error_line("Unable to open the display");
    return kFatalStartupStatus;
  }

  auto directories = application_directories();
  if (!directories) {
    write_error_line(fmt::format("{}{}", kSetupFailedPrefix, directories.error()));
    return kFatalStartupStatus;
  }
  SetupInputs inputs{directories->data, take_initial_admin_password()};
  auto state = open_application_state(inputs, wiring.make_state);
  inputs.initial_admin_password.reset();
  if (!state) {
    write_error_line(fmt::format("{}{}", kSetupFailedPrefix, state.error()));
    return kFatalStartupStatus;
  }
  auto_start_services(**state, wiring.services);

  CommandRegistry registry = wiring.make_registry ? wiring.make_registry() : CommandRegistry();
  CloseConfirmation close_confirmation;
  Dispatcher dispatcher(std::move(registry), close_confirmation);
  dispatcher.install_state(*state);
  RunEventHandler run_events(shutdown_services(*state, wiring.services),
                             wiring.plc_settings_worker ? wiring.plc_settings_worker(*state) : PlcSettingsWorkerBody{});

  Running run{std::move(*context), std::move(*directories), *state, close_confirmation, dispatcher, run_events, wiring};
  const int status = headless ? run_headless(run) : run_window(run);
  run_events.on_exit();
  dispatcher.shutdown();
  return status;
}

}  // namespace kestrane::app
