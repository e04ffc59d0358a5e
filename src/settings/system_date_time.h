#pragma once

// Formatting time stamps for the screens in the operator's own locale and time zone. The front-end never formats a
// date or a clock time itself; every one it shows comes from here, so the program shows dates the way the rest of
// the operator's desktop does, whatever language the front-end is set to.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "settings/system_date_time_formatter.h"

namespace kestrane::settings {

// One value to format: milliseconds since 1970-01-01T00:00:00Z (negative before 1970). With `utc` false the value is
// shown on the clock of the computer's current time zone; with `utc` true its UTC fields are shown as they are.
struct SystemDateTimeRequest {
  std::int64_t timestamp_ms = 0;
  bool utc = false;
};

// One formatted value: the locale's short date of the day and its time form of the clock time.
struct FormattedDateTime {
  std::string date;
  std::string time;
};

// The most values one request may hold.
inline constexpr std::size_t kMaxSystemDateTimeValues = 4096;

// The UTC calendar fields of `timestamp_ms` (floor division, so -1 is 1969-12-31 23:59:59.999), or none when the
// UTC year lies outside 1601..9999, the years a system time can hold.
std::optional<CalendarTime> utc_calendar_time(std::int64_t timestamp_ms);

// Formats one value: its UTC fields, converted to the system zone unless `utc` is set, then the date and the time
// text. Fails with the user-facing text of the first step that fails.
std::expected<FormattedDateTime, std::string> format_system_date_time(const SystemDateTimeFormatter& formatter,
                                                                      const SystemDateTimeRequest& request);

// Formats every value in input order, one result per value (duplicates formatted separately). More than
// kMaxSystemDateTimeValues values, or any value that fails, fails the whole request with that text and no
// partial result.
std::expected<std::vector<FormattedDateTime>, std::string> format_system_date_times(
    const SystemDateTimeFormatter& formatter, std::span<const SystemDateTimeRequest> values);

}  // namespace kestrane::settings
