/*
 * Turns millisecond time stamps into date and time text through a SystemDateTimeFormatter, and
 * turns each kind of failure into one user-facing sentence. A value passes the range check, then
 * the optional zone conversion, then the date and the time format, and stops at the first step
 * that fails. A batch applies the same path to its values in order. There is no shared state
 * beyond the formatter the caller passes in.
 */
#include "settings/system_date_time.h"

namespace kestrane::settings {
namespace {

// The texts a failed request answers, verbatim.
constexpr std::string_view kTooManyValues = "Date/time formatting is limited to 4096 values per request";
constexpr std::string_view kOutOfRange = "Date/time is outside the supported Windows range";
constexpr std::string_view kZoneConversionFailed = "Cannot convert date/time to the system time zone: ";
constexpr std::string_view kFormatCallFailed = "Cannot read Windows date/time format: ";
constexpr std::string_view kInvalidBuffer = "Windows date/time format returned an invalid buffer";
constexpr std::string_view kInvalidText = "Invalid Windows date/time text: ";

// 1601-01-01T00:00:00Z and 10000-01-01T00:00:00Z in milliseconds since the epoch.
constexpr std::int64_t kFirstSupportedMs = -11'644'473'600'000;
// The end is exclusive: 253,402,300,799,999 is the last millisecond accepted.
constexpr std::int64_t kEndOfSupportedMs = 253'402'300'800'000;

// An invalid buffer has no detail to add, so its text stands alone. The return after the switch
// covers a kind outside the listed values and words it as a failed call.
std::string failure_text(const DateTimeFormatFailure& failure) {
  switch (failure.kind) {
    case DateTimeFormatFailureKind::CallFailed:
      return std::string(kFormatCallFailed) + failure.detail;
    case DateTimeFormatFailureKind::InvalidBuffer:
      return std::string(kInvalidBuffer);
    case DateTimeFormatFailureKind::InvalidText:
      return std::string(kInvalidText) + failure.detail;
  }
  return std::string(kFormatCallFailed) + failure.detail;
}

}  // namespace

std::optional<CalendarTime> utc_calendar_time(std::int64_t timestamp_ms) {
  // Testing the instant against the first and the end millisecond is testing its UTC year against 1601..9999, and
  // it keeps the calendar arithmetic below within the years it can hold.
  if (timestamp_ms < kFirstSupportedMs || timestamp_ms >= kEndOfSupportedMs) return std::nullopt;
  return calendar_time_of(timestamp_ms);
}

std::expected<FormattedDateTime, std::string> format_system_date_time(const SystemDateTimeFormatter& formatter,
                                                                      const SystemDateTimeRequest& request) {
  std::optional<CalendarTime> time = utc_calendar_time(request.timestamp_ms);
  if (!time) return std::unexpected(std::string(kOutOfRange));
  // The conversion comes before both formats so that date and time agree on one clock. At an
  // offset of one hour, 23:30 UTC becomes 00:30 and the date moves to the next day as well.
  if (!request.utc) {
    auto local = formatter.to_system_time_zone(*time);
    if (!local) return std::unexpected(std::string(kZoneConversionFailed) + local.error());
    *time = *local;
  }
  auto date = formatter.format_date(*time);
  if (!date) return std::unexpected(failure_text(date.error()));
  auto clock = formatter.format_time(*time);
  if (!clock) return std::unexpected(failure_text(clock.error()));
  return FormattedDateTime{std::move(*date), std::move(*clock)};
}

std::expected<std::vector<FormattedDateTime>, std::string> format_system_date_times(
    const SystemDateTimeFormatter& formatter, std::span<const SystemDateTimeRequest> values) {
  // Checked before any memory is reserved or any value formatted: 4096 values pass, 4097 are
  // refused, and an empty request gives an empty list.
  if (values.size() > kMaxSystemDateTimeValues) return std::unexpected(std::string(kTooManyValues));
  std::vector<FormattedDateTime> results;
  results.reserve(values.size());
  for (const SystemDateTimeRequest& value : values) {
    auto formatted = format_system_date_time(formatter, value);
    // Results gathered so far are dropped, and the error text does not say which value failed.
    if (!formatted) return std::unexpected(std::move(formatted.error()));
    results.push_back(std::move(*formatted));
  }
  return results;
}

}  // namespace kestrane::settings
