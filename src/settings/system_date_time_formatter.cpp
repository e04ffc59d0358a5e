/*
 * Converts between milliseconds since the epoch and calendar fields, and decodes UTF-16 text into
 * UTF-8. calendar_time_of and milliseconds_of are inverses and know no time zone: they treat the
 * fields as they stand, which lets a formatter carry local fields through them too.
 */
#include "settings/system_date_time_formatter.h"

#include <chrono>
#include <cstdint>

#include "core/utf8.h"

namespace kestrane::settings {
namespace {

// Plain division rounds towards zero, so -1 / 1000 gives 0; the correction makes it -1. The
// divisor must be positive.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

CalendarTime calendar_time_of(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, 1000);
  const std::int64_t days = floor_div(seconds, 86'400);
  // Floored days keep this within 0..86399. For ms = -1, seconds and days are both -1, which
  // leaves second 86399 and millisecond 999.
  const std::int64_t second_of_day = seconds - days * 86'400;
  const std::chrono::sys_days day{std::chrono::days{days}};
  const std::chrono::year_month_day date{day};
  CalendarTime time;
  time.year = static_cast<int>(date.year());
  time.month = static_cast<int>(static_cast<unsigned>(date.month()));
  time.day = static_cast<int>(static_cast<unsigned>(date.day()));
  // c_encoding counts from Sunday as 0 to Saturday as 6.
  time.day_of_week = static_cast<int>(std::chrono::weekday{day}.c_encoding());
  time.hour = static_cast<int>(second_of_day / 3600);
  time.minute = static_cast<int>(second_of_day / 60 % 60);
  time.second = static_cast<int>(second_of_day % 60);
  time.millisecond = static_cast<int>(ms - seconds * 1000);
  return time;
}

std::int64_t milliseconds_of(const CalendarTime& time) {
  const std::chrono::sys_days day{std::chrono::year{time.year} / time.month / time.day};
  const std::int64_t days = day.time_since_epoch().count();
  // 1970-01-02 01:01:01.001 gives ((24 + 1) * 60 + 1) * 60,000 + 1000 + 1 = 90,061,001.
  // `day_of_week` is not read.
  return ((days * 24 + time.hour) * 60 + time.minute) * 60'000 + std::int64_t{time.second} * 1000 + time.millisecond;
}

std::expected<std::string, DateTimeFormatFailure> decode_system_text(std::u16string_view text) {
  std::string out;
  // Three bytes per unit is the upper bound: a surrogate pair takes four bytes for two units.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = text[i];
    std::uint32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const bool paired = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (!paired) {
        return std::unexpected(
            DateTimeFormatFailure{DateTimeFormatFailureKind::InvalidText, "invalid utf-16: lone surrogate found"});
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment consumes the low half,
      // which the loop would otherwise meet again as a lone surrogate.
      code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    }
    core::append_utf8(code, out);
  }
  return out;
}

}  // namespace kestrane::settings
