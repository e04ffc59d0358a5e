#include "work/torque_test_capture.h"

#include <cmath>
#include <optional>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/qc_status.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "db/record_store/measurement_records.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"

namespace kestrane::work {

namespace {

// The newest torque test profile as the capture reads it.
struct TorqueTestProfile {
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  double target_angle = 0.0;
  double start_torque = 0.0;
  bool multiplier_enabled = false;
  std::optional<factors::ProfileMultiplierOverride> override_ratios;
  std::int64_t batch_count = 0;
  std::string workstation;
  std::string sensor_id;
};

// local_gear_ratio comes last in the statement but is read right after local_torque_ratio, and only with it.
constexpr std::string_view kProfileQuery =
    "SELECT target_torque, torque_unit, condition, precision_percent, target_angle, start_torque, "
    "multiplier_enabled, local_torque_ratio, batch_count, workstation, sensor_id, local_gear_ratio "
    "FROM torque_test_profiles ORDER BY rowid DESC LIMIT 1";

std::expected<TorqueTestProfile, std::string> read_profile(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement row, newest_profile_row(connection, kProfileQuery));
  TorqueTestProfile profile;
  ASSIGN_OR_RETURN(profile.target_torque, db::text_result(row.column_double(0)));
  ASSIGN_OR_RETURN(profile.torque_unit, db::text_result(row.column_text(1)));
  ASSIGN_OR_RETURN(profile.condition, db::text_result(row.column_text(2)));
  ASSIGN_OR_RETURN(profile.precision_percent, db::text_result(row.column_double(3)));
  ASSIGN_OR_RETURN(profile.target_angle, db::text_result(row.column_double(4)));
  ASSIGN_OR_RETURN(profile.start_torque, db::text_result(row.column_double(5)));
  ASSIGN_OR_RETURN(const std::int64_t enabled, db::text_result(row.column_int64(6)));
  profile.multiplier_enabled = enabled != 0;
  ASSIGN_OR_RETURN(profile.override_ratios,
                   db::text_result(profiles::read_multiplier_override_columns(row, 7, true, 11)));
  ASSIGN_OR_RETURN(profile.batch_count, db::text_result(row.column_int64(8)));
  ASSIGN_OR_RETURN(profile.workstation, db::text_result(row.column_text(9)));
  ASSIGN_OR_RETURN(profile.sensor_id, db::text_result(row.column_text(10)));
  return profile;
}

}  // namespace

std::vector<record_store::ChartSample> scale_torque_test_chart_samples(
    const std::vector<TorqueAngleChartSampleInput>& samples, double torque_scale, double gear_ratio) {
  std::vector<record_store::ChartSample> scaled;
  scaled.reserve(samples.size());
  for (const TorqueAngleChartSampleInput& sample : samples) {
    scaled.push_back(
        {sample.sample_index, sample.time_seconds, sample.torque * torque_scale, sample.angle / gear_ratio});
  }
  return scaled;
}

std::expected<std::int64_t, std::string> next_torque_test_local_sequence(db::Connection& connection) {
  return query_next_local_sequence(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM torque_test_records");
}

std::expected<CaptureResult, std::string> save_torque_test_capture(app::AppState& app,
                                                                   const TorqueTestCaptureInput& input,
                                                                   const CaptureOperator& capture_operator) {
  std::string workpiece_number(core::trim_white_space(input.workpiece_number));
  if (!std::isfinite(input.angle_torque) || !(input.angle_torque > 0.0)) {
    return std::unexpected(std::string(kTorqueTestAngleTorqueText));
  }
  if (input.let_go_torque_raw == 0) return std::unexpected(std::string(kTorqueTestLetGoTorqueText));
  if (!std::isfinite(input.let_go_angle_degrees) || input.let_go_angle_degrees < 0.0) {
    return std::unexpected(std::string(kTorqueTestLetGoAngleText));
  }
  if (input.chart_samples.empty()) return std::unexpected(std::string(kTorqueTestChartRequiredText));

  ASSIGN_OR_RETURN(auto database, app.lock_database());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(TorqueTestProfile profile, read_profile(connection));
  const std::optional<core::ConditionKind> condition = core::parse_condition(profile.condition);
  if (!condition.has_value()) return std::unexpected(unsupported_profile_condition_text(profile.condition));
  ASSIGN_OR_RETURN(std::optional<sensors::SensorBinding> sensor,
                   sensors::load_sensor_binding(connection, profile.sensor_id));
  ASSIGN_OR_RETURN(factors::MultiplierRatios ratios,
                   factors::resolve_profile_torque_multiplier(connection, profile.override_ratios));
  if (!profile.multiplier_enabled) ratios = factors::MultiplierRatios{1.0, 1.0};
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));
  const double torque_scale = torque_factor * ratios.torque_ratio;

  auto target_nm = core::torque_to_newton_metres(profile.target_torque, profile.torque_unit);
  if (!target_nm) return std::unexpected(capture_unit_text(target_nm.error().unit));
  auto start_nm = core::torque_to_newton_metres(profile.start_torque, profile.torque_unit);
  if (!start_nm) return std::unexpected(capture_unit_text(start_nm.error().unit));
  ASSIGN_OR_RETURN(std::string display_unit, core::normalize_torque_unit(profile.torque_unit));

  const double angle_torque = input.angle_torque * torque_scale;
  const double let_go_torque = (static_cast<double>(input.let_go_torque_raw) / 100.0) * torque_scale;
  const double let_go_angle = input.let_go_angle_degrees / ratios.gear_ratio;
  std::vector<record_store::ChartSample> chart_samples =
      scale_torque_test_chart_samples(input.chart_samples, torque_scale, ratios.gear_ratio);
  if (!stored_values_finite({angle_torque, let_go_torque, let_go_angle}, chart_samples)) {
    return std::unexpected(std::string(kTorqueTestAngleTorqueText));
  }
  const core::ToleranceSpec spec{profile.target_torque, profile.torque_unit, profile.precision_percent, *condition};
  if (!core::reaches_legacy_judgement_threshold(angle_torque, spec)) {
    return std::unexpected(std::string(kTorqueTestThresholdText));
  }
  auto nok = core::judge_measurement(spec, angle_torque);
  if (!nok) return std::unexpected(capture_unit_text(nok.error().unit));
  const std::string qc_status(core::qc_status_text(*nok ? core::QcStatus::NOK : core::QcStatus::OK));

  ASSIGN_OR_RETURN(const std::int64_t local_sequence, next_torque_test_local_sequence(connection));
  ASSIGN_OR_RETURN(std::string measured_at, db::text_result(db::sqlite_now_utc(connection)));

  const bool sensor_found = sensor.has_value();

  record_store::NewTorqueTestRecord record;
  record.head = new_record_head(local_sequence, profile.workstation, capture_operator, sensor);
  if (sensor_found) record.head.device_id = profile.sensor_id;
  record.workpiece_number = workpiece_number;
  record.start_torque = *start_nm;
  record.target_torque = *target_nm;
  record.target_angle = profile.target_angle;
  record.angle_torque = angle_torque;
  record.let_go_angle = let_go_angle;
  record.let_go_torque = let_go_torque;
  record.torque_unit = "Nm";
  record.display_torque_unit = display_unit;
  record.condition = profile.condition;
  record.precision_percent = profile.precision_percent;
  record.multiplier = ratios.torque_ratio;
  record.multiplier_enabled = profile.multiplier_enabled;
  record.multiplier_ratio = ratios.torque_ratio;
  record.batch_count = profile.batch_count;
  record.qc_status = qc_status;
  record.measured_at_utc = measured_at;
  record.chart_samples = std::move(chart_samples);
  ASSIGN_OR_RETURN(record_store::MeasurementWrite write, db::text_result(record_store::insert_torque_test_record(
                                                             connection, std::move(record), ratios.gear_ratio)));
  const std::int64_t pending = pending_outbox_after_write(connection, write);

  plc::ControllerResultRecord published;
  published.sequence = local_sequence;
  published.tolerance_percent = profile.precision_percent;
  published.start_torque = *start_nm;
  published.target_torque = *target_nm;
  published.final_torque = let_go_torque;
  published.judged_torque = angle_torque;
  published.target_angle = profile.target_angle;
  published.final_angle = let_go_angle;
  published.batch_count = profile.batch_count;
  publish_mode_capture(
      app, core::WorkModeKind::TorqueTest, std::move(published),
      CapturedMeasurement{std::move(sensor), std::move(profile.condition), std::move(profile.workstation),
                          capture_operator.operator_id, std::move(display_unit), std::move(measured_at),
                          std::move(workpiece_number), qc_status});

  return CaptureResult{std::move(write.record_id), angle_torque, qc_status, pending};
}

}  // namespace kestrane::work
