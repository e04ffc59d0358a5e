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
};

inline constexpr std::size_t kReadApiErrorKindCount =
    static_cast<std::size_t>(ReadApiErrorKind::SnapshotUnavailable) + 1;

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
