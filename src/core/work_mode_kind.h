#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrane::core {

// The work mode as the commands, the work runtime and the controller code it.
enum class WorkModeKind : std::uint8_t {
  StaticTorque = 0,
  DynamicTorque = 1,
  TorqueAngle = 2,
  TorqueTest = 3,
  BatchOperation = 4,
  ToolInspection = 5,
};

// The byte that stands for "no work mode" wherever a mode is held as its code.
inline constexpr std::uint8_t kNoWorkModeCode = 255;

inline constexpr std::uint8_t work_mode_code(WorkModeKind kind) {
  return static_cast<std::uint8_t>(kind);
}

// The kind a code stands for; none for 255 and every other code outside 0..5.
std::optional<WorkModeKind> work_mode_of_code(std::uint8_t code);

// The kind of a mode key: "static_torque"/"torque_wrench", "dynamic_torque"/"power_tool", "torque_angle",
// "torque_test"/"torque_inspection", "batch_operation"/"batch_job", "tool_inspection"/"daily_inspection". Compared
// exactly: case-sensitive and untrimmed; every other text has no kind.
std::optional<WorkModeKind> parse_work_mode_kind(std::string_view key);

}  // namespace kestrane::core
