/*
 * Checks that utc_time_text turns a system_clock time point into a 24-character UTC text with
 * three fraction digits and a closing Z. A table fixes the exact text for chosen moments on both
 * sides of the epoch. SQLite's strftime then serves as an independent reference for 500 generated
 * milliseconds. The current time has no value known beforehand, so the last test checks its shape
 * alone.
 */
#include "core/utc_time.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kestrane::core {
namespace {

using namespace std::chrono;

system_clock::time_point at(year_month_day date, hours h, minutes m, seconds s, microseconds us) {
  return system_clock::time_point{sys_days{date} + h + m + s + us};
}

TEST(UtcTimeTest, WritesFixedWidthMillisecondText) {
  struct Case {
    const char* name;
    system_clock::time_point moment;
    const char* text;
  };
  // The cut goes to the earlier millisecond, also before the epoch: -500us lies in the millisecond
  // that starts at -1ms, so its text ends in 59.999Z. Cutting toward zero would give
  // 1970-01-01T00:00:00.000Z.
  const Case cases[] = {
      {"epoch", system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {"ordinary moment", at(2026y / 3 / 5, 7h, 8min, 9s, 42000us), "2026-03-05T07:08:09.042Z"},
      {"sub-millisecond part is cut, not rounded", at(2026y / 12 / 31, 23h, 59min, 59s, 999999us),
       "2026-12-31T23:59:59.999Z"},
      {"leap day", at(2024y / 2 / 29, 0h, 0min, 0s, 1000us), "2024-02-29T00:00:00.001Z"},
      {"one millisecond before the epoch", system_clock::time_point{} - 1ms, "1969-12-31T23:59:59.999Z"},
      {"half a millisecond before the epoch", system_clock::time_point{} - 500us, "1969-12-31T23:59:59.999Z"},
      {"far future", at(2200y / 1 / 2, 3h, 4min, 5s, 6000us), "2200-01-02T03:04:05.006Z"},
      {"last century", at(1999y / 12 / 31, 23h, 59min, 59s, 999000us), "1999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utc_time_text(c.moment), c.text);
  }
}

// The database writes its own time stamps; both kinds must be the same text for the same millisecond.
TEST(UtcTimeTest, AgreesWithSqliteStrftime) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1 / 1000.0, 'unixepoch')", -1, &stmt, nullptr),
      SQLITE_OK);
  // A fixed nonzero start makes the xorshift steps below give the same 500 values on every run, so
  // a failure can be repeated. From zero they would yield nothing but zeros.
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  for (int i = 0; i < 500; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Any millisecond from 1970 to about 2100.
    const auto millis = static_cast<std::int64_t>(state % 4102444800000u);
    // The reset must come before the bind, because SQLite refuses to bind to a statement that was
    // stepped and not reset.
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, millis);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Copied at once, since SQLite's text pointer is valid only until the statement is stepped,
    // reset or finalized.
    const std::string expected = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    EXPECT_EQ(utc_time_text(system_clock::time_point{milliseconds{millis}}), expected) << millis;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(UtcTimeTest, NowHasTheFixedForm) {
  const std::string text = utc_time_text(system_clock::now());
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], '.');
  EXPECT_EQ(text.back(), 'Z');
}

}  // namespace
}  // namespace kestrane::core
