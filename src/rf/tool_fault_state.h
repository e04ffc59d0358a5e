#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrane::rf {

// What the program remembers of the tool's faults between frames: the fault codes (0 to 6) the tool last
// reported, the low-charge flag with the instant at which it may clear, and the previous report, against which a
// new one is compared to raise or clear alarms and to decide an automatic stop.
struct ToolFaultState {
  std::vector<std::uint8_t> active_codes;
  bool low_charge = false;
  std::optional<std::chrono::steady_clock::time_point> low_charge_clear_at;
  std::vector<std::uint8_t> previous_codes;
  bool previous_stop_required = false;
};

}  // namespace kestrane::rf
