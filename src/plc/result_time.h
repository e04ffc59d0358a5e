#pragma once

// The measured time of a result, read from its RFC 3339 text.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrane::plc {

// An RFC 3339 time as a point on one scale: whole seconds since the epoch in UTC and the nanoseconds within them.
struct ResultInstant {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  auto operator<=>(const ResultInstant&) const = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ("t" or a blank may stand for "T", "z" for "Z"); a second of 60
// is accepted as the last second of its minute. None for any other text or an impossible date.
std::optional<ResultInstant> parse_rfc3339(std::string_view text);

}  // namespace kestrane::plc
