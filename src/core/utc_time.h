#pragma once

#include <chrono>
#include <string>

namespace kestrane::core {

// The product's UTC time text of a moment: "YYYY-MM-DDTHH:MM:SS.mmmZ", fixed width, milliseconds truncated
// (e.g. "2026-03-05T07:08:09.042Z"). It is the same text that SQLite's strftime('%Y-%m-%dT%H:%M:%fZ', 'now') writes,
// so times made here and times made by the database sort together as text. A moment before the epoch is truncated
// towards the earlier millisecond.
std::string utc_time_text(std::chrono::system_clock::time_point moment);

}  // namespace kestrane::core
