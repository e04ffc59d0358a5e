#pragma once

// The hand-over of a completed measurement to the controller side: the result record every capture path builds,
// the register layout in force, and the two publications (to the read API's work record, and to the register banks).
// Neither publication answers anything: a record the controller does not take is left out silently.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/work_mode_kind.h"
#include "plc/controller_state.h"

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

// The register layout in force, read under its lock; a poisoned lock reads as `PlcBinaryV2`.
RegisterLayout current_register_layout(ControllerState& controller);

// Publishes a completed result to the read API's work record (under "Controller work record" only, after every
// check that needs no record data): it must carry a sensor serial that parses as an RQL ID and equals the bound
// sensor's decimal serial, an RFC 3339 measured time, a torque unit (the display unit when present) that names a
// torque unit, and finite torques and angles. It is refused as well when its key (mode code + 1, ":", sequence or
// 0, ":", measured time) equals the last published one, when its time is earlier than the last published result's,
// or when it predates the current work's start. A stored result raises the change counter by one and, unless the
// read API set the display unit, sets that to the result's canonical unit. Never fails; refusals are silent.
void publish_result_to_plc_state(ControllerState& controller, core::WorkModeKind mode,
                                 const ControllerResultRecord& record);

// Publishes a completed result to the controller: first as `publish_result_to_plc_state` does; the register banks
// of the current layout are not written yet (they belong to the register layouts), so the result reaches only the
// read API's work record until then. Never fails.
void publish_result_to_register_banks(ControllerState& controller, core::WorkModeKind mode,
                                      const ControllerResultRecord& record);

}  // namespace kestrane::plc
