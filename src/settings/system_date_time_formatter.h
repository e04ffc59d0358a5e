#pragma once

// The operating system's national-language date and time facility, as the date formatting uses it: convert a UTC
// system time to the current zone's clock, and format a system time as the user's short date and as the user's
// time. Each platform supplies one implementation (ICU on Linux).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrane::settings {

// The fields of a system time: a proleptic Gregorian date with the day of the week (0 Sunday ... 6 Saturday) and
// a clock time to the millisecond. It carries no zone: it is UTC or local as its producer says.
struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day_of_week = 4;
  int day = 1;  // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The fields of the instant `ms` milliseconds after 1970-01-01T00:00:00 on the same clock (floor division: -1 is
// 1969-12-31 23:59:59.999). Valid for the years -32767..32767; callers keep within them.
CalendarTime calendar_time_of(std::int64_t ms);

// The inverse of calendar_time_of; the day of the week is not read.
std::int64_t milliseconds_of(const CalendarTime& time);

// Why a formatting call of the system gave no text.
enum class DateTimeFormatFailureKind {
  CallFailed,     // the system refused the call; `detail` is its message with the error code
  InvalidBuffer,  // the system answered a text of a wrong length or without its end
  InvalidText,    // the system's text is not valid UTF-16; `detail` is the decoder's description
};

struct DateTimeFormatFailure {
  DateTimeFormatFailureKind kind;
  std::string detail;
};

// Reads the locale and the time zone once, when it is made; a formatter serves one request and is used by one
// thread at a time.
class SystemDateTimeFormatter {
 public:
  virtual ~SystemDateTimeFormatter() = default;

  // The same instant as the UTC time `utc`, read on the clock of the system's current time zone with its
  // daylight-saving rules. Fails with the system's message.
  virtual std::expected<CalendarTime, std::string> to_system_time_zone(const CalendarTime& utc) const = 0;

  // The user locale's short date form of the day of `time`, in the locale's default calendar.
  virtual std::expected<std::string, DateTimeFormatFailure> format_date(const CalendarTime& time) const = 0;

  // The user locale's own time form of the clock time of `time`, with its seconds and its time marker.
  virtual std::expected<std::string, DateTimeFormatFailure> format_time(const CalendarTime& time) const = 0;
};

// Decodes the system's UTF-16 text to UTF-8. A lone surrogate is refused as an InvalidText failure.
std::expected<std::string, DateTimeFormatFailure> decode_system_text(std::u16string_view text);

}  // namespace kestrane::settings
