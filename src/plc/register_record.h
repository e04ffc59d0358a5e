#pragma once

// The record in which every capture path hands a completed measurement to the controller side, and the judgement
// limits that the controller keeps beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrane::plc {

// One completed measurement as the capture, batch and tool inspection paths hand it over. Torques in newton metres,
// angles in degrees; every optional member may be absent. The work mode travels beside it.
struct ControllerResultRecord {
  std::optional<std::int64_t> sequence;                  // the stored record's local sequence number
  std::optional<double> tolerance_percent;               // torque tolerance in percent
  std::optional<std::pair<double, double>> spec_limits;  // lower and upper torque limits (tool inspection)
  std::optional<double> angle_range;                     // angle tolerance in degrees
  std::optional<double> start_torque;
  std::optional<double> target_torque;
  std::optional<double> final_torque;   // the actual torque; a torque test puts its let-go torque here
  std::optional<double> judged_torque;  // the torque that decided a torque test's judgement
  std::optional<double> target_angle;
  std::optional<double> final_angle;  // already divided by the gear ratio
  std::optional<std::int64_t> batch_count;
  std::optional<std::int64_t> batch_size;
  std::optional<std::int64_t> pulse_count;
  std::optional<std::string> sensor_serial;
  std::optional<std::string> sensor_model;
  std::optional<std::string> sensor_spec;  // the sensor's ability, e.g. "100 Nm"
  std::optional<std::string> torque_condition;
  std::optional<std::string> control_mode;  // "Torque" or "Angle"
  std::optional<std::string> angle_condition;
  std::optional<std::string> workstation;
  std::optional<std::string> user_id;
  std::optional<std::string> torque_unit;          // the unit the operator works in
  std::optional<std::string> display_torque_unit;  // when present, shown instead of `torque_unit`
  std::optional<std::string> measured_at;          // RFC 3339 time of the measurement
  std::optional<std::string> part_number;          // the workpiece number
  std::optional<std::string> tool_type;            // a power tool's type ("Pulse", "Impact", "Clutch")
  std::optional<std::uint16_t> pset_id;            // a batch result's parameter set
  std::uint8_t qc_status = kQcNone;                // 0 OK, 1 NOK, 2 REHIT, 255 none

  static constexpr std::uint8_t kQcOk = 0;
  static constexpr std::uint8_t kQcNok = 1;
  static constexpr std::uint8_t kQcRehit = 2;
  static constexpr std::uint8_t kQcNone = 255;

  bool operator==(const ControllerResultRecord&) const = default;
};

// The limits a result is judged against: torques in newton metres, angles in degrees; each may be absent.
struct JudgementLimits {
  std::optional<double> torque_lower;
  std::optional<double> torque_upper;
  std::optional<double> angle_lower;
  std::optional<double> angle_upper;

  bool any() const {
    return torque_lower.has_value() || torque_upper.has_value() || angle_lower.has_value() || angle_upper.has_value();
  }
  bool operator==(const JudgementLimits&) const = default;
};

}  // namespace kestrane::plc
