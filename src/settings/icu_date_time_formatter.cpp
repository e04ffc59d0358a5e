/*
 * Turns calendar fields into a locale's short date and medium time text with ICU, and shifts UTC
 * fields onto the clock of the chosen zone. Construction settles the locale, the zone and the two
 * formats once; the const methods then only read them. The zone serves the conversion alone, while
 * both formats run on GMT, so a caller who wants local time converts first and formats afterwards.
 * Formatted text leaves through decode_system_text, which gives UTF-8 or reports broken UTF-16.
 */
#include "settings/icu_date_time_formatter.h"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

namespace kestrane::settings {
namespace {

std::string icu_message(UErrorCode status) {
  return fmt::format("{} (ICU error {})", u_errorName(status), static_cast<int>(status));
}

// Borrows the UTF-16 units without copying, so the view holds only while `text` lives unchanged.
// The length is passed along because the buffer need not end in a zero.
std::u16string_view view_of(const icu::UnicodeString& text) {
  return {reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length())};
}

// The C library reads a locale it has no data for as the C locale; ICU would silently take its own process default
// instead, which depends on the environment the process started with.
icu::Locale locale_with_data(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, id.c_str(), &status);
  ures_close(bundle);
  // ICU counts the default warning as a success, so U_FAILURE alone would miss it. Falling back to
  // a parent is accepted: a region without data still gets the data of its language.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING) return icu::Locale("en_US_POSIX");
  return icu::Locale(id.c_str());
}

class IcuDateTimeFormatter final : public SystemDateTimeFormatter {
 public:
  explicit IcuDateTimeFormatter(const RegionalSettings& settings) : locale_(locale_with_data(settings.locale)) {
    if (!settings.time_zone.empty()) {
      zone_.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(settings.time_zone)));
    }
    // createTimeZone answers an unrecognised id with the unknown zone, not with null. That case
    // and the pointer left unset by an empty name both end in host detection.
    if (zone_ == nullptr || *zone_ == icu::TimeZone::getUnknown()) zone_.reset(icu::TimeZone::detectHostTimeZone());

    date_format_.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale_));
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(date_format_.get())) {
      icu::UnicodeString pattern;
      simple->toPattern(pattern);
      const std::u16string widened = widen_two_digit_years(view_of(pattern));
      simple->applyPattern(icu::UnicodeString(widened.data(), static_cast<int32_t>(widened.size())));
    }
    time_format_.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale_));
    // The fields handed in are already on the wanted clock; the formats show them as they are.
    for (icu::DateFormat* format : {date_format_.get(), time_format_.get()}) {
      // Fields reading 14:30 are encoded as if they were 14:30 UTC, and a GMT format prints 14:30.
      // In the default zone the offset would be added a second time.
      if (format != nullptr) format->setTimeZone(*icu::TimeZone::getGMT());
    }
  }

  std::expected<CalendarTime, std::string> to_system_time_zone(const CalendarTime& utc) const override {
    const std::int64_t utc_ms = milliseconds_of(utc);
    int32_t raw_offset = 0;
    int32_t dst_offset = 0;
    UErrorCode status = U_ZERO_ERROR;
    // `false` marks the instant as UTC, not local wall time. The two offsets come back separately
    // in milliseconds: 3,600,000 in each moves the clock by two hours.
    zone_->getOffset(static_cast<UDate>(utc_ms), false, raw_offset, dst_offset, status);
    if (U_FAILURE(status)) return std::unexpected(icu_message(status));
    return calendar_time_of(utc_ms + raw_offset + dst_offset);
  }

  std::expected<std::string, DateTimeFormatFailure> format_date(const CalendarTime& time) const override {
    return format_with(date_format_.get(), "date", time);
  }

  std::expected<std::string, DateTimeFormatFailure> format_time(const CalendarTime& time) const override {
    return format_with(time_format_.get(), "time", time);
  }

 private:
  std::expected<std::string, DateTimeFormatFailure> format_with(const icu::DateFormat* format, std::string_view what,
                                                                const CalendarTime& time) const {
    // A format that could not be created is reported here at use, not at construction. Its
    // creation gives no status, so a fixed ICU code stands in the message.
    if (format == nullptr) {
      return std::unexpected(DateTimeFormatFailure{
          DateTimeFormatFailureKind::CallFailed, fmt::format("no {} format for locale {} ({})", what, locale_.getName(),
                                                             icu_message(U_MISSING_RESOURCE_ERROR))});
    }
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    format->format(static_cast<UDate>(milliseconds_of(time)), text, nullptr, status);
    if (U_FAILURE(status)) {
      return std::unexpected(DateTimeFormatFailure{DateTimeFormatFailureKind::CallFailed, icu_message(status)});
    }
    // A bogus string has length zero and would otherwise pass as a successful empty text.
    if (text.isBogus()) return std::unexpected(DateTimeFormatFailure{DateTimeFormatFailureKind::InvalidBuffer, {}});
    return decode_system_text(view_of(text));
  }

  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> zone_;
  std::unique_ptr<icu::DateFormat> date_format_;
  std::unique_ptr<icu::DateFormat> time_format_;
};

}  // namespace

std::unique_ptr<SystemDateTimeFormatter> make_icu_date_time_formatter(const RegionalSettings& settings) {
  return std::make_unique<IcuDateTimeFormatter>(settings);
}

std::unique_ptr<SystemDateTimeFormatter> make_host_date_time_formatter() {
  return make_icu_date_time_formatter(host_regional_settings());
}

std::u16string widen_two_digit_years(std::u16string_view pattern) {
  std::u16string out;
  out.reserve(pattern.size());
  bool quoted = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    // A doubled quote, the pattern's escape for a literal one, toggles twice and leaves the state
    // as it was.
    if (c == u'\'') {
      quoted = !quoted;
      out += c;
      ++i;
      continue;
    }
    if (quoted || c != u'y') {
      out += c;
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < pattern.size() && pattern[i + run] == u'y') ++run;
    // One `y` prints the full year and two print its last two digits, so "dd.MM.yy" becomes
    // "dd.MM.y" while "yyyy" stays. The whole run is measured first, or a longer run could be
    // mistaken for pairs.
    out.append(run == 2 ? 1 : run, u'y');
    i += run;
  }
  return out;
}

}  // namespace kestrane::settings
