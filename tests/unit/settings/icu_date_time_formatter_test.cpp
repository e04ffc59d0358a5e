#include "settings/icu_date_time_formatter.h"

#include <gtest/gtest.h>

#include "settings/system_date_time.h"

namespace kestrane::settings {
namespace {

// 2026-12-02T22:29:28.705Z, 2026-07-04T16:00:00Z and 2026-07-04T07:00:00Z.
constexpr std::int64_t kDecember = 1'796'250'568'705;
constexpr std::int64_t kJulyAfternoon = 1'783'180'800'000;
constexpr std::int64_t kJulyMorning = 1'783'148'400'000;

// The expected texts are worked out by hand from the locales' CLDR patterns (short date: en "M/d/yy",
// zh_Hant "y/M/d", de "dd.MM.yy", ar "d\u200F/M\u200F/y", ja "y/MM/dd", th "d/M/yy" in the Buddhist
// calendar; medium time: en "h:mm:ss\u202Fa", zh_Hant "Bh:mm:ss" with its flexible day periods, de, ja and th
// "HH:mm:ss" or "H:mm:ss", ar "h:mm:ss a" with Arabic-Indic digits) and from the zones' offsets at those instants.
TEST(IcuDateTimeFormatterTest, ShortDateAndTimeInTheLocaleAndZone) {
  struct Case {
    const char* locale;
    const char* zone;
    std::int64_t ms;
    bool utc;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"en_US", "America/New_York", kDecember, false, "12/2/2026", "5:29:28\u202FPM"},
      {"en_US", "America/New_York", kJulyAfternoon, false, "7/4/2026", "12:00:00\u202FPM"},  // daylight saving
      {"en_US", "Australia/Sydney", kDecember, false, "12/3/2026", "9:29:28\u202FAM"},       // southern summer
      {"en_US", "America/New_York", 0, true, "1/1/1970", "12:00:00\u202FAM"},
      {"zh_TW", "Asia/Taipei", kDecember, false, "2026/12/3", "清晨6:29:28"},
      {"zh_TW", "Asia/Taipei", kJulyMorning, false, "2026/7/4", "下午3:00:00"},
      {"de_DE", "Europe/Berlin", kDecember, false, "02.12.2026", "23:29:28"},
      {"de_DE", "Europe/Berlin", kJulyAfternoon, false, "04.07.2026", "18:00:00"},
      {"de_DE", "Europe/Berlin", -1, false, "01.01.1970", "00:59:59"},
      {"de_DE", "Europe/Berlin", -1, true, "31.12.1969", "23:59:59"},
      {"de_DE", "Europe/Berlin", -11'644'473'600'000, true, "01.01.1601", "00:00:00"},
      {"de_DE", "Europe/Berlin", 253'402'300'799'999, true, "31.12.9999", "23:59:59"},
      {"ar_EG", "Africa/Cairo", kDecember, false, "٣\u200F/١٢\u200F/٢٠٢٦", "١٢:٢٩:٢٨ ص"},
      {"ja_JP", "Asia/Tokyo", kDecember, false, "2026/12/03", "7:29:28"},
      {"th_TH", "Asia/Bangkok", kDecember, false, "3/12/2569", "05:29:28"},
      {"en_US_POSIX", "UTC", kDecember, false, "12/2/2026", "10:29:28\u202FPM"},
      {"xx_YY", "UTC", kDecember, false, "12/2/2026", "10:29:28\u202FPM"},  // no data: read as the C locale
      {"de_XX", "UTC", kDecember, false, "02.12.2026", "22:29:28"},         // the language's data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.zone + " " + std::to_string(c.ms) + (c.utc ? " utc" : ""));
    const auto formatter = make_icu_date_time_formatter({c.locale, c.zone});
    const auto formatted = format_system_date_time(*formatter, {c.ms, c.utc});
    ASSERT_TRUE(formatted.has_value()) << formatted.error();
    EXPECT_EQ(formatted->date, c.date);
    EXPECT_EQ(formatted->time, c.time);
  }
}

TEST(IcuDateTimeFormatterTest, ZoneConversionKeepsTheMillisecondsAndMovesTheDay) {
  const auto formatter = make_icu_date_time_formatter({"en_US", "Asia/Kathmandu"});  // UTC+05:45
  const CalendarTime local = formatter->to_system_time_zone(utc_calendar_time(kDecember).value()).value();
  EXPECT_EQ(local, (CalendarTime{2026, 12, 4, 3, 4, 14, 28, 705}));
}

TEST(IcuDateTimeFormatterTest, TwoDigitYearsAreWidened) {
  struct Case {
    std::u16string_view pattern;
    std::u16string_view widened;
  };
  const Case cases[] = {
      {u"M/d/yy", u"M/d/y"},
      {u"dd.MM.yy", u"dd.MM.y"},
      {u"y/M/d", u"y/M/d"},
      {u"yyyy-MM-dd", u"yyyy-MM-dd"},
      {u"d/M/yyy", u"d/M/yyy"},
      {u"'yy' d.M.yy", u"'yy' d.M.y"},
      {u"d 'o''clock' yy", u"d 'o''clock' y"},
      {u"yy", u"y"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern.begin(), c.pattern.end()));
    EXPECT_EQ(widen_two_digit_years(c.pattern), c.widened);
  }
}

}  // namespace
}  // namespace kestrane::settings
