#pragma once

// The read API's failures as values: a kind and the values its text shows. The texts are in one table
// (read_api_error.cpp); the service answers every one of them as unavailable system settings, keeping the text for
// its status and the log.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/command_error.h"

namespace kestrane::read_api {

enum class ReadApiErrorKind : std::uint8_t {
  BindAddress,          // the bind address is no loopback or private IPv4 address in dotted-quad form
  PortZero,             // port 0
  UnsupportedUnit,      // a unit text that names none of the nine torque units
  SettingsUnreadable,   // value: the system's text of the failed open or read
  SettingsTooLarge,     // the settings file holds more than the largest file that is read
  SettingsInvalid,      // value: the reader's description of the fault, with its line and column
  SettingsNotSaved,     // value: the system's text of the failed step
  SettingsCleanup,      // value: the failed step's text; cleanup: the deletion's text
  SnapshotUnavailable,  // the record's lock was busy or poisoned
  LockPoisoned,         // value: the name of the service's lock found poisoned
  NotConfigurable,      // the service has not begun its start-up, or has shut down
  NotLoaded,            // no settings have been applied yet
  InvalidAddress,       // the stored bind address and port do not form a socket address
  ShutdownFailed,       // value: the stop's text
  ListenerFailed,       // value: the server start's text
  WorkerStopped,        // a server thread that ended by itself (computed by the status, never stored)
  ServiceShutDown,      // start-up after the shutdown
  InterfaceLookup,      // value: the system's error number of the interface enumeration
  InterfaceName,        // an interface name that is not UTF-8
};

inline constexpr std::size_t kReadApiErrorKindCount = static_cast<std::size_t>(ReadApiErrorKind::InterfaceName) + 1;

struct ReadApiError {
  ReadApiErrorKind kind = ReadApiErrorKind::SnapshotUnavailable;
  std::string value;
  std::string cleanup;

  bool operator==(const ReadApiError&) const = default;

  // The text of the failure, as the service keeps and reports it.
  std::string text() const;
  // The answer of a command that fails with it.
  base::CommandError to_command_error() const;
};

}  // namespace kestrane::read_api
