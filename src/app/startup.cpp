#include "app/startup.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/core.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app/close_confirmation.h"
#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/instance_lock.h"
#include "app/shell_event_sink.h"
#include "app/startup_context.h"
#include "app/version.h"
#include "datamove/data_move.h"
#include "datamove/fault_ui_preload.h"
#include "datamove/message_box.h"
#include "db/migration.h"
#include "shell/bridge.h"
#include "shell/shell_core.h"
#include "shell/window.h"
#include "shell/window_facilities.h"
#include "shell/window_message_box.h"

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
// view's helper processes, which inherit the environment, have no business seeing it. Changes the environment, so
// it runs first in start-up, before any thread exists.
std::optional<std::string> take_initial_admin_password() {
  const std::string name(db::kInitialAdminPasswordVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string password(value);
  unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): called first in start-up, before any thread is started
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
    call.args = std::move(invocation.args);  // the invocation kept below needs no arguments of its own
    call.reply = reply;
    call.still_wanted = invocation.presence();
    call.shell_context = std::move(invocation);
    const std::string name = call.name;
    if (!dispatcher.dispatch_command(std::move(call))) {
      reply(std::unexpected(shell::Json(fmt::format("command {} not found", name))));
    }
  };
}

// Ends a start on data that another program holds: one line on standard error, and with a display the same text
// in a message box, so that a start from the desktop does not end silently. Nothing was opened or changed.
int refuse_second_instance(const std::filesystem::path& data_dir, datamove::ErrorMessageBox* window_box) {
  const std::string text = fmt::format("{}{}", kAlreadyRunningText, data_dir.string());
  write_error_line(text);
  if (window_box != nullptr) window_box->show_error(kProductName, text);
  return kAlreadyRunningStatus;
}

struct Running {
  shell::AppContext context;
  ApplicationDirectories directories;
  // The admitted fault-UI preload, held (with its leases) until the front door is about to open.
  std::optional<datamove::AdmittedPreload> preload;
  std::shared_ptr<AppState> state;
  CloseConfirmation& close_confirmation;
  Dispatcher& dispatcher;
  RunEventHandler& run_events;
  const ProgramWiring& wiring;
};

// The state's events reach the door's pages through `core` while the returned attachment lives.
std::unique_ptr<ShellEventSink::Attachment> attach_events(shell::ShellCore& core, const Running& run) {
  if (!run.wiring.events) return nullptr;
  return std::make_unique<ShellEventSink::Attachment>(*run.wiring.events, core);
}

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
// thread may take the signal: its handler only writes one byte into a pipe, which the main thread waits on. The
// pipe stays open for the life of the process, since a signal may come at any moment until it ends, so it has no
// owner to close it: the handler can only use a plain descriptor.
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
  // Waits in poll before the read: a thread blocked in poll takes a signal's handler at once also in a
  // ThreadSanitizer build, which holds a signal back from a thread blocked in a plain read until the read returns.
  pollfd readable{.fd = exit_request_pipe[0], .events = POLLIN, .revents = 0};
  while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
  }
  char byte = 0;
  while (read(exit_request_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

// Checks the admitted preload once more and gives its script, releasing the leases: empty when there is none.
// A changed lease is fatal; `status` then holds the exit status.
std::optional<std::string> hand_over_preload(Running& run, int& status) {
  if (!run.preload) return std::string();
  auto script = datamove::hand_over_fault_ui_preload(std::move(*run.preload));
  run.preload.reset();
  if (!script) {
    write_error_line(script.error().message);
    status = script.error().exit_status;
    return std::nullopt;
  }
  return std::move(*script);
}

int run_headless(Running& run) {
  // The preload script belongs to the main window's pages; the bridge serves the front-end unchanged, so here the
  // preload is only proven unchanged and released.
  int preload_status = 0;
  if (!hand_over_preload(run, preload_status)) return preload_status;
  shell::ShellCore core(std::move(run.context), dispatch_to(run.dispatcher));
  const auto events = attach_events(core, run);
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
  const auto events = attach_events(core, run);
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

  int preload_status = 0;
  auto preload_script = hand_over_preload(run, preload_status);
  if (!preload_script) return preload_status;
  options.initialization_script = std::move(*preload_script);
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
  std::optional<std::string> initial_admin_password = take_initial_admin_password();
  // Logs go to standard error: standard output carries the launch URL, first and alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("kestrane"));

  // The end-to-end switches are read once, before anything else; a requested preload is admitted before anything
  // else happens, so that a refused one ends the program with nothing started.
  const datamove::StartupEnvironment environment = datamove::read_startup_environment();
  const std::filesystem::path temp_dir = datamove::system_temporary_directory();
  auto preload = datamove::admit_requested_fault_ui_preload(environment, temp_dir);
  if (!preload) {
    write_error_line(preload.error().message);
    return preload.error().exit_status;
  }
  std::optional<std::filesystem::path> preload_dir;
  if (const auto& admitted = *preload; admitted) preload_dir = admitted->app_data_dir;

  const bool headless = options.headless || !display_available();
  if (headless && !install_exit_request_signals()) {
    write_error_line(fmt::format("Unable to install the exit signal handlers: {}",
                                 std::error_code(errno, std::generic_category()).message()));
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

  datamove::StderrMessageBox stderr_box;
  shell::GtkErrorMessageBox window_box;
  datamove::ErrorMessageBox& message_box = headless ? static_cast<datamove::ErrorMessageBox&>(stderr_box)
                                                    : static_cast<datamove::ErrorMessageBox&>(window_box);
  // Where the data of this run lives is known from the environment alone (and, in release smoke mode, the marker
  // of the isolated folder); nothing is created or opened to find it. A failure here is reported as the setup
  // failure it is, after the data move has had its say.
  auto directories = application_directories();
  std::expected<std::filesystem::path, std::string> data_dir =
      directories ? choose_application_data_directory(environment, temp_dir, directories->data, preload_dir)
                  : std::unexpected(directories.error());

  // A start that setup would refuse for want of a writable folder or of the first administrator's password is
  // refused before the lock file, the data move's state file or the data folder exist.
  if (data_dir) {
    const bool move_may_act =
        !environment.any_present() && datamove::edition_app_data_move_may_act(context->config.identifier);
    if (auto checked = check_start_before_creating(*data_dir, initial_admin_password, move_may_act); !checked) {
      write_error_line(fmt::format("{}{}", kSetupFailedPrefix, checked.error()));
      return kFatalStartupStatus;
    }
  }

  // One program per data folder. The instance lock comes first, before the data move takes its state file and
  // before anything is opened; both locks are taken without waiting, so they cannot wait on each other. When the
  // lock file cannot be created at all (its folder is missing or not a plain folder), the data move, whose state
  // file lives in that same folder, creates the folder or names the fault in its own message; the lock is taken
  // once more after it.
  std::optional<InstanceLock> instance;
  if (data_dir) {
    auto taken = InstanceLock::acquire(*data_dir);
    if (taken) {
      instance.emplace(std::move(*taken));
    } else if (taken.error().kind == InstanceLockFailure::HeldElsewhere) {
      return refuse_second_instance(*data_dir, headless ? nullptr : &window_box);
    }
  }

  // The data of an earlier edition is carried over before anything opens the database. The end-to-end modes run
  // on their own isolated data and never move anything.
  if (!environment.any_present()) {
    if (const int moved = datamove::move_edition_app_data(context->config.identifier, message_box); moved != 0) {
      return moved;
    }
  }

  if (!directories) {
    write_error_line(fmt::format("{}{}", kSetupFailedPrefix, directories.error()));
    return kFatalStartupStatus;
  }
  if (!data_dir) {
    write_error_line(fmt::format("{}{}", kSetupFailedPrefix, data_dir.error()));
    return kFatalStartupStatus;
  }
  if (!instance) {
    auto taken = InstanceLock::acquire(*data_dir);
    if (!taken && taken.error().kind == InstanceLockFailure::HeldElsewhere) {
      return refuse_second_instance(*data_dir, headless ? nullptr : &window_box);
    }
    if (!taken) {
      write_error_line(fmt::format("{}{}", kSetupFailedPrefix, taken.error().text));
      return kFatalStartupStatus;
    }
    instance.emplace(std::move(*taken));
  }
  if (*data_dir != directories->data) {
    // The web view's data and caches stay beside the database, so an isolated run leaves the user's own untouched.
    directories->data = *data_dir;
    directories->web_data = *data_dir / "webview";
    directories->web_cache = *data_dir / "webview-cache";
  }
  SetupInputs inputs{directories->data, std::move(initial_admin_password)};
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

  Running run{std::move(*context), std::move(*directories),
              std::move(*preload), *state,
              close_confirmation,  dispatcher,
              run_events,          wiring};
  const int status = headless ? run_headless(run) : run_window(run);
  run_events.on_exit();
  dispatcher.shutdown();
  return status;
}

}  // namespace kestrane::app
