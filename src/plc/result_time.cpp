/*
 * Turns the text of a time with its zone into UTC seconds and nanoseconds. The fixed-width date
 * and time are read by position; a cursor then walks over the optional fraction and the required
 * zone, and the text counts only if the cursor stops exactly at its end.
 */
#include "plc/result_time.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace kestrane::plc {

std::optional<ResultInstant> parse_rfc3339(std::string_view text) {
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  const auto hour = digits(11, 2);
  const auto minute = digits(14, 2);
  const auto second = digits(17, 2);
  // The digit reads are tested first: the seconds need 19 characters, so the separators indexed
  // after them lie inside the text.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanoseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    // The first digit counts tenths of a second: ".25" gives 200000000 + 50000000 = 250000000.
    // From the tenth digit on the scale is 0, so further digits are accepted but cut off, not
    // rounded.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanoseconds += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto offset_hours = digits(at + 1, 2);
    const auto offset_minutes = digits(at + 4, 2);
    if (!offset_hours || !offset_minutes || text[at + 3] != ':' || *offset_hours > 23 || *offset_minutes > 59) {
      return std::nullopt;
    }
    offset_seconds =
        (std::int64_t{*offset_hours} * 3600 + std::int64_t{*offset_minutes} * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 08:00:00+08:00 becomes 00:00:00. A second of 60 counts
  // as 59 and keeps its fraction, so 59.5 and 60.5 of one minute compare equal.
  const std::int64_t seconds =
      days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + std::min(*second, 59) - offset_seconds;
  return ResultInstant{seconds, nanoseconds};
}

}  // namespace kestrane::plc
