/*
 * Checks the path from a millisecond timestamp to calendar fields and on to date and time texts,
 * along with the error texts produced on the way. A fake formatter stands in for the system's, so
 * the expected strings do not depend on the host's locale or zone. A timestamp is first
 * range-checked as UTC, then moved to the zone unless the request asks for UTC, and then handed to
 * the date and time calls. The fake counts its zone conversions, which lets the tests see when
 * that step was skipped.
 */
#include "settings/system_date_time.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrane::settings {
namespace {

// Shows the fields it is handed, so a test sees exactly which clock reached the formatting calls. Its zone is a
// fixed two hours east of UTC; each step can be made to fail.
class FieldEchoFormatter final : public SystemDateTimeFormatter {
 public:
  std::optional<std::string> zone_failure;
  std::optional<DateTimeFormatFailure> date_failure;
  std::optional<DateTimeFormatFailure> time_failure;
  // Mutable because the interface's methods are const. It is raised before the failure check, so a
  // refused conversion counts too.
  mutable int conversions = 0;

  std::expected<CalendarTime, std::string> to_system_time_zone(const CalendarTime& utc) const override {
    ++conversions;
    if (zone_failure) return std::unexpected(*zone_failure);
    // Goes through milliseconds so that a day, month or year change carries over: -1 becomes
    // 7,199,999, which is 01:59:59.999 on 1970-01-01. The result may lie past the year 9999.
    return calendar_time_of(milliseconds_of(utc) + 2 * 3'600'000);
  }
  std::expected<std::string, DateTimeFormatFailure> format_date(const CalendarTime& t) const override {
    if (date_failure) return std::unexpected(*date_failure);
    // The width of four is a minimum, so the year 10000 is printed with all five digits.
    return fmt::format("{:04}-{:02}-{:02} w{}", t.year, t.month, t.day, t.day_of_week);
  }
  std::expected<std::string, DateTimeFormatFailure> format_time(const CalendarTime& t) const override {
    if (time_failure) return std::unexpected(*time_failure);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, t.millisecond);
  }
};

// 1601-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr std::int64_t kFirst1601 = -11'644'473'600'000;
constexpr std::int64_t kFirst10000 = 253'402'300'800'000;

// Instants before 1970 must round down to the earlier day, not toward zero. For -1001 the day is
// -1 and the rest is 86,398,999 ms, which gives 23:59:58.999 on 1969-12-31. Exactly -86,400,000
// leaves no rest and must stay at midnight of that same day.
TEST(SystemDateTimeTest, UtcFieldsByFloorDivision) {
  struct Case {
    std::int64_t ms;
    CalendarTime fields;
  };
  // The weekday stands between month and day, with Monday as 1: {2026, 12, 3, 2, ...} is
  // Wednesday, 2 December.
  const Case cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 3, 31, 23, 59, 59, 999}},
      {-1000, {1969, 12, 3, 31, 23, 59, 59, 0}},
      {-1001, {1969, 12, 3, 31, 23, 59, 58, 999}},
      {-86'400'000, {1969, 12, 3, 31, 0, 0, 0, 0}},
      {1'796'250'568'705, {2026, 12, 3, 2, 22, 29, 28, 705}},  // a Wednesday
      {951'782'400'000, {2000, 2, 2, 29, 0, 0, 0, 0}},         // leap day of a leap century
      {kFirst1601, {1601, 1, 1, 1, 0, 0, 0, 0}},               // a Monday
      {kFirst10000 - 1, {9999, 12, 5, 31, 23, 59, 59, 999}},   // a Friday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const std::optional<CalendarTime> fields = utc_calendar_time(c.ms);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(*fields, c.fields);
    EXPECT_EQ(milliseconds_of(*fields), c.ms);
  }
  // The range includes the first millisecond of 1601 and excludes the first of 10000; the extreme
  // integers must give an empty result too.
  for (const std::int64_t ms : {kFirst1601 - 1, kFirst10000, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(ms);
    EXPECT_FALSE(utc_calendar_time(ms).has_value());
  }
}

TEST(SystemDateTimeTest, LocalUnlessUtcAndOneResultPerValueInOrder) {
  FieldEchoFormatter formatter;
  // The same instant appears as local and as UTC, so mixing up the flag or the order would change
  // the day: 1970-01-01 locally, 1969-12-31 in UTC.
  const std::vector<SystemDateTimeRequest> values = {{-1, false}, {-1, true}, {0, true}, {-1, false}};
  const auto formatted = format_system_date_times(formatter, values);
  ASSERT_TRUE(formatted.has_value()) << formatted.error();
  ASSERT_EQ(formatted->size(), 4u);
  EXPECT_EQ((*formatted)[0].date, "1970-01-01 w4");
  EXPECT_EQ((*formatted)[0].time, "01:59:59.999");
  EXPECT_EQ((*formatted)[1].date, "1969-12-31 w3");
  EXPECT_EQ((*formatted)[1].time, "23:59:59.999");
  EXPECT_EQ((*formatted)[2].date, "1970-01-01 w4");
  EXPECT_EQ((*formatted)[2].time, "00:00:00.000");
  EXPECT_EQ((*formatted)[3].time, (*formatted)[0].time);
  // Two of the four values are local. The last repeats the first and is converted again, and the
  // UTC values never reach the zone step.
  EXPECT_EQ(formatter.conversions, 2);

  // An empty request is a success with no results, not an error.
  EXPECT_TRUE(format_system_date_times(formatter, {}).value().empty());
}

TEST(SystemDateTimeTest, RangeIsTestedOnTheUtcDateBeforeConversion) {
  FieldEchoFormatter formatter;
  // The last UTC millisecond of 9999 is accepted although the zone's clock already shows the year 10000.
  const auto last = format_system_date_time(formatter, {kFirst10000 - 1, false});
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->date, "10000-01-01 w6");
  EXPECT_TRUE(format_system_date_time(formatter, {kFirst1601, true}).has_value());

  // On the zone's clock the first value is already 01:59:59.999 on 1601-01-01, yet it is refused
  // because its UTC date is still in 1600.
  for (const SystemDateTimeRequest value :
       {SystemDateTimeRequest{kFirst1601 - 1, false}, SystemDateTimeRequest{kFirst1601 - 1, true},
        SystemDateTimeRequest{kFirst10000, true}, SystemDateTimeRequest{INT64_MIN, false}}) {
    SCOPED_TRACE(value.timestamp_ms);
    EXPECT_EQ(format_system_date_time(formatter, value).error(), "Date/time is outside the supported Windows range");
  }
  // The one conversion belongs to the last millisecond of 9999. The accepted 1601 value is UTC,
  // and the refused local values must fail before the zone step.
  EXPECT_EQ(formatter.conversions, 1);
}

// The limit is inclusive: 4096 values pass and one more refuses the whole request, even though
// each value is valid by itself.
TEST(SystemDateTimeTest, TheLimitIs4096ValuesPerRequest) {
  FieldEchoFormatter formatter;
  std::vector<SystemDateTimeRequest> values(4096, SystemDateTimeRequest{0, true});
  EXPECT_EQ(format_system_date_times(formatter, values).value().size(), 4096u);
  values.push_back({0, true});
  EXPECT_EQ(format_system_date_times(formatter, values).error(),
            "Date/time formatting is limited to 4096 values per request");
}

// The first two values can be formatted, but their texts are dropped: the caller gets either a
// result for each value or a single error, never a partial list.
TEST(SystemDateTimeTest, TheFirstFailingValueFailsTheWholeRequest) {
  FieldEchoFormatter formatter;
  const std::vector<SystemDateTimeRequest> values = {{0, true}, {1, true}, {kFirst10000, true}, {INT64_MIN, true}};
  EXPECT_EQ(format_system_date_times(formatter, values).error(), "Date/time is outside the supported Windows range");
}

TEST(SystemDateTimeTest, FailuresOfTheSystemCallsGiveTheirTexts) {
  using K = DateTimeFormatFailureKind;
  struct Case {
    const char* name;
    // The failure to inject at each step; an empty optional lets that step succeed.
    std::optional<std::string> zone;
    std::optional<DateTimeFormatFailure> date;
    std::optional<DateTimeFormatFailure> time;
    bool utc;
    // The exact error expected, or null when formatting must succeed although a failure is set.
    // That is the UTC case, where the zone failure is never met.
    const char* text;
  };
  const Case cases[] = {
      {"zone",
       "U_ILLEGAL_ARGUMENT_ERROR (ICU error 1)",
       {},
       {},
       false,
       "Cannot convert date/time to the system time zone: U_ILLEGAL_ARGUMENT_ERROR (ICU error 1)"},
      {"zone not asked for utc values", "refused", {}, {}, true, nullptr},
      {"date call",
       {},
       DateTimeFormatFailure{K::CallFailed, "U_MISSING_RESOURCE_ERROR (ICU error 2)"},
       {},
       true,
       "Cannot read Windows date/time format: U_MISSING_RESOURCE_ERROR (ICU error 2)"},
      {"time call",
       {},
       {},
       DateTimeFormatFailure{K::CallFailed, "x (1)"},
       false,
       "Cannot read Windows date/time format: x (1)"},
      {"buffer",
       {},
       DateTimeFormatFailure{K::InvalidBuffer, ""},
       {},
       false,
       "Windows date/time format returned an invalid buffer"},
      {"text",
       {},
       {},
       DateTimeFormatFailure{K::InvalidText, "invalid utf-16: lone surrogate found"},
       true,
       "Invalid Windows date/time text: invalid utf-16: lone surrogate found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh formatter for each case keeps an injected failure from reaching the next one.
    FieldEchoFormatter formatter;
    formatter.zone_failure = c.zone;
    formatter.date_failure = c.date;
    formatter.time_failure = c.time;
    const auto formatted = format_system_date_times(formatter, std::vector<SystemDateTimeRequest>{{0, c.utc}});
    if (c.text == nullptr) {
      EXPECT_TRUE(formatted.has_value());
    } else {
      EXPECT_EQ(formatted.error(), c.text);
    }
  }
}

TEST(SystemDateTimeTest, SystemTextIsDecodedFromUtf16) {
  EXPECT_EQ(decode_system_text(u"2026/12/3").value(), "2026/12/3");
  EXPECT_EQ(decode_system_text(u"清晨6:29:28").value(), "清晨6:29:28");
  EXPECT_EQ(decode_system_text(u"5:29:28\u202FPM").value(), "5:29:28\u202FPM");
  // Outside the basic plane, so it takes two UTF-16 units that must be joined into one character.
  EXPECT_EQ(decode_system_text(u"\U0001F550").value(), "\U0001F550");
  EXPECT_EQ(decode_system_text(u"").value(), "");
  for (const std::u16string& text :
       {std::u16string(u"a") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)) + u"b",
        std::u16string{char16_t(0xD83D), u'x'}}) {
    const auto decoded = decode_system_text(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, DateTimeFormatFailureKind::InvalidText);
    EXPECT_EQ(decoded.error().detail, "invalid utf-16: lone surrogate found");
  }
}

}  // namespace
}  // namespace kestrane::settings
