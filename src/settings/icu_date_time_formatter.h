#pragma once

// The Linux counterpart of the national-language date and time facility, built on ICU's locale data and time-zone
// rules.

#include <memory>
#include <string>
#include <string_view>

#include "settings/regional_settings.h"
#include "settings/system_date_time_formatter.h"

namespace kestrane::settings {

// A formatter for `settings`:
//   - a locale that ICU has no data for, not even for its language, is read as en_US_POSIX, as the C library reads a
//     locale it does not have as the C locale;
//   - the short date is the locale's short date pattern in its default calendar, with a two-digit year widened to
//     the full year: the desktop short dates this product was made for carry four-digit years, and a record list
//     that spans centuries must not show "26" for 1926 and 2026 alike;
//   - the time is the locale's medium time pattern, the one with seconds and the time marker;
//   - the zone is the one `settings` names; an empty or unknown name gives ICU's detection of the host zone, which
//     ends in UTC when it finds none.
// Failures of ICU are answered with ICU's error name and code.
std::unique_ptr<SystemDateTimeFormatter> make_icu_date_time_formatter(const RegionalSettings& settings);

// A formatter for the regional settings this process has now (host_regional_settings()).
std::unique_ptr<SystemDateTimeFormatter> make_host_date_time_formatter();

// `pattern` (an ICU date pattern) with every run of exactly two 'y' outside quoted literal text made one 'y'.
std::u16string widen_two_digit_years(std::u16string_view pattern);

}  // namespace kestrane::settings
