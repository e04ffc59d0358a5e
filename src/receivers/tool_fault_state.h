#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::receivers {

// What the program remembers of the tool's faults between frames and samples. Fault codes are 0 to 6: bit n of the
// tool's status byte reports code n; code 0 is the low battery, which the battery level of the samples also raises
// and which only the recovery rule clears (see `apply_battery_level`).
struct ToolFaultState {
  std::vector<std::uint8_t> reported_codes;  // the last status byte's codes, in bit order, without repeats
  std::vector<std::uint8_t> active_codes;    // the active set of the last comparison (starts empty)
  bool low_battery_held = false;             // code 0 held by the battery rule
  // When the battery was first seen back at 20 to 100 % while `low_battery_held` is set.
  std::optional<std::chrono::steady_clock::time_point> battery_ok_since;
  bool requires_stop = false;  // the last comparison had a fault that stops work active
};

// The fixed description of one fault code.
struct ToolFault {
  std::string code;      // "low_battery", "torque_overload", ...
  std::string message;   // the operator's text
  std::string severity;  // "warning" or "error"
  bool stops_work = false;
  bool persist_history = false;  // kept in the fault history table

  bool operator==(const ToolFault&) const = default;
};

// One change of the active fault set, as the pages receive it on "kestrane://tool-fault".
struct ToolFaultUpdate {
  std::vector<ToolFault> activated;
  std::vector<ToolFault> cleared;
  std::vector<ToolFault> active;
  bool requires_stop = false;    // a fault that stops work is active
  bool should_stop_now = false;  // `requires_stop` has just turned on: running work is stopped once

  bool operator==(const ToolFaultUpdate&) const = default;
};

}  // namespace kestrane::receivers
