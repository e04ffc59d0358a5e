/*
 * Derives an ICU locale id and a zone id from environment variables and the zone link. The lookup
 * and the link path are parameters, so resolve_regional_settings does not read the process
 * environment itself; host_regional_settings supplies the real ones. Locale and zone are resolved
 * independently, and neither is checked against ICU's data here.
 */
#include "settings/regional_settings.h"

#include <cstdlib>
#include <system_error>

namespace kestrane::settings {
namespace {

constexpr std::string_view kPosixLocale = "en_US_POSIX";

std::string locale_id(std::string_view posix_name) {
  // "de_DE.UTF-8@euro" gives "de_DE" and "C.UTF-8" gives "C"; without a separator the whole name
  // is kept.
  const std::string_view language = posix_name.substr(0, posix_name.find_first_of(".@"));
  if (language.empty() || language == "C" || language == "POSIX") return std::string(kPosixLocale);
  return std::string(language);
}

// "/usr/share/zoneinfo/Europe/Berlin" and "../usr/share/zoneinfo/posix/Europe/Berlin" both name "Europe/Berlin".
std::string zone_id_from_path(std::string_view path) {
  constexpr std::string_view kZoneInfo = "zoneinfo/";
  const auto at = path.rfind(kZoneInfo);
  // A path outside a zoneinfo directory is returned whole, not dropped.
  if (at == std::string_view::npos) return std::string(path);
  std::string_view id = path.substr(at + kZoneInfo.size());
  for (std::string_view prefix : {std::string_view("posix/"), std::string_view("right/")}) {
    if (id.starts_with(prefix)) id.remove_prefix(prefix.size());
  }
  return std::string(id);
}

}  // namespace

RegionalSettings resolve_regional_settings(const EnvironmentLookup& environment,
                                           const std::filesystem::path& localtime_link) {
  RegionalSettings settings;
  settings.locale = std::string(kPosixLocale);
  for (std::string_view name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      // The first non-empty variable decides, even when it says "C"; later ones are not consulted.
      settings.locale = locale_id(*value);
      break;
    }
  }

  if (const std::optional<std::string> tz = environment("TZ")) {
    std::string_view zone = *tz;
    // The colon goes first, so that ":/usr/share/zoneinfo/Europe/Berlin" is still recognised as a
    // path below.
    if (zone.starts_with(':')) zone.remove_prefix(1);
    if (zone.empty()) {
      // UTC has to be named here, because an empty `time_zone` would make the formatter detect the
      // host zone.
      settings.time_zone = "UTC";
    } else if (zone.starts_with('/')) {
      settings.time_zone = zone_id_from_path(zone);
    } else {
      settings.time_zone = std::string(zone);
    }
    return settings;
  }
  std::error_code error;
  // With the error code overload, a missing link or a plain file does not throw; `time_zone` just
  // stays empty.
  const std::filesystem::path target = std::filesystem::read_symlink(localtime_link, error);
  if (!error) settings.time_zone = zone_id_from_path(target.string());
  return settings;
}

RegionalSettings host_regional_settings() {
  return resolve_regional_settings(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the
        // temporary copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      "/etc/localtime");
}

}  // namespace kestrane::settings
