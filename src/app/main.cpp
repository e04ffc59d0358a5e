/*
 * Turns the command line into program options and passes them, with a filled wiring, to
 * run_application, whose result becomes the exit code. The wiring is a bundle of callables and
 * services through which start-up reaches the modules, so building it opens no database and starts
 * no service. The callables share the event sink, the page sign-ins and the save dialog slot
 * through captured shared pointers, which keep these objects alive after program_wiring returns.
 */
#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "app/app_state.h"
#include "app/plc_settings_worker.h"
#include "app/shell_event_sink.h"
#include "app/startup.h"
#include "app/version.h"
#include "commands/auth.h"
#include "commands/registration.h"
#include "realtime/subscriber_registry.h"
#include "serial/port_list.h"
#include "work/work_runtime_link.h"

namespace {

// The modules of this build as start-up sees them. The plant-facing services (read API, Modbus TCP and RTU, Open
// Protocol) join the list here as their modules are built.
kestrane::app::ProgramWiring program_wiring() {
  kestrane::app::ProgramWiring wiring;
  wiring.events = std::make_shared<kestrane::app::ShellEventSink>();
  // The capture copies the shared pointer, so the sink put into a state is the same object that
  // wiring.events holds.
  wiring.make_state = [events = wiring.events](kestrane::db::Connection connection,
                                               const std::filesystem::path& database_path)
      -> std::expected<std::shared_ptr<kestrane::app::AppState>, std::string> {
    auto state = kestrane::app::AppState::create(std::move(connection), database_path);
    state->event_sink = events;
    state->receivers.port_lister = std::make_shared<kestrane::serial::SystemPortLister>();
    state->receivers.realtime_status_subscribers = kestrane::realtime::registry_status_subscribers();
    // The link is built from the state's own work member, so it can be made only once the state
    // exists.
    state->receivers.work_runtime = kestrane::work::make_work_runtime_link(state->work);
    return state;
  };
  wiring.services.push_back(kestrane::app::controller_restore_service());
  wiring.services.push_back(kestrane::app::receiver_sessions_service());
  wiring.services.push_back(kestrane::app::modbus_tcp_service());
  wiring.services.push_back(kestrane::app::modbus_rtu_service());
  wiring.services.push_back(kestrane::app::open_protocol_service());
  wiring.plc_settings_worker = kestrane::app::plc_settings_worker_body;
  // One registry of page sign-ins, filled by the sign-in command and emptied by the shell when a page closes.
  auto document_sessions = std::make_shared<kestrane::commands::DocumentSessions>();
  // The export commands' save dialog, handed over by whichever door starts.
  auto save_dialogs = std::make_shared<kestrane::commands::ExportSaveDialogSlot>();
  // A registry built by any call gets the same two objects, so a sign-in made through it is
  // visible to document_closed and a dialog attached later reaches its export commands.
  wiring.make_registry = [document_sessions, save_dialogs] {
    kestrane::commands::CommandEnvironment environment;
    environment.document_sessions = document_sessions;
    environment.save_dialogs = save_dialogs;
    return kestrane::commands::build_command_registry(environment);
  };
  wiring.attach_save_dialog = [save_dialogs](kestrane::app::AppState&,
                                             std::shared_ptr<kestrane::shell::SaveFileDialog> dialog) {
    save_dialogs->attach(std::move(dialog));
  };
  wiring.document_closed = [document_sessions](kestrane::app::AppState& state, std::uint64_t document) {
    kestrane::commands::end_document_sessions(state, *document_sessions, document);
    kestrane::realtime::release_document_subscribers(document);
  };
  return wiring;
}

}  // namespace

int main(int argc, char** argv) {
  kestrane::app::ProgramOptions options;
  // Arguments are taken from left to right and the first one that ends the program wins:
  // "--headless --version" prints the version and returns 0, while "--bogus --version" returns 2
  // without printing it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--version") {
      fmt::print("{} {}\n", kestrane::app::kProductName, kestrane::app::kVersion);
      return 0;
    }
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    fmt::print(stderr, "unknown argument: {}\nusage: kestrane [--headless | --version]\n", arg);
    return 2;
  }
  return kestrane::app::run_application(options, program_wiring());
}
