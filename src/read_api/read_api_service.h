#pragma once

// The read API service: everything between the settings file and the running server. It applies settings (keeping,
// restarting or stopping the server), answers its status with the local IPv4 addresses a server may be bound to,
// and carries out the read API's part of start-up and shutdown.
//
// Locks: "Read API transition" (guarding no data) is held across a whole reconfiguration (a save, a display unit
// change, start-up, shutdown), so at most one runs at a time. "Read API service" guards the service's state and is
// held only for short sections inside it: never while a server is started or stopped, the settings file is read or
// written, the record's lock "Controller work record" is taken, or the interfaces are listed. The status takes the
// service lock alone.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_lock.h"
#include "plc/controller_state.h"
#include "read_api/read_api_error.h"
#include "read_api/settings.h"

namespace kestrane::read_api {

// The running HTTP server thread "read-only-http-api", defined by the read API server code.
class ReadApiWorker;

// The record the read API answers from: the controller's work record behind "Controller work record".
using ReadApiState = base::NamedLock<plc::ControllerWorkRecord>;

// The service's state, behind "Read API service".
struct ReadApiServiceState {
  std::shared_ptr<ReadApiWorker> worker;  // none while no server runs
  // The settings in force: those of the last apply, with the unit changed by a display unit change since.
  ReadApiSettings settings = default_read_api_settings();
  std::optional<std::string> last_error;  // the last failure of the server or of loading the settings
  bool initialized = false;               // set once by start-up, before the settings file is read
  bool loaded = false;                    // set by every apply
  bool shutting_down = false;             // set once by the shutdown; no server starts afterwards
};

// The one read API service of the program.
struct ReadApiService {
  ReadApiService(std::filesystem::path settings_path, const std::shared_ptr<plc::ControllerState>& controller)
      : settings_path(std::move(settings_path)),
        read_api_state(controller, controller ? &controller->work_record : nullptr) {}

  std::filesystem::path settings_path;
  // The record, held through the controller state that owns it; every server started gets a reference of its own.
  std::shared_ptr<ReadApiState> read_api_state;
  // Leaf: read or changed with nothing else taken meanwhile.
  base::NamedLock<ReadApiServiceState> state{"Read API service", base::LockClass::Unordered};
  // Taken before "Read API service" and before the record's lock.
  base::NamedLock<> transition{"Read API transition", base::LockClass::ReadApiTransition};
};

// A local IPv4 address a server may be bound to, with the interface's name.
struct ReadApiInterface {
  std::string name;
  std::string ip;

  bool operator==(const ReadApiInterface&) const = default;
};

// The service's status as the front end sees it.
struct ReadApiStatus {
  ReadApiSettings settings;
  bool running = false;
  std::optional<std::string> base_url;  // "http://a.b.c.d:port" while running
  std::optional<std::string> last_error;
  std::vector<ReadApiInterface> interfaces;
  std::optional<std::string> interface_error;

  bool operator==(const ReadApiStatus&) const = default;
};

// The compact JSON of a status, keys settings (enabled, bindIp, port, unit), running, baseUrl, lastError, interfaces
// (name, ip), interfaceError, in this order.
std::string serialize_read_api_status(const ReadApiStatus& status);

// Success when start-up has begun and the shutdown has not, else NotConfigurable (or the poisoned service lock).
std::expected<void, ReadApiError> ensure_read_api_configurable(ReadApiService& service);

// The status built under the service lock; no interfaces. `running` means a worker whose thread has not ended;
// `lastError` is the stored error, else WorkerStopped's text for a worker that ended by itself.
std::expected<ReadApiStatus, ReadApiError> read_api_status(ReadApiService& service);

// Applies validated settings; the caller holds the transition lock. The display unit is set first (a failure
// changes nothing); the server stays up only when the new settings are enabled, it runs, and the address bytes and
// the port are the stored ones; otherwise it is stopped (a failed stop is stored as ShutdownFailed and starts
// nothing) and, when enabled, a new one is started (a failed start is stored as ListenerFailed). Every apply
// stores the settings and sets `loaded`.
std::expected<ReadApiStatus, ReadApiError> apply_read_api_settings(ReadApiService& service,
                                                                   const ReadApiSettings& settings);

// One address of one interface as the system reports it.
struct ReadApiAddressEntry {
  std::string name;
  std::array<std::uint8_t, 4> address{};
  bool up = false;
  bool preferred = false;
};

// The addresses offered as bind addresses: those up, preferred, loopback or private; sorted stably by the address
// as a number, then by the name byte by byte; each address once, with the smallest name.
std::vector<ReadApiInterface> filter_read_api_interfaces(std::vector<ReadApiAddressEntry> entries);

// The name an interface is listed under: its own, or "IPv4 #<index>" when it has none. InterfaceName for a name
// that is not UTF-8.
std::expected<std::string, ReadApiError> read_api_interface_name(std::string_view system_name, unsigned index);

// The system's IPv4 addresses (getifaddrs; an address is preferred unless the kernel marks it tentative,
// deprecated or failed duplicate detection), filtered as above. Takes no lock.
std::expected<std::vector<ReadApiInterface>, ReadApiError> list_read_api_interfaces();

// Puts a lookup's list into the status, or its error's text into `interfaceError` with an empty list.
void attach_read_api_interfaces(ReadApiStatus& status,
                                std::expected<std::vector<ReadApiInterface>, ReadApiError> interfaces);

// The read API's start-up step, once after the application state is built: the settings file is read and
// validated (a failure is stored as the last error and starts nothing) and applied. The outcome is the status or
// the error.
std::expected<ReadApiStatus, ReadApiError> start_read_api_service(ReadApiService& service);

// The text start-up reports for an outcome: the error's, or the status's `lastError`; none when all went well.
std::optional<std::string> read_api_start_failure(const std::expected<ReadApiStatus, ReadApiError>& outcome);

// The read API's part of the shutdown: marks the service shut down and stops its server. A failed stop is stored
// as ShutdownFailed and is the error.
std::expected<void, ReadApiError> shutdown_read_api_service(ReadApiService& service);

// The body of the save after its session check: validates `input` (a rule's error), then under the transition lock
// checks the service is configurable, writes the settings file (nothing applied when that fails) and applies them.
// A server that fails to start is no error: the status says so.
std::expected<ReadApiStatus, ReadApiError> save_read_api_settings(ReadApiService& service, ReadApiSettings input);

// The body of the display unit change after its session check: the unit's canonical name (UnsupportedUnit before
// any lock), then under the transition lock: configurable, loaded, the file rewritten only when the stored unit
// differs, the record's display unit set, the stored unit replaced. The server is not touched.
std::expected<void, ReadApiError> set_read_api_display_unit(ReadApiService& service, std::string_view unit);

}  // namespace kestrane::read_api
