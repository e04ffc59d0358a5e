#pragma once

// What the captures share: the targets and the torque tolerance judgement, the multiplier and sensor of a profile, the
// sensor identity in a record's head, the pending count they answer once their write has committed and, for the dynamic
// torque, torque angle and torque test captures, the hand-over to the controller (the static capture publishes its
// stored row instead). Nothing here takes a lock; the database helpers run on the connection the capture holds ("SQLite
// connection").

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tolerance_judgement.h"
#include "core/work_mode_kind.h"
#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "factors/multiplier.h"
#include "plc/controller_publication.h"
#include "sensors/sensor_registry.h"
#include "work/capture_result.h"

namespace kestrane::work {

class WorkRuntime;

// The source node of every record this program captures.
inline constexpr std::string_view kLocalSourceNode = "local-node";

// Copies model, tool type, serial, ability and channel of `sensor` into `head`; all stay absent without one.
void apply_sensor_to_head(record_store::MeasurementHead& head, const std::optional<sensors::SensorBinding>& sensor);

// A profile's target and start torques in N·m and its unit as the operator works in it (the canonical name).
struct CaptureTargets {
  double target_nm = 0.0;
  double start_nm = 0.0;
  std::string display_unit;
};

// Converts the target, then the start torque, then names the unit: a unit outside the unit table is
// TorqueUnitUnsupported.
std::expected<CaptureTargets, CaptureCommandError> capture_targets(double target_torque, double start_torque,
                                                                   std::string_view unit);

// Whether the torque `actual_nm` meets the tolerance `spec`: true when it is OK, or TorqueUnitUnsupported when the
// spec's unit is outside the unit table.
std::expected<bool, CaptureCommandError> torque_tolerance_met(double actual_nm, const core::ToleranceSpec& spec);

// The head of a new record of this program: the local sequence, source node "local-node", `workstation`, slot 1,
// the operator and the sensor's model, tool type, serial, ability and channel (all absent without a sensor row).
// The device id is left absent.
record_store::MeasurementHead new_record_head(std::int64_t local_sequence, std::string workstation,
                                              CaptureOperator capture_operator,
                                              const std::optional<sensors::SensorBinding>& sensor);

// Whether every number a capture is about to store (its own values and its scaled curve) is finite. Inputs are
// finite, but a torque factor or multiplier ratio far out of range can scale a torque to infinity and a tiny gear
// ratio can divide an angle to it; such a record is refused with the mode's own text for a measurement it cannot
// take, and nothing is stored.
bool stored_values_finite(std::initializer_list<double> values,
                          const std::vector<record_store::ChartSample>& chart = {});

// The multiplier, torque factor and sensor a mode's profile resolves to.
struct CaptureScale {
  std::optional<sensors::SensorBinding> sensor;
  double torque_ratio = 1.0;
  double gear_ratio = 1.0;
  double torque_factor = 1.0;
};

// The scale of a profile with a multiplier override (torque angle, torque test): the sensor of `sensor_id` (none
// without a row), the override's ratios or else the global multiplier's (1.0 and 1.0 when `multiplier_enabled` is
// off, but resolved all the same), then the torque factor. Fails with the multiplier's refusal or the database's
// failure (the sensor and torque factor reads' as SQLite gave it).
std::expected<CaptureScale, CaptureCommandError> resolve_profile_scale(
    db::Connection& connection, const std::string& sensor_id,
    const std::optional<factors::ProfileMultiplierOverride>& override_ratios, bool multiplier_enabled);

// What every mode capture hands to the controller in the same way, beside the values of its own mode.
struct CapturedMeasurement {
  std::optional<sensors::SensorBinding> sensor;  // serial, model and ability text; all absent without a sensor row
  std::string condition;                         // the torque condition as stored in the profile
  std::string workstation;
  std::string operator_id;
  std::string display_unit;
  std::string measured_at;
  std::string workpiece_number;
  std::string qc_status;
};

// Completes `record` (the mode's own values) with `measurement` and publishes it with the work mode `mode`.
void publish_mode_capture(WorkRuntime& runtime, core::WorkModeKind mode, plc::ControllerResultRecord record,
                          CapturedMeasurement measurement);

}  // namespace kestrane::work
