#include "work/torque_angle_capture.h"

#include <string_view>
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
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"

namespace kestrane::work {

namespace {

// The newest torque angle profile as the capture reads it.
struct TorqueAngleProfile {
  double target_torque = 0.0;
  std::string torque_unit;
  std::string torque_condition;
  double torque_precision_percent = 0.0;
  double target_angle = 0.0;
  std::string angle_condition;
  double angle_precision = 0.0;
  std::string control_mode;
  std::string work_mode;
  double start_torque = 0.0;
  bool multiplier_enabled = false;
  std::optional<factors::ProfileMultiplierOverride> override_ratios;
  std::string sensor_id;
  std::optional<std::string> combination_no;
  std::string workstation;
};

constexpr std::string_view kProfileQuery =
    "SELECT target_torque, torque_unit, torque_condition, torque_precision_percent, target_angle, angle_condition, "
    "angle_precision, control_mode, work_mode, start_torque, multiplier_enabled, local_torque_ratio, sensor_id, "
    "combination_no, workstation, local_gear_ratio FROM torque_angle_profiles ORDER BY rowid DESC LIMIT 1";

// Reads the columns in their order, so the first unreadable one decides the error; the gear ratio is read only
// when the profile overrides the torque ratio.
std::expected<TorqueAngleProfile, std::string> read_profile(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement row, newest_profile_row(connection, kProfileQuery));
  TorqueAngleProfile profile;
  ASSIGN_OR_RETURN(profile.target_torque, db::text_result(row.column_double(0)));
  ASSIGN_OR_RETURN(profile.torque_unit, db::text_result(row.column_text(1)));
  ASSIGN_OR_RETURN(profile.torque_condition, db::text_result(row.column_text(2)));
  ASSIGN_OR_RETURN(profile.torque_precision_percent, db::text_result(row.column_double(3)));
  ASSIGN_OR_RETURN(profile.target_angle, db::text_result(row.column_double(4)));
  ASSIGN_OR_RETURN(profile.angle_condition, db::text_result(row.column_text(5)));
  ASSIGN_OR_RETURN(profile.angle_precision, db::text_result(row.column_double(6)));
  ASSIGN_OR_RETURN(profile.control_mode, db::text_result(row.column_text(7)));
  ASSIGN_OR_RETURN(profile.work_mode, db::text_result(row.column_text(8)));
  ASSIGN_OR_RETURN(profile.start_torque, db::text_result(row.column_double(9)));
  ASSIGN_OR_RETURN(const std::int64_t enabled, db::text_result(row.column_int64(10)));
  profile.multiplier_enabled = enabled != 0;
  ASSIGN_OR_RETURN(const std::optional<double> torque_ratio, db::text_result(row.column_optional_double(11)));
  ASSIGN_OR_RETURN(profile.sensor_id, db::text_result(row.column_text(12)));
  ASSIGN_OR_RETURN(profile.combination_no, db::text_result(row.column_optional_text(13)));
  ASSIGN_OR_RETURN(profile.workstation, db::text_result(row.column_text(14)));
  if (torque_ratio.has_value()) {
    ASSIGN_OR_RETURN(const double gear_ratio, db::text_result(row.column_double(15)));
    profile.override_ratios = factors::ProfileMultiplierOverride{*torque_ratio, gear_ratio};
  }
  return profile;
}

// True when the cycle is OK by the profile's control mode, or the text of an unsupported mode or condition.
std::expected<bool, std::string> judge_cycle(const TorqueAngleProfile& profile, double actual_torque,
                                             double actual_angle, double start_torque_nm) {
  if (profile.control_mode == "Torque") {
    const std::optional<core::ConditionKind> condition = core::parse_condition(profile.torque_condition);
    if (!condition.has_value()) {
      return std::unexpected(std::string(kTorqueAngleTorqueConditionText) + profile.torque_condition);
    }
    const core::ToleranceSpec spec{profile.target_torque, profile.torque_unit, profile.torque_precision_percent,
                                   *condition};
    auto nok = core::judge_tolerance(actual_torque, spec);
    if (!nok) return std::unexpected(capture_unit_text(nok.error().unit));
    return !*nok;
  }
  if (profile.control_mode == "Angle") {
    const std::optional<bool> angle_ok = core::judge_torque_angle(profile.target_angle, profile.angle_precision,
                                                                  "Angle", profile.angle_condition, actual_angle);
    if (!angle_ok.has_value()) {
      return std::unexpected(std::string(kTorqueAngleAngleConditionText) + profile.angle_condition);
    }
    // Below the start torque (or with either not a number) the cycle never reached the tightening.
    return *angle_ok && actual_torque >= start_torque_nm;
  }
  return std::unexpected(std::string(kTorqueAngleControlModeText) + profile.control_mode);
}

}  // namespace

std::vector<record_store::ChartSample> scale_torque_angle_chart_samples(
    const std::vector<TorqueAngleChartSampleInput>& samples, double gear_ratio) {
  std::vector<record_store::ChartSample> scaled;
  scaled.reserve(samples.size());
  for (const TorqueAngleChartSampleInput& sample : samples) {
    scaled.push_back({sample.sample_index, sample.time_seconds, sample.torque, sample.angle / gear_ratio});
  }
  return scaled;
}

std::expected<std::int64_t, std::string> next_torque_angle_local_sequence(db::Connection& connection) {
  return query_next_local_sequence(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM torque_angle_records");
}

std::expected<CaptureResult, std::string> save_torque_angle_capture(app::AppState& app,
                                                                    const TorqueAngleCaptureInput& input,
                                                                    const CaptureOperator& capture_operator) {
  std::string workpiece_number(core::trim_white_space(input.workpiece_number));
  if (input.peak_torque_raw == 0) return std::unexpected(std::string(kTorqueAnglePeakRequiredText));
  if (input.chart_samples.empty()) return std::unexpected(std::string(kTorqueAngleChartRequiredText));

  ASSIGN_OR_RETURN(auto database, app.lock_database());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(TorqueAngleProfile profile, read_profile(connection));
  ASSIGN_OR_RETURN(std::optional<sensors::SensorBinding> sensor,
                   sensors::load_sensor_binding(connection, profile.sensor_id));
  ASSIGN_OR_RETURN(factors::MultiplierRatios ratios,
                   factors::resolve_profile_torque_multiplier(connection, profile.override_ratios));
  if (!profile.multiplier_enabled) ratios = factors::MultiplierRatios{1.0, 1.0};
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));

  auto target_nm = core::torque_to_newton_metres(profile.target_torque, profile.torque_unit);
  if (!target_nm) return std::unexpected(capture_unit_text(target_nm.error().unit));
  auto start_nm = core::torque_to_newton_metres(profile.start_torque, profile.torque_unit);
  if (!start_nm) return std::unexpected(capture_unit_text(start_nm.error().unit));
  ASSIGN_OR_RETURN(std::string display_unit, core::normalize_torque_unit(profile.torque_unit));

  const double actual_torque =
      torque_factor * (static_cast<double>(input.peak_torque_raw) / 100.0) * ratios.torque_ratio;
  const double actual_angle = input.final_angle_degrees / ratios.gear_ratio;
  std::vector<record_store::ChartSample> chart_samples =
      scale_torque_angle_chart_samples(input.chart_samples, ratios.gear_ratio);
  if (!stored_values_finite({actual_torque, actual_angle}, chart_samples)) {
    return std::unexpected(std::string(kTorqueAnglePeakRequiredText));
  }
  ASSIGN_OR_RETURN(const bool ok, judge_cycle(profile, actual_torque, actual_angle, *start_nm));
  const std::string qc_status(core::qc_status_text(ok ? core::QcStatus::OK : core::QcStatus::NOK));

  ASSIGN_OR_RETURN(const std::int64_t local_sequence, next_torque_angle_local_sequence(connection));
  ASSIGN_OR_RETURN(std::string measured_at, db::text_result(db::sqlite_now_utc(connection)));

  record_store::NewTorqueAngleRecord record;
  record.head = new_record_head(local_sequence, profile.workstation, capture_operator, sensor);
  record.combination_no = profile.combination_no;
  record.workpiece_number = workpiece_number;
  record.work_mode = profile.work_mode;
  record.start_torque = *start_nm;
  record.target_torque = *target_nm;
  record.target_angle = profile.target_angle;
  record.actual_torque = actual_torque;
  record.actual_angle = actual_angle;
  record.torque_unit = "Nm";
  record.display_torque_unit = display_unit;
  record.torque_condition = profile.torque_condition;
  record.torque_precision_percent = profile.torque_precision_percent;
  record.angle_condition = profile.angle_condition;
  record.angle_precision = profile.angle_precision;
  record.control_mode = profile.control_mode;
  record.multiplier_enabled = profile.multiplier_enabled;
  record.multiplier_ratio = ratios.torque_ratio;
  record.qc_status = qc_status;
  record.measured_at_utc = measured_at;
  record.chart_samples = std::move(chart_samples);
  ASSIGN_OR_RETURN(record_store::MeasurementWrite write, db::text_result(record_store::insert_torque_angle_record(
                                                             connection, std::move(record), ratios.gear_ratio)));
  const std::int64_t pending = pending_outbox_after_write(connection, write);

  plc::ControllerResultRecord published;
  published.sequence = local_sequence;
  published.tolerance_percent = profile.torque_precision_percent;
  published.angle_range = profile.angle_precision;
  published.start_torque = *start_nm;
  published.target_torque = *target_nm;
  published.final_torque = actual_torque;
  published.target_angle = profile.target_angle;
  published.final_angle = actual_angle;
  published.control_mode = profile.control_mode;
  published.angle_condition = profile.angle_condition;
  publish_mode_capture(app, core::WorkModeKind::TorqueAngle, std::move(published),
                       CapturedMeasurement{std::move(sensor), profile.torque_condition, std::move(profile.workstation),
                                           capture_operator.operator_id, std::move(display_unit),
                                           std::move(measured_at), std::move(workpiece_number), qc_status});

  return CaptureResult{std::move(write.record_id), actual_torque, qc_status, pending};
}

}  // namespace kestrane::work
