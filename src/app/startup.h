#pragma once

// The program's start-up: from the entry to the running window (or the headless bridge), and back out through
// the shutdown.
//
//   0. The four end-to-end variables are read once. A requested fault-UI preload is admitted first; a refusal ends
//      the program with status 101 and one line on standard error.
//   1. The application context is built on its own thread with an 8 MiB stack.
//   1a. A start that setup would refuse anyway is refused before anything is created on the disk: the folder that
//      takes the lock file and the data folder must be writable, and a first start (no database, nothing the data
//      move could bring) needs the initial administrator password. Status 101 and one line on standard error.
//   1b. The instance lock of the data folder (see instance_lock.h) is taken, before anything is moved or opened:
//      while another program holds it the start ends with status 1 and one line on standard error (and a message
//      box with a display), having changed nothing.
//   1c. Unless an end-to-end variable is present, the data of the edition's earlier identifier is moved over; a
//      refused move shows its message box (a dialog with a display, standard error without) and ends with status 1.
//   2. Setup: the application data directory (the isolated one in release smoke mode, which must be the admitted
//      preload's own), the check that the folder and "kestrane.sqlite3" can be written, the database and its
//      migration. Any failure here ends the program with status 101 and one line on standard error, before any
//      window or port exists.
//   3. `AppState` is built and handed to the dispatcher; the background services start as their stored settings
//      ask, the register layout of the Modbus servers being selected from them first (binary v2 when they cannot
//      be read). A service that fails to start is reported on standard error, one line each, and start-up goes on.
//   4. The front door opens: the desktop window, or with `--headless` the loopback bridge, whose one-time launch
//      URL is the first line on standard output. Just before, an admitted preload is checked once more and its
//      script becomes the window's start-of-page script (the bridge serves the pages without it).
//   5. When the event loop runs, the PLC settings worker starts. Closing the window (after its confirmation) or,
//      headless, SIGINT or SIGTERM ends the loop; the shutdown then runs once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shutdown.h"
#include "datamove/startup_environment.h"
#include "db/connection.h"
#include "plc/services.h"

namespace kestrane::app {

class AppState;

// The exit status of every fatal start-up failure.
inline constexpr int kFatalStartupStatus = 101;
// The start of the line written when setup fails; the error follows.
inline constexpr std::string_view kSetupFailedPrefix = "Failed to setup app: ";
// The exit status of a start refused because another program runs on the same data.
inline constexpr int kAlreadyRunningStatus = 1;
// The line of that refusal, with the data folder after it; with a display it is also shown in a message box.
inline constexpr std::string_view kAlreadyRunningText = "QVX RF is already running on the data in ";

// The prefixes of the lines with which setup reports a service that did not start.
inline constexpr std::string_view kControllerRestoreFailedPrefix = "Controller runtime state restore failed: ";
inline constexpr std::string_view kReadApiAutoStartFailedPrefix = "Read API auto-start failed: ";
inline constexpr std::string_view kModbusTcpAutoStartFailedPrefix = "Modbus TCP server auto-start failed: ";
inline constexpr std::string_view kModbusRtuAutoStartFailedPrefix = "Modbus RTU server auto-start failed: ";
// The line of an RTU auto-start whose worker now waits for the port: the prefix, the port, the suffix.
inline constexpr std::string_view kModbusRtuWaitingPrefix = "Modbus RTU server waiting for ";
inline constexpr std::string_view kModbusRtuWaitingSuffix = "; auto-retry every 2 seconds.";
inline constexpr std::string_view kOpenProtocolAutoStartFailedPrefix = "Open Protocol server auto-start failed: ";

// One background service of the program as start-up and shutdown see it. Both hooks may be empty.
struct ServiceHooks {
  // Starts what the stored settings ask for. Gives the lines to report on standard error (each already with its
  // prefix, e.g. kReadApiAutoStartFailedPrefix + the error), none when all went well. Never stops start-up.
  std::function<std::vector<std::string>(AppState&)> auto_start;
  // The prefix of this service's entry in the shutdown error list, and its stop.
  std::string_view shutdown_prefix;
  std::function<std::expected<void, std::string>(AppState&)> stop;
};

// Where the program keeps its data. The web view's data lives beside the database under the same identifier.
struct ApplicationDirectories {
  std::filesystem::path data;       // $XDG_DATA_HOME/com.qvx.halvane
  std::filesystem::path web_data;   // <data>/webview
  std::filesystem::path web_cache;  // $XDG_CACHE_HOME/com.qvx.halvane/webview
};

// The directories of the running user. Fails when neither the XDG variables nor HOME give an absolute directory.
std::expected<ApplicationDirectories, std::string> application_directories();

// The refusal of setup when the directory it chose is not the one to which the admitted fault-UI preload script
// was bound.
inline constexpr std::string_view kPreloadAppDataRootChangedText = "native Fault UI app-data root changed";

// The application data directory of this run. Outside release smoke mode it is `default_dir`; in it, the
// canonical isolated directory below `temp_dir` that `environment` names and whose marker holds the smoke nonce.
// When `preload_dir` is given (the canonical directory of an admitted preload), the chosen directory must resolve
// to that same directory, else kPreloadAppDataRootChangedText. Errors are the release smoke refusals or the file
// system's text; start-up reports them as a setup failure.
std::expected<std::filesystem::path, std::string> choose_application_data_directory(
    const datamove::StartupEnvironment& environment, const std::filesystem::path& temp_dir,
    const std::filesystem::path& default_dir, const std::optional<std::filesystem::path>& preload_dir);

// The checks a start makes before it creates anything on the disk (the lock file beside the data folder, the data
// move's state file, the data folder, the database), so that a start that setup would refuse leaves the disk as it
// was: the nearest existing folder on the way to the data folder's parent must take new files (the lock file and
// the data folder are made there), and a first start (no database yet, and nothing the data move could bring,
// `data_move_may_act` false) needs the initial administrator password. The error names the folder and the cause, or
// is the migration's missing-password text; start-up reports it after kSetupFailedPrefix.
std::expected<void, std::string> check_start_before_creating(const std::filesystem::path& data_dir,
                                                             const std::optional<std::string>& initial_admin_password,
                                                             bool data_move_may_act);

// What setup needs besides the directories.
struct SetupInputs {
  std::filesystem::path data_dir;
  // From KESTRANE_INITIAL_ADMIN_PASSWORD: used only to seed the first administrator, never logged.
  std::optional<std::string> initial_admin_password;
};

// Builds the application state around the migrated connection. Supplied by the wiring of the program, so that
// setup itself knows nothing of the modules behind `AppState`.
using AppStateFactory =
    std::function<std::expected<std::shared_ptr<AppState>, std::string>(db::Connection, const std::filesystem::path&)>;

// The fatal part of setup: creates the data directory, opens and migrates the database and builds the state.
// The error text is what start-up reports after kSetupFailedPrefix.
std::expected<std::shared_ptr<AppState>, std::string> open_application_state(const SetupInputs& inputs,
                                                                             const AppStateFactory& make_state);

// The part of setup that never fails: runs every service's auto-start in order and writes each reported line
// through `error_line`. A hook that throws is reported as one line too and the next one still runs.
void auto_start_services(AppState& state, const std::vector<ServiceHooks>& services,
                         const ErrorLineSink& error_line = write_error_line);

// The controller's state kept across restarts, restored before any server serves it: the stored tool lock, active
// batch and batch size, and the PLC settings revision, into the controller state and both command blocks' reply
// registers. The first failure is one line, kControllerRestoreFailedPrefix and its text; nothing to stop at exit.
ServiceHooks controller_restore_service();

// The RF receivers and their sessions as start-up and shutdown see them: nothing to start; at exit the receivers'
// shutdown (`receivers::shutdown_rf_sessions`), reported under "RF: ".
ServiceHooks receiver_sessions_service();

// Selects the register layout that the stored communication settings name (`parse_register_layout` of their text),
// or "plc_binary_v2" when they cannot be read; a failed read writes no line. The banks are replaced by zeros of the
// layout's sizes either way.
void select_stored_register_layout(AppState& state);

// The Modbus TCP server as start-up and shutdown see it. Its auto-start selects the register layout first (both
// Modbus servers serve it), and reports nothing for that; then, when the settings read again say the server is
// enabled, starts it, reporting a failure as kModbusTcpAutoStartFailedPrefix and the Modbus family's text. At exit
// the server is stopped (its clients closed, its threads joined), reported under "Modbus TCP: ".
ServiceHooks modbus_tcp_service();

// The line an RTU auto-start that failed writes: the waiting line when the status says the worker waits for its port
// (the port, or "the configured port" when none is known), otherwise kModbusRtuAutoStartFailedPrefix and the error.
std::string format_modbus_rtu_autostart_error(const std::optional<plc::ModbusRtuServerStatus>& status,
                                              std::string_view error_text);

// The Modbus RTU slave as start-up and shutdown see it. When the settings say `modbus_rtu_enabled`, its auto-start
// starts the slave and its worker; a failure asks the status (none when that fails too) and reports the line of
// `format_modbus_rtu_autostart_error`. At exit the worker and the slave are stopped and joined, reported under
// "Modbus RTU: ".
ServiceHooks modbus_rtu_service();

// The Open Protocol server as start-up and shutdown see it: when the stored settings are enabled its auto-start
// starts the server, reporting a failure as kOpenProtocolAutoStartFailedPrefix and the settings family's text; a
// row that cannot be read starts nothing and says nothing. At exit the server is stopped and its thread joined,
// reported under "Open Protocol: ".
ServiceHooks open_protocol_service();

// The stops of `services`, bound to `state`, in the order given, for the run-event handler.
std::vector<BackgroundService> shutdown_services(const std::shared_ptr<AppState>& state,
                                                 const std::vector<ServiceHooks>& services);

struct ProgramOptions {
  bool headless = false;
};

class CommandRegistry;
}  // namespace kestrane::app

namespace kestrane::shell {
class SaveFileDialog;
}  // namespace kestrane::shell

namespace kestrane::app {

class ShellEventSink;

// What the program's modules contribute to start-up; filled in by the entry.
struct ProgramWiring {
  AppStateFactory make_state;
  // The command registry with the bodies of the modules in this build.
  std::function<CommandRegistry()> make_registry;
  // The background services in their start and shutdown order: the controller's restore (nothing to stop), Read
  // API, RF, Modbus TCP, Modbus RTU, Open Protocol.
  std::vector<ServiceHooks> services;
  // The PLC settings worker's body bound to the state, or empty while the build has no PLC control.
  std::function<PlcSettingsWorkerBody(const std::shared_ptr<AppState>&)> plc_settings_worker;
  // Hands the door's save-file dialog (the window's, or the headless refusal) to the export commands.
  std::function<void(AppState&, std::shared_ptr<shell::SaveFileDialog>)> attach_save_dialog;
  // Ends what a page leaves behind when its document closes (reload, navigation, the window closed, the bridge's
  // page socket gone), given the document's id: the login sessions signed in through it. Runs on the door's thread
  // after the document's channels closed; must not block on the page.
  std::function<void(AppState&, std::uint64_t document)> document_closed;
  // The state's event sink, attached to the door's shell core while the door runs; none: events go nowhere.
  std::shared_ptr<ShellEventSink> events;
};

// Runs the program to its end and gives the exit status. Without `headless`, a display must be reachable
// (DISPLAY or WAYLAND_DISPLAY); when neither is set the program runs headless, the window's default being only
// for machines with a display.
int run_application(const ProgramOptions& options, const ProgramWiring& wiring);

}  // namespace kestrane::app
