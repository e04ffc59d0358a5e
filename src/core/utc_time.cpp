#include "core/utc_time.h"

namespace kestrane::core {

namespace {

// Writes the `width` low decimal digits of `value` (not negative) at `out`.
void put_digits(char* out, int width, long long value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// The digits are written by hand: the request handling writes this text at every Modbus request.
std::array<char, kUtcTimeTextLength> utc_time_chars(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(moment);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{millis - day};
  std::array<char, kUtcTimeTextLength> text = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0',
                                               '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', 'Z'};
  put_digits(&text[0], 4, static_cast<int>(date.year()));
  put_digits(&text[5], 2, static_cast<unsigned>(date.month()));
  put_digits(&text[8], 2, static_cast<unsigned>(date.day()));
  put_digits(&text[11], 2, time.hours().count());
  put_digits(&text[14], 2, time.minutes().count());
  put_digits(&text[17], 2, time.seconds().count());
  put_digits(&text[20], 3, time.subseconds().count());
  return text;
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) {
  const std::array<char, kUtcTimeTextLength> text = utc_time_chars(moment);
  return std::string(text.data(), text.size());
}

}  // namespace kestrane::core
