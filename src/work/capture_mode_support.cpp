/*
 * Shared steps for turning a tightening into a stored record and a controller result. Before the
 * judgement, the scale and the targets are worked out from the database and the unit; afterwards
 * the record head is filled and the result handed to the register image. The helpers keep no state
 * of their own: what they need comes in as arguments, and failures of units or multipliers are
 * returned as capture errors.
 */
#include "work/capture_mode_support.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/expected_macros.h"
#include "core/torque_unit.h"
#include "factors/torque_factor.h"
#include "work/capture_publication.h"
#include "work/capture_result.h"

namespace kestrane::work {

// One NaN or infinity anywhere, in the single values or in a chart sample's time, torque or angle,
// makes the answer false. An empty chart passes.
bool stored_values_finite(std::initializer_list<double> values, const std::vector<record_store::ChartSample>& chart) {
  const auto finite = [](double value) { return std::isfinite(value); };
  return std::ranges::all_of(values, finite) &&
         std::ranges::all_of(chart, [&finite](const record_store::ChartSample& sample) {
           return finite(sample.time_seconds) && finite(sample.torque) && finite(sample.angle);
         });
}

// Both torques are read in the same `unit`. The results are in N·m for judging, while
// `display_unit` keeps the step's unit in its normalized spelling for showing.
std::expected<CaptureTargets, CaptureCommandError> capture_targets(double target_torque, double start_torque,
                                                                   std::string_view unit) {
  const auto target_nm = core::torque_to_newton_metres(target_torque, unit);
  if (!target_nm) return std::unexpected(CaptureCommandError::unsupported_unit(target_nm.error()));
  const auto start_nm = core::torque_to_newton_metres(start_torque, unit);
  if (!start_nm) return std::unexpected(CaptureCommandError::unsupported_unit(start_nm.error()));
  auto display_unit = core::normalize_torque_unit(unit);
  if (!display_unit) return std::unexpected(CaptureCommandError::unsupported_unit(display_unit.error()));
  return CaptureTargets{.target_nm = *target_nm, .start_nm = *start_nm, .display_unit = std::move(*display_unit)};
}

// `judge_tolerance` answers true for NOK, so its result is inverted here: true from this function
// means the torque is within tolerance.
std::expected<bool, CaptureCommandError> torque_tolerance_met(double actual_nm, const core::ToleranceSpec& spec) {
  const auto nok = core::judge_tolerance(actual_nm, spec);
  if (!nok) return std::unexpected(CaptureCommandError::unsupported_unit(nok.error()));
  return !*nok;
}

// Without a sensor the head's sensor fields keep whatever they held, which for a new head are
// their defaults.
void apply_sensor_to_head(record_store::MeasurementHead& head, const std::optional<sensors::SensorBinding>& sensor) {
  if (!sensor.has_value()) return;
  head.sensor_model = sensor->model;
  head.sensor_tool_type = sensor->tool_type;
  head.sensor_serial = sensor->serial;
  head.sensor_ability_nm = sensor->ability;
  head.sensor_channel = sensor->channel;
}

// Fills only the origin, operator and sensor parts; the caller still has to set the measured
// values and the verdict. The operator is taken by value so that its texts can be moved into the
// head.
record_store::MeasurementHead new_record_head(std::int64_t local_sequence, std::string workstation,
                                              CaptureOperator capture_operator,
                                              const std::optional<sensors::SensorBinding>& sensor) {
  record_store::MeasurementHead head;
  head.local_sequence = local_sequence;
  head.source_node_id = std::string(kLocalSourceNode);
  head.workstation_id = std::move(workstation);
  head.workstation_slot = 1;
  head.operator_id = std::move(capture_operator.operator_id);
  head.operator_name = std::move(capture_operator.operator_name);
  apply_sensor_to_head(head, sensor);
  return head;
}

std::expected<CaptureScale, CaptureCommandError> resolve_profile_scale(
    db::Connection& connection, const std::string& sensor_id,
    const std::optional<factors::ProfileMultiplierOverride>& override_ratios, bool multiplier_enabled) {
  CaptureScale scale;
  ASSIGN_OR_RETURN(scale.sensor, sensors::load_sensor_binding(connection, sensor_id));
  ASSIGN_OR_RETURN(factors::MultiplierRatios ratios, factors::resolve_profile_multiplier(connection, override_ratios),
                   [](const factors::MultiplierError& failure) {
                     return std::unexpected(CaptureCommandError::multiplier(failure));
                   });
  // Switching the multiplier off replaces both ratios, so an override of 5.0 and 2.0 ends as 1.0
  // and 1.0. The ratios are resolved beforehand all the same, so a failure there is returned even
  // when the multiplier is off. The torque factor below is not affected by the switch.
  if (!multiplier_enabled) ratios = factors::MultiplierRatios{1.0, 1.0};
  scale.torque_ratio = ratios.torque_ratio;
  scale.gear_ratio = ratios.gear_ratio;
  ASSIGN_OR_RETURN(scale.torque_factor, factors::load_active_torque_factor(connection));
  return scale;
}

// The caller fills the numeric results in `record`; this adds the descriptive texts and moves them
// out of `measurement`, which is its own copy. Nothing is returned, so the caller learns of no
// publication failure from here.
void publish_mode_capture(WorkRuntime& runtime, core::WorkModeKind mode, plc::ControllerResultRecord record,
                          CapturedMeasurement measurement) {
  // With no sensor, the three sensor fields stay as the caller set them.
  if (measurement.sensor.has_value()) {
    record.sensor_serial = std::move(measurement.sensor->serial);
    record.sensor_model = std::move(measurement.sensor->model);
    record.sensor_spec = sensor_ability_text(measurement.sensor->ability);
  }
  record.torque_condition = std::move(measurement.condition);
  record.workstation = std::move(measurement.workstation);
  record.user_id = std::move(measurement.operator_id);
  record.torque_unit = std::move(measurement.display_unit);
  record.measured_at = std::move(measurement.measured_at);
  record.part_number = std::move(measurement.workpiece_number);
  record.qc_status = register_qc_status(measurement.qc_status);
  publish_record_to_register_image(runtime, mode, record);
}

}  // namespace kestrane::work
