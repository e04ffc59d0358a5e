#include "core/utc_time.h"

#include <fmt/format.h>

namespace kestrane::core {

std::array<char, kUtcTimeTextLength> utc_time_chars(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(moment);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{millis - day};
  std::array<char, kUtcTimeTextLength> text{};
  fmt::format_to_n(text.data(), text.size(), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                   static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                   time.seconds().count(), time.subseconds().count());
  return text;
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) {
  const std::array<char, kUtcTimeTextLength> text = utc_time_chars(moment);
  return std::string(text.data(), text.size());
}

}  // namespace kestrane::core
