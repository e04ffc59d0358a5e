/*
 * Turns outside values, a stored code or a text key, into work modes. Both lookups answer an
 * unknown value with none instead of a default mode.
 */
#include "core/work_mode_kind.h"

#include <array>
#include <utility>

namespace kestrane::core {

std::optional<WorkModeKind> work_mode_of_code(std::uint8_t code) {
  // Relies on ToolInspection having the highest code and on the codes having no gaps; a mode added
  // after it needs this bound moved, or its code is refused.
  if (code > work_mode_code(WorkModeKind::ToolInspection)) return std::nullopt;
  return static_cast<WorkModeKind>(code);
}

std::optional<WorkModeKind> parse_work_mode_kind(std::string_view key) {
  // Several modes have two keys, so a key cannot be recovered from the mode alone.
  static constexpr std::array<std::pair<std::string_view, WorkModeKind>, 11> kKeys{{
      {"static_torque", WorkModeKind::StaticTorque},
      {"torque_wrench", WorkModeKind::StaticTorque},
      {"dynamic_torque", WorkModeKind::DynamicTorque},
      {"power_tool", WorkModeKind::DynamicTorque},
      {"torque_angle", WorkModeKind::TorqueAngle},
      {"torque_test", WorkModeKind::TorqueTest},
      {"torque_inspection", WorkModeKind::TorqueTest},
      {"batch_operation", WorkModeKind::BatchOperation},
      {"batch_job", WorkModeKind::BatchOperation},
      {"tool_inspection", WorkModeKind::ToolInspection},
      {"daily_inspection", WorkModeKind::ToolInspection},
  }};
  for (const auto& [text, kind] : kKeys) {
    if (text == key) return kind;
  }
  return std::nullopt;
}

}  // namespace kestrane::core
