/*
 * Turns a read API failure into its text and into the error a command answers, both from one
 * constant table indexed by kind, so the status, the log and a command show the same wording.
 */
#include "read_api/read_api_error.h"

#include "base/error_table.h"

namespace kestrane::read_api {

namespace {

using enum ReadApiErrorKind;

// Every read API failure is answered as unavailable system settings; the text stays with the service.
constexpr base::CommandErrorKind kUnavailable = base::CommandErrorKind::SystemSettingsUnavailable;

// Rows follow the order of the enumerators, and the count comes from InterfaceName, the last one:
// a kind added after it must move that constant too. A "{}" is filled from the failure's value;
// SettingsCleanup has a second one for the cleanup text.
constexpr base::KindTable<ReadApiErrorKind, kReadApiErrorKindCount> kReadApiErrors{{{
    {BindAddress, kUnavailable, "Read API requires an explicit loopback or private IPv4 address"},
    {PortZero, kUnavailable, "Read API port must be between 1 and 65535"},
    {UnsupportedUnit, kUnavailable, "Unsupported Read API torque unit"},
    {SettingsUnreadable, kUnavailable, "Read API settings could not be read: {}"},
    {SettingsTooLarge, kUnavailable, "Read API settings exceed the size limit"},
    {SettingsInvalid, kUnavailable, "Invalid Read API settings: {}"},
    {SettingsNotSaved, kUnavailable, "Read API settings could not be saved: {}"},
    {SettingsCleanup, kUnavailable, "Read API settings could not be saved: {}; temporary file cleanup failed: {}"},
    {SnapshotUnavailable, kUnavailable, "Read API snapshot unavailable"},
    {LockPoisoned, kUnavailable, "{} lock was poisoned"},
    {NotConfigurable, kUnavailable, "Read API service is not available for configuration"},
    {NotLoaded, kUnavailable, "Read API settings have not been loaded"},
    {InvalidAddress, kUnavailable, "Invalid Read API address"},
    {ShutdownFailed, kUnavailable, "Read API shutdown failed: {}"},
    {ListenerFailed, kUnavailable, "Read API listener failed: {}"},
    {WorkerStopped, kUnavailable, "Read API worker has stopped"},
    {ServiceShutDown, kUnavailable, "Read API service has shut down"},
    {InterfaceLookup, kUnavailable, "Read API network interface lookup failed ({})"},
    {InterfaceName, kUnavailable, "Read API network interface name is invalid"},
}}};

}  // namespace

std::string ReadApiError::text() const {
  // Both values go in whatever the kind. InterfaceLookup with value "13" ends in "lookup failed
  // (13)".
  return kReadApiErrors.text(kind, value, cleanup);
}

// The kind picks the answer, the values only the text.
base::CommandError ReadApiError::to_command_error() const {
  return base::CommandError(kReadApiErrors.row(kind).answer, text());
}

}  // namespace kestrane::read_api
