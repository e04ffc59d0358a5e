#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

namespace kestrane::core {

// The length of a UTC time text, "YYYY-MM-DDTHH:MM:SS.mmmZ".
inline constexpr std::size_t kUtcTimeTextLength = 24;

// The product's UTC time text of a moment: "YYYY-MM-DDTHH:MM:SS.mmmZ", fixed width, milliseconds truncated
// (e.g. "2026-03-05T07:08:09.042Z"). It is the same text that SQLite's strftime('%Y-%m-%dT%H:%M:%fZ', 'now') writes,
// so times made here and times made by the database sort together as text. A moment before the epoch is truncated
// towards the earlier millisecond.
std::string utc_time_text(std::chrono::system_clock::time_point moment);

// The same text in place, without a heap allocation, for callers that copy it into a string they keep.
std::array<char, kUtcTimeTextLength> utc_time_chars(std::chrono::system_clock::time_point moment);

}  // namespace kestrane::core
