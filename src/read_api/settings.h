#pragma once

// The read API's four settings and their file "read-api.json" beside the database: the defaults, the rules every
// value passes before it is used or stored, the one reading of them from JSON, and the file's read at start-up and
// its atomic replacement on a save. The settings live nowhere else.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/record.h"
#include "read_api/read_api_error.h"

namespace kestrane::read_api {

// The read API's settings as "read-api.json" holds them (keys enabled, bindIp, port, unit, in this order). The
// defaults are what a missing file means.
struct ReadApiSettings {
  bool enabled = true;
  std::string bind_ip = "127.0.0.1";
  std::uint16_t port = 8080;
  std::string unit = "Nm";

  bool operator==(const ReadApiSettings&) const = default;
};

// The largest settings file that is read; one byte more is read to tell.
inline constexpr std::size_t kReadApiSettingsMaxBytes = 8192;

ReadApiSettings default_read_api_settings();

// "read-api.json" beside the database file.
inline std::filesystem::path read_api_settings_path(const std::filesystem::path& database_path) {
  return database_path.parent_path() / "read-api.json";
}

// Whether an address may be listened on: loopback (127/8) or private (10/8, 172.16/12, 192.168/16), judged on its
// first two octets.
bool is_loopback_or_private(const std::array<std::uint8_t, 4>& octets);

// The address a server may listen on: `bind_ip` in strict dotted-quad form and loopback or private, else
// BindAddress. Validation checks it first; the server's start checks it again.
std::expected<std::array<std::uint8_t, 4>, ReadApiError> check_read_api_bind_address(std::string_view bind_ip);

// The settings in canonical form (the address as parsed and written again, the unit's canonical name), or the first
// rule broken, in this order: BindAddress (no strict dotted quad, or neither loopback nor private), PortZero,
// UnsupportedUnit.
std::expected<ReadApiSettings, ReadApiError> validate_read_api_settings(ReadApiSettings settings);

// The settings that a JSON text holds: one object with exactly the four keys, each once, or the four values as an
// array in key order, and nothing but blanks, tabs, carriage returns and line feeds after it. A fault is
// described with its line and column ("invalid type: floating point `8080.5`, expected u16 at line 4 column 16").
// A byte-order mark is no white space.
std::expected<ReadApiSettings, std::string> parse_read_api_settings(std::string_view text);

// The file form: a pretty-printed object, two blanks of indent, keys in field order, no line break after "}".
std::string read_api_settings_file_text(const ReadApiSettings& settings);

// Reads the settings file once: a missing file (or folder on its path) gives the defaults and creates nothing;
// SettingsUnreadable, SettingsTooLarge (more than kReadApiSettingsMaxBytes) or SettingsInvalid otherwise. The
// settings are as read; the caller validates them.
std::expected<ReadApiSettings, ReadApiError> load_read_api_settings_file(const std::filesystem::path& path);

// Replaces the settings file atomically with `settings` as they are: a temporary file beside it named by the
// process id and a per-process counter ("read-api.1234-0.tmp"), created exclusively, written, flushed to the device,
// closed and renamed over the file. A failure gives SettingsNotSaved with the failing step's system text, or
// SettingsCleanup when the temporary file could not be deleted afterwards either; the old file stays whole.
std::expected<void, ReadApiError> save_read_api_settings_file(const std::filesystem::path& path,
                                                              const ReadApiSettings& settings);

// The temporary file that a save with counter value `counter` writes first.
std::filesystem::path read_api_settings_temporary_path(const std::filesystem::path& path, std::uint64_t counter);

// The counter value that the next save of this process takes.
std::uint64_t next_read_api_settings_save_counter();

}  // namespace kestrane::read_api

namespace kestrane::base {

template <>
struct RecordTable<read_api::ReadApiSettings> {
  using T = read_api::ReadApiSettings;
  static constexpr auto table =
      record<T>("ReadApiSettings", field("enabled", &T::enabled), field("bindIp", &T::bind_ip), field("port", &T::port),
                field("unit", &T::unit))
          .with_unknown_keys(UnknownKeys::Refuse);
};

}  // namespace kestrane::base
