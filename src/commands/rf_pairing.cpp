/*
 * Opens, disconnects and reports the serial ports that receivers are attached to. The shared state
 * is the registry behind `app.receivers.serial_connection`, which maps a port name to its entry.
 * Opening adds an entry, makes it active, starts its threads and then emits the connection status;
 * a port already in the registry is only activated. The registry lock is held just for lookups,
 * inserts and copying rows, not while a port is being opened or an answer is written. Commands
 * with nothing to report answer null.
 */
#include "commands/rf_pairing.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "auth/auth_errors.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "receivers/connection_status.h"
#include "receivers/receiver_activation.h"
#include "receivers/receiver_entry.h"
#include "receivers/receiver_registry.h"
#include "receivers/session_threads.h"
#include "rf/rf_errors.h"
#include "serial/port_list.h"
#include "serial/rf_serial_port.h"

namespace kestrane::commands {

namespace {

using base::Json;

struct OpenPortArgs {
  std::string session_token;
  std::string port_name;
  // For a new port this rate is used to open it and is stored in its entry. For a port that is
  // already registered it appears only in the emitted status.
  std::uint32_t baud_rate = 0;

  static constexpr auto record_table() {
    return base::record<OpenPortArgs>("OpenPortArgs", base::field("sessionToken", &OpenPortArgs::session_token),
                                      base::field("portName", &OpenPortArgs::port_name),
                                      base::field("baudRate", &OpenPortArgs::baud_rate));
  }
};

// Answers use snake_case names, while the arguments above arrive in camelCase.
constexpr auto kSerialConnectionAnswer =
    base::answer<receivers::SerialConnectionInfo>(base::out("port_name", &receivers::SerialConnectionInfo::port_name),
                                                  base::out("baud_rate", &receivers::SerialConnectionInfo::baud_rate));

constexpr auto kSessionStatusAnswer = base::answer<receivers::RfReceiverSessionStatus>(
    base::out("port_name", &receivers::RfReceiverSessionStatus::port_name),
    base::out("baud_rate", &receivers::RfReceiverSessionStatus::baud_rate),
    base::out("session_id", &receivers::RfReceiverSessionStatus::session_id),
    base::out("active", &receivers::RfReceiverSessionStatus::active),
    base::out("reader_running", &receivers::RfReceiverSessionStatus::reader_running),
    base::out("drain_running", &receivers::RfReceiverSessionStatus::drain_running));

// A registered port becomes the active receiver without being opened again; the status reports the rate asked for.
std::expected<Json, RfError> activate_registered(app::AppState& app, const std::string& port_name,
                                                 std::uint32_t baud_rate) {
  auto activated = receivers::activate_receiver_session(app.receivers, port_name, std::nullopt);
  if (!activated) return std::unexpected(RfError(std::move(activated.error())));
  // Emitted only after the activation succeeded, so a failed one announces no connection.
  receivers::emit_rf_connection_status(app.receivers, receivers::connected_status(port_name, baud_rate));
  return Json(nullptr);
}

// Looks the name up, opens the port without the lock, then looks again before inserting. Success
// is answered with null; the details of the connection travel in the emitted status.
std::expected<Json, RfError> open_serial_port(app::AppState& app, const OpenPortArgs& args) {
  bool registered = false;
  {
    // The block releases the lock at its end. Opening a device can take long, and holding the lock
    // across it would stall everyone else who needs the registry.
    auto registry = rf::take_lock(app.receivers.serial_connection);
    if (!registry) return std::unexpected(RfError(std::move(registry.error())));
    registered = (*registry)->entries.contains(args.port_name);
  }
  if (registered) return activate_registered(app, args.port_name, args.baud_rate);

  // Drawn before the port is opened, so a failure here leaves no open port behind. The id goes
  // unused when the open fails or another open of the same name wins.
  auto session_id = receivers::next_serial_session_id(app.receivers);
  if (!session_id) return std::unexpected(RfError(std::move(session_id.error())));
  auto opened = serial::open_rf_serial_port(args.port_name, args.baud_rate);
  if (!opened) return std::unexpected(RfError(std::move(opened.error())));
  {
    auto registry = rf::take_lock(app.receivers.serial_connection);
    if (!registry) return std::unexpected(RfError(std::move(registry.error())));  // the port closes with `opened`
    // The first lookup is out of date by now, since the lock was free during the open. If two
    // calls for "COM3" both found it unregistered, the first to get here inserts its entry, and
    // the second finds that entry and must not add another.
    if ((*registry)->entries.contains(args.port_name)) {
      // Another open of the same name registered it meanwhile: this port closes again and that entry is used.
      registry->unlock();
      serial::close_rf_serial_port(opened->first);
      return activate_registered(app, args.port_name, args.baud_rate);
    }
    (*registry)->entries.emplace(args.port_name, std::make_shared<receivers::RfReceiverEntry>(
                                                     std::move(opened->second), args.port_name,
                                                     std::move(opened->first), *session_id, args.baud_rate));
  }
  // Needs the entry inserted above, since it names the receiver by port. Its result is kept and
  // not returned at once, because the threads have to start in either case.
  auto activated = receivers::activate_receiver_session(app.receivers, args.port_name, std::nullopt);
  // A registered entry always has a consumer of its events: when the activation fails it stays as a standby port.
  receivers::start_rf_session_threads(app.receivers, args.port_name, activated ? activated->session_id : *session_id);
  // The error is returned without removing the entry. While it stays registered, a later open of
  // the same port takes the short path and only tries the activation again.
  if (!activated) return std::unexpected(RfError(std::move(activated.error())));
  receivers::emit_rf_connection_status(app.receivers, receivers::connected_status(args.port_name, args.baud_rate));
  return Json(nullptr);
}

// The active connection is read before the disconnect, because its port name is needed for the
// status afterwards and may no longer be found then.
std::expected<Json, RfError> disconnect(app::AppState& app) {
  auto current = receivers::current_serial_connection(app.receivers);
  if (!current) return std::unexpected(RfError(std::move(current.error())));
  if (auto disconnected = receivers::logical_disconnect_rf_session(app.receivers); !disconnected) {
    return std::unexpected(RfError(std::move(disconnected.error())));
  }
  // Stays empty when no connection was active; the disconnected status is then emitted without a
  // port name.
  std::optional<std::string> port;
  if (const std::optional<receivers::SerialConnectionInfo>& active = *current; active.has_value()) {
    port = active->port_name;
  }
  receivers::emit_rf_connection_status(
      app.receivers, receivers::disconnected_status(std::move(port), receivers::kLogicalDisconnectReason));
  return Json(nullptr);
}

std::expected<Json, RfError> list_serial_ports(app::AppState& app) {
  // The lister is optional in the application state. Without one the command fails with its own
  // kind, which a page can tell from an empty list of ports.
  if (!app.receivers.port_lister)
    return std::unexpected(RfError(rf::rf_failure(rf::RfErrorKind::PortListingUnavailable)));
  auto ports = app.receivers.port_lister->list();
  if (!ports) return std::unexpected(RfError(std::move(ports.error())));
  Json names = Json::array();
  for (const serial::SerialPortInfo& port : *ports) names.push_back(port.name);
  return names;
}

std::expected<Json, RfError> current_connection(app::AppState& app) {
  auto current = receivers::current_serial_connection(app.receivers);
  if (!current) return std::unexpected(RfError(std::move(current.error())));
  const std::optional<receivers::SerialConnectionInfo>& active = *current;
  // No active connection is a normal answer, null, and not an error.
  if (!active.has_value()) return Json(nullptr);
  return base::write_answer(kSerialConnectionAnswer, *active);
}

// Copies the rows while the lock is held, then sorts and serializes them without it.
std::expected<Json, RfError> session_statuses(app::AppState& app) {
  std::vector<receivers::RfReceiverSessionStatus> rows;
  {
    auto registry = rf::take_lock(app.receivers.serial_connection);
    if (!registry) return std::unexpected(RfError(std::move(registry.error())));
    for (const auto& [name, entry] : (*registry)->entries) {
      // Gets the registry as well as the entry, since an entry alone need not tell whether it is
      // the active one.
      rows.push_back(receivers::receiver_session_status(*entry, **registry));
    }
  }
  // Gives the page a stable order whatever order the registry iterates in. Names compare as text,
  // so "COM10" comes before "COM2".
  std::ranges::sort(rows, {}, &receivers::RfReceiverSessionStatus::port_name);
  Json answer = Json::array();
  for (const auto& row : rows) answer.push_back(base::write_answer(kSessionStatusAnswer, row));
  return answer;
}

}  // namespace

// An `RfError` holds either a session refusal or a radio fault. `std::get` relies on there being
// no third alternative; one added later would throw here.
base::CommandError localize_rf_error(const RfError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  return rf::map_rf_fault(std::get<rf::RfFault>(error.error));
}

// Keeps session refusals as they are but reports every fault as a failed open carrying the fault's
// text. That covers the steps around the open too, such as a poisoned registry lock or a failed
// activation.
base::CommandError map_open_serial_port_error(const RfError& error) {
  if (const auto* session = std::get_if<auth::SessionError>(&error.error)) {
    return auth::session_error_to_command_error(*session);
  }
  return base::CommandError::device_open_failed(rf::rf_fault_text(std::get<rf::RfFault>(error.error)));
}

void register_rf_receiver_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  // Every command is behind the session gate with its capability; a session refusal ends the command.
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  // Builds a command for bodies that need only the application state. `body` is captured by value
  // because the handler outlives this call, while the outer reference captures are used only
  // during registration.
  const auto token_only = [&](auth::Capability capability, auto body) {
    return app::make_command<app::SessionTokenArgs>(
        app::session_with(clock, capability),
        [body](app::AppState& app, const auth::LoginSession& /*session*/, const app::SessionTokenArgs& /*args*/) {
          return body(app);
        },
        localized);
  };

  registry.set_handler("list_serial_ports", token_only(auth::Capability::ViewSystemSettings, list_serial_ports));
  // Registered without `token_only`, since it takes more arguments than the token and has its own
  // error mapping.
  registry.set_handler("open_serial_port", app::make_command<OpenPortArgs>(
                                               app::session_with(clock, auth::Capability::RunWork),
                                               [](app::AppState& app, const auth::LoginSession& /*session*/,
                                                  const OpenPortArgs& args) { return open_serial_port(app, args); },
                                               [](const RfError& error) { return map_open_serial_port_error(error); }));
  // Both names run the same body, so closing the port is the logical disconnect as well.
  registry.set_handler("close_serial_port", token_only(auth::Capability::RunWork, disconnect));
  registry.set_handler("logical_disconnect_rf_dongle", token_only(auth::Capability::RunWork, disconnect));
  registry.set_handler("get_current_serial_connection",
                       token_only(auth::Capability::ViewSystemSettings, current_connection));
  registry.set_handler("get_rf_receiver_session_statuses",
                       token_only(auth::Capability::ViewSystemSettings, session_statuses));
}

}  // namespace kestrane::commands
