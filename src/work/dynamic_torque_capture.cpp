#include "work/dynamic_torque_capture.h"

#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/qc_status.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"

namespace kestrane::work {

namespace {

// The newest dynamic torque profile as the capture reads it. The pulse threshold, the pulse detection flag and the
// profile's own multiplier ratio must be readable but take no part.
struct DynamicTorqueProfile {
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string workstation;
  std::string tool_type;
  std::string detection_mode;
  std::int64_t target_work_time_ms = 0;
  bool detect_work_time = false;
  std::string time_condition;
  double time_precision_seconds = 0.0;
  bool work_time_reminder_enabled = false;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  std::string sensor_id;
};

constexpr std::string_view kProfileQuery =
    "SELECT target_torque, torque_unit, condition, precision_percent, workstation, tool_type, detection_mode, "
    "target_work_time_ms, detect_work_time, time_condition, time_precision_seconds, pulse_threshold, "
    "pulse_detection_enabled, work_time_reminder_enabled, batch_enabled, batch_count, multiplier_enabled, "
    "multiplier_ratio, sensor_id FROM dynamic_torque_profiles ORDER BY rowid DESC LIMIT 1";

std::expected<bool, std::string> flag(const db::Statement& row, int position) {
  ASSIGN_OR_RETURN(const std::int64_t value, db::text_result(row.column_int64(position)));
  return value != 0;
}

// Reads the columns in their order, so the first unreadable one decides the error.
std::expected<DynamicTorqueProfile, std::string> read_profile(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement row, newest_profile_row(connection, kProfileQuery));
  DynamicTorqueProfile profile;
  ASSIGN_OR_RETURN(profile.target_torque, db::text_result(row.column_double(0)));
  ASSIGN_OR_RETURN(profile.torque_unit, db::text_result(row.column_text(1)));
  ASSIGN_OR_RETURN(profile.condition, db::text_result(row.column_text(2)));
  ASSIGN_OR_RETURN(profile.precision_percent, db::text_result(row.column_double(3)));
  ASSIGN_OR_RETURN(profile.workstation, db::text_result(row.column_text(4)));
  ASSIGN_OR_RETURN(profile.tool_type, db::text_result(row.column_text(5)));
  ASSIGN_OR_RETURN(profile.detection_mode, db::text_result(row.column_text(6)));
  ASSIGN_OR_RETURN(profile.target_work_time_ms, db::text_result(row.column_int64(7)));
  ASSIGN_OR_RETURN(profile.detect_work_time, flag(row, 8));
  ASSIGN_OR_RETURN(profile.time_condition, db::text_result(row.column_text(9)));
  ASSIGN_OR_RETURN(profile.time_precision_seconds, db::text_result(row.column_double(10)));
  RETURN_IF_ERROR(db::text_result(row.column_int64(11)));
  RETURN_IF_ERROR(flag(row, 12));
  ASSIGN_OR_RETURN(profile.work_time_reminder_enabled, flag(row, 13));
  ASSIGN_OR_RETURN(profile.batch_enabled, flag(row, 14));
  ASSIGN_OR_RETURN(profile.batch_count, db::text_result(row.column_int64(15)));
  ASSIGN_OR_RETURN(profile.multiplier_enabled, flag(row, 16));
  RETURN_IF_ERROR(db::text_result(row.column_double(17)));
  ASSIGN_OR_RETURN(profile.sensor_id, db::text_result(row.column_text(18)));
  return profile;
}

}  // namespace

std::expected<std::int64_t, std::string> next_dynamic_torque_local_sequence(db::Connection& connection) {
  return query_next_local_sequence(connection,
                                   "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM dynamic_torque_records");
}

std::expected<CaptureResult, std::string> save_dynamic_torque_capture(app::AppState& app,
                                                                      const DynamicTorqueCaptureInput& input,
                                                                      const CaptureOperator& capture_operator) {
  std::string workpiece_number(core::trim_white_space(input.workpiece_number));
  if (input.peak_torque_raw == 0) return std::unexpected(std::string(kDynamicPeakRequiredText));

  ASSIGN_OR_RETURN(auto database, app.lock_database());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(DynamicTorqueProfile profile, read_profile(connection));
  ASSIGN_OR_RETURN(std::optional<sensors::SensorBinding> sensor,
                   sensors::load_sensor_binding(connection, profile.sensor_id));
  ASSIGN_OR_RETURN(const factors::MultiplierRatios global, factors::resolve_global_torque_multiplier(connection));
  const double torque_ratio = profile.multiplier_enabled ? global.torque_ratio : 1.0;
  const std::optional<core::ConditionKind> condition = core::parse_condition(profile.condition);
  if (!condition.has_value()) return std::unexpected(unsupported_profile_condition_text(profile.condition));
  ASSIGN_OR_RETURN(const double torque_factor, factors::load_active_torque_factor(connection));

  auto target_nm = core::torque_to_newton_metres(profile.target_torque, profile.torque_unit);
  if (!target_nm) return std::unexpected(capture_unit_text(target_nm.error().unit));
  ASSIGN_OR_RETURN(std::string display_unit, core::normalize_torque_unit(profile.torque_unit));

  const double actual_torque = (static_cast<double>(input.peak_torque_raw) / 100.0) * torque_factor * torque_ratio;
  if (!stored_values_finite({actual_torque})) return std::unexpected(std::string(kDynamicPeakRequiredText));
  const core::ToleranceSpec spec{profile.target_torque, profile.torque_unit, profile.precision_percent, *condition};
  auto nok = core::judge_tolerance(actual_torque, spec);
  if (!nok) return std::unexpected(capture_unit_text(nok.error().unit));
  const std::string qc_status(core::qc_status_text(*nok ? core::QcStatus::NOK : core::QcStatus::OK));

  ASSIGN_OR_RETURN(const std::int64_t local_sequence, next_dynamic_torque_local_sequence(connection));
  ASSIGN_OR_RETURN(std::string measured_at, db::text_result(db::sqlite_now_utc(connection)));

  record_store::NewDynamicTorqueRecord record;
  record.head = new_record_head(local_sequence, profile.workstation, capture_operator, sensor);
  record.workpiece_number = workpiece_number;
  record.target_torque = *target_nm;
  record.actual_torque = actual_torque;
  record.torque_unit = "Nm";
  record.display_torque_unit = display_unit;
  record.condition = profile.condition;
  record.precision_percent = profile.precision_percent;
  record.tool_type = profile.tool_type;
  record.torque_sampling_mode = std::move(profile.detection_mode);
  record.target_work_time_ms = profile.target_work_time_ms;
  record.detect_work_time = profile.detect_work_time;
  record.pulse_detection_enabled = false;
  record.work_time_reminder_enabled = profile.work_time_reminder_enabled;
  record.batch_enabled = profile.batch_enabled;
  record.batch_count = profile.batch_count;
  record.multiplier_enabled = profile.multiplier_enabled;
  record.multiplier_ratio = torque_ratio;
  record.time_condition = std::move(profile.time_condition);
  record.time_precision_seconds = profile.time_precision_seconds;
  record.pulse = input.pulse;
  record.pulse_threshold = 0;
  record.maximum_torque_time_seconds = input.maximum_torque_time_seconds;
  record.qc_status = qc_status;
  record.measured_at_utc = measured_at;
  record.chart_samples = input.chart_samples;
  ASSIGN_OR_RETURN(record_store::MeasurementWrite write,
                   db::text_result(record_store::insert_dynamic_torque_record(connection, std::move(record))));
  const std::int64_t pending = pending_outbox_after_write(connection, write);

  plc::ControllerResultRecord published;
  published.sequence = local_sequence;
  published.tolerance_percent = profile.precision_percent;
  published.target_torque = *target_nm;
  published.final_torque = actual_torque;
  published.batch_count = profile.batch_count;
  published.pulse_count = input.pulse;
  published.tool_type = std::move(profile.tool_type);
  publish_mode_capture(
      app, core::WorkModeKind::DynamicTorque, std::move(published),
      CapturedMeasurement{std::move(sensor), std::move(profile.condition), std::move(profile.workstation),
                          capture_operator.operator_id, std::move(display_unit), std::move(measured_at),
                          std::move(workpiece_number), qc_status});

  return CaptureResult{std::move(write.record_id), actual_torque, qc_status, pending};
}

}  // namespace kestrane::work
