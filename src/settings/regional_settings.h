#pragma once

// Where the operator's locale and time zone come from on Linux: the process environment the desktop session gives
// the program, and the system's zone link.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::settings {

struct RegionalSettings {
  // An ICU locale id such as "zh_TW" or "de_DE"; "en_US_POSIX" stands for the C and POSIX locales.
  std::string locale;
  // A zone id such as "Asia/Taipei", as the system names it; empty when the system names none, and then the
  // formatter asks the date library's own detection of the host zone.
  std::string time_zone;
};

// Answers the value of one environment variable, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The regional settings that `environment` and the zone link `localtime_link` (normally /etc/localtime) describe:
//   - locale: the first of LC_ALL, LC_TIME and LANG that is set and not empty, without its codeset (".UTF-8") and
//     modifier ("@euro"); none of them, "C" or "POSIX" give "en_US_POSIX", the C library's own locale.
//   - time zone: TZ when it is set (an empty TZ is UTC, as the C library reads it; a leading ':' is dropped; a
//     zoneinfo file path gives the zone id after "zoneinfo/"); otherwise the zone id of the link's target; when
//     the link is missing or is no link, empty.
RegionalSettings resolve_regional_settings(const EnvironmentLookup& environment,
                                           const std::filesystem::path& localtime_link);

// The regional settings of this process, read now from its environment and /etc/localtime.
RegionalSettings host_regional_settings();

}  // namespace kestrane::settings
