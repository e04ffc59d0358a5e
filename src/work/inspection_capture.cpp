#include "work/inspection_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/expected_macros.h"
#include "core/qc_status.h"
#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "db/record_store/inspection_records.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_outbox.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "inspection/result_statistics.h"
#include "plc/controller_publication.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"
#include "work/capture_publication.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

constexpr double kRatioFloor = std::numeric_limits<double>::epsilon();

// The newest profile row as the capture reads it: 16 columns, no completion.
struct ProfileSnapshot {
  std::string id;
  std::string tool_code;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  double lower_specification5 = 0.0;
  double upper_specification5 = 0.0;
  double lower_specification30 = 0.0;
  double upper_specification30 = 0.0;
  std::string inspection_mode;
  std::string workstation;
  std::int64_t sample_count = 0;
  std::string sensor_id;
  std::int64_t cpk_sample_window = 0;
};

constexpr auto kSnapshotColumns = base::answer<ProfileSnapshot>(
    base::out("id", &ProfileSnapshot::id), base::out("tool_code", &ProfileSnapshot::tool_code),
    base::out("target_torque", &ProfileSnapshot::target_torque),
    base::out("torque_unit", &ProfileSnapshot::torque_unit), base::out("condition", &ProfileSnapshot::condition),
    base::out("precision_percent", &ProfileSnapshot::precision_percent),
    base::out("tool_type", &ProfileSnapshot::tool_type),
    base::out("lower_specification5", &ProfileSnapshot::lower_specification5),
    base::out("upper_specification5", &ProfileSnapshot::upper_specification5),
    base::out("lower_specification30", &ProfileSnapshot::lower_specification30),
    base::out("upper_specification30", &ProfileSnapshot::upper_specification30),
    base::out("inspection_mode", &ProfileSnapshot::inspection_mode),
    base::out("workstation", &ProfileSnapshot::workstation), base::out("sample_count", &ProfileSnapshot::sample_count),
    base::out("sensor_id", &ProfileSnapshot::sensor_id),
    base::out("cpk_sample_window", &ProfileSnapshot::cpk_sample_window));

constexpr record_store::detail::RowShape<0, 0> kEveryColumn{};

constexpr std::string_view kSnapshotSql =
    "SELECT id, tool_code, target_torque, torque_unit, condition, precision_percent, tool_type, "
    "lower_specification5, upper_specification5, lower_specification30, upper_specification30, inspection_mode, "
    "workstation, sample_count, sensor_id, cpk_sample_window FROM tool_inspection_profiles ORDER BY rowid DESC "
    "LIMIT 1";

// The sensor identity every collection and capture row carries; all absent without a sensor row.
struct SensorIdentity {
  std::optional<std::string> model;
  std::optional<std::int64_t> tool_type;
  std::optional<std::string> serial;
  std::optional<double> ability_nm;
  std::optional<std::int64_t> channel;
};

// What the judgement and the collection need of the profile, in N·m.
struct Limits {
  double target = 0.0;
  double lower5 = 0.0;
  double upper5 = 0.0;
  double lower30 = 0.0;
  double upper30 = 0.0;
};

// A collection row that the lookup found, with what step 13 compares.
struct ResumableCollection {
  std::string id;
  std::string workstation;
  std::string tool_code;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::optional<std::string> inspection_mode;
  std::optional<std::int64_t> sample_count;
  std::optional<double> lower_specification5;
  std::optional<double> upper_specification5;
  std::optional<double> lower_specification30;
  std::optional<double> upper_specification30;
  std::string operator_id;
  std::string operator_name;
  std::optional<std::int64_t> cpk_sample_window;
};

constexpr auto kResumableColumns = base::answer<ResumableCollection>(
    base::out("id", &ResumableCollection::id), base::out("workstation", &ResumableCollection::workstation),
    base::out("tool_code", &ResumableCollection::tool_code),
    base::out("torque_unit", &ResumableCollection::torque_unit),
    base::out("display_torque_unit", &ResumableCollection::display_torque_unit),
    base::out("inspection_mode", &ResumableCollection::inspection_mode),
    base::out("sample_count", &ResumableCollection::sample_count),
    base::out("lower_specification5", &ResumableCollection::lower_specification5),
    base::out("upper_specification5", &ResumableCollection::upper_specification5),
    base::out("lower_specification30", &ResumableCollection::lower_specification30),
    base::out("upper_specification30", &ResumableCollection::upper_specification30),
    base::out("operator_id", &ResumableCollection::operator_id),
    base::out("operator_name", &ResumableCollection::operator_name),
    base::out("cpk_sample_window", &ResumableCollection::cpk_sample_window));

constexpr std::string_view kResumableSql =
    "SELECT id, workstation, tool_code, torque_unit, display_torque_unit, inspection_mode, sample_count, "
    "lower_specification5, upper_specification5, lower_specification30, upper_specification30, operator_id, "
    "operator_name, cpk_sample_window FROM tool_inspection_results WHERE profile_id = ?1 AND id = ?2 AND "
    "schema_version >= 3 AND sensor_model IS ?3 AND sensor_tool_type IS ?4 AND sensor_serial IS ?5 AND "
    "sensor_ability_nm IS ?6 AND sensor_channel IS ?7 AND global_torque_factor = ?8 AND "
    "global_multiplier_ratio = ?9";

constexpr std::string_view kInsertCollectionSql =
    "INSERT INTO tool_inspection_results (id, profile_id, workstation, tool_code, sensor_model, sensor_tool_type, "
    "sensor_serial, sensor_ability_nm, sensor_channel, torque_unit, display_torque_unit, inspection_mode, "
    "sample_count, cpk_sample_window, lower_specification5, upper_specification5, lower_specification30, "
    "upper_specification30, operator_id, operator_name, global_torque_factor, global_multiplier_ratio, "
    "created_at_utc, updated_at_utc, schema_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'Nm', ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 3)";

// Everything the transaction needs, decided before it begins.
struct CaptureContext {
  ProfileSnapshot profile;
  Limits limits;
  std::string display_unit;
  double torque_factor = 1.0;
  double multiplier_ratio = 1.0;
  double corrected = 0.0;
  std::string qc_status;
  std::string captured_at;
  SensorIdentity sensor;
};

std::expected<ProfileSnapshot, std::string> read_snapshot(db::Connection& connection) {
  auto statement = connection.prepare_cached(kSnapshotSql);
  if (!statement) return std::unexpected(std::move(statement.error().message));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(std::move(has_row.error().message));
  if (!*has_row) return std::unexpected(record_store::detail::no_rows_error().message);
  return db::text_result(record_store::detail::map_row<ProfileSnapshot>(kSnapshotColumns, kEveryColumn, *statement));
}

std::expected<double, std::string> to_newton_metres(double value, std::string_view unit) {
  auto converted = core::torque_to_newton_metres(value, unit);
  if (!converted) return std::unexpected(capture_unit_text(converted.error().unit));
  return *converted;
}

std::expected<Limits, std::string> limits_in_newton_metres(const ProfileSnapshot& profile) {
  Limits limits;
  ASSIGN_OR_RETURN(limits.target, to_newton_metres(profile.target_torque, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.lower5, to_newton_metres(profile.lower_specification5, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.upper5, to_newton_metres(profile.upper_specification5, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.lower30, to_newton_metres(profile.lower_specification30, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.upper30, to_newton_metres(profile.upper_specification30, profile.torque_unit));
  return limits;
}

SensorIdentity identity_of(const std::optional<sensors::SensorBinding>& binding) {
  if (!binding.has_value()) return {};
  return SensorIdentity{binding->model, binding->tool_type, binding->serial, binding->ability, binding->channel};
}

std::optional<double> factor_of(const std::optional<double>& numerator, const std::optional<double>& denominator) {
  if (!numerator.has_value() || !denominator.has_value() || !(std::fabs(*denominator) > kRatioFloor)) {
    return std::nullopt;
  }
  return *numerator / *denominator;
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return std::string(core::trim_white_space(*text));
}

// Steps 4 to 10: everything read and decided under the connection before the transaction.
std::expected<CaptureContext, std::string> prepare_capture(db::Connection& connection,
                                                           const ToolInspectionCaptureInput& input) {
  CaptureContext context;
  ASSIGN_OR_RETURN(context.profile, read_snapshot(connection));
  const ProfileSnapshot& profile = context.profile;
  RETURN_IF_ERROR(sensors::validate_target_torque_for_sensor(connection, profile.sensor_id, profile.target_torque,
                                                             profile.torque_unit));
  ASSIGN_OR_RETURN(const double target, to_newton_metres(profile.target_torque, profile.torque_unit));
  ASSIGN_OR_RETURN(context.display_unit, core::normalize_torque_unit(profile.torque_unit));
  ASSIGN_OR_RETURN(context.limits, limits_in_newton_metres(profile));
  context.limits.target = target;
  const Limits& limits = context.limits;
  if (!std::isfinite(limits.lower30) || !std::isfinite(limits.upper30) || !(limits.lower30 < limits.upper30)) {
    return std::unexpected(std::string(kCaptureLimitsText));
  }
  ASSIGN_OR_RETURN(context.multiplier_ratio, factors::check_global_torque_multiplier(connection));
  ASSIGN_OR_RETURN(context.torque_factor, factors::load_active_torque_factor(connection));

  context.corrected = (context.multiplier_ratio * context.torque_factor) * input.actual_torque;
  // A factor or ratio far out of range can make the corrected torque infinite; it is never stored.
  if (!std::isfinite(context.corrected)) return std::unexpected(std::string(kCaptureTorqueText));
  const double eps = std::max(std::fabs(limits.target), 1.0) * 1e-9;
  const bool ok = limits.lower30 - eps <= context.corrected && context.corrected <= limits.upper30 + eps;
  context.qc_status = std::string(core::qc_status_text(ok ? core::QcStatus::OK : core::QcStatus::NOK));

  ASSIGN_OR_RETURN(context.captured_at, db::text_result(db::sqlite_now_utc(connection)));
  ASSIGN_OR_RETURN(const std::optional<sensors::SensorBinding> binding,
                   sensors::load_sensor_binding(connection, profile.sensor_id));
  context.sensor = identity_of(binding);
  return context;
}

db::Result<void> bind_identity(db::Statement& statement, int first, const SensorIdentity& sensor) {
  RETURN_IF_ERROR(statement.bind(first, sensor.model));
  RETURN_IF_ERROR(statement.bind(first + 1, sensor.tool_type));
  RETURN_IF_ERROR(statement.bind(first + 2, sensor.serial));
  RETURN_IF_ERROR(statement.bind(first + 3, sensor.ability_nm));
  return statement.bind(first + 4, sensor.channel);
}

// The lookup of the collection to continue: none when nothing qualifies.
db::Result<std::optional<ResumableCollection>> find_resumable_inspection_result(db::Connection& connection,
                                                                                const CaptureContext& context,
                                                                                std::string_view collection_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kResumableSql));
  RETURN_IF_ERROR(statement.bind(1, context.profile.id));
  RETURN_IF_ERROR(statement.bind(2, collection_id));
  RETURN_IF_ERROR(bind_identity(statement, 3, context.sensor));
  RETURN_IF_ERROR(statement.bind(8, context.torque_factor));
  RETURN_IF_ERROR(statement.bind(9, context.multiplier_ratio));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::optional<ResumableCollection>();
  ASSIGN_OR_RETURN(ResumableCollection found,
                   record_store::detail::map_row<ResumableCollection>(kResumableColumns, kEveryColumn, statement));
  return std::optional<ResumableCollection>(std::move(found));
}

// Exact equality of a stored optional value with the profile's (a NaN never equals).
template <class T>
bool holds(const std::optional<T>& stored, const T& wanted) {
  return stored.has_value() && *stored == wanted;
}

// Step 13: whether the found row may take the capture.
bool still_matches(const ResumableCollection& found, const CaptureContext& context,
                   const CaptureOperator& capture_operator) {
  const ProfileSnapshot& profile = context.profile;
  const Limits& limits = context.limits;
  return found.workstation == profile.workstation && found.tool_code == profile.tool_code &&
         found.torque_unit == "Nm" && holds(found.display_torque_unit, context.display_unit) &&
         holds(found.inspection_mode, profile.inspection_mode) && holds(found.sample_count, profile.sample_count) &&
         holds(found.lower_specification5, limits.lower5) && holds(found.upper_specification5, limits.upper5) &&
         holds(found.lower_specification30, limits.lower30) && holds(found.upper_specification30, limits.upper30) &&
         found.operator_id == capture_operator.operator_id && found.operator_name == capture_operator.operator_name &&
         holds(found.cpk_sample_window, profile.cpk_sample_window);
}

db::Result<std::string> insert_collection(db::Connection& connection, const CaptureContext& context,
                                          const CaptureOperator& capture_operator) {
  ASSIGN_OR_RETURN(std::string id, record_store::detail::new_row_id());
  const ProfileSnapshot& profile = context.profile;
  const Limits& limits = context.limits;
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kInsertCollectionSql));
  RETURN_IF_ERROR(statement.bind(1, id));
  RETURN_IF_ERROR(statement.bind(2, profile.id));
  RETURN_IF_ERROR(statement.bind(3, profile.workstation));
  RETURN_IF_ERROR(statement.bind(4, profile.tool_code));
  RETURN_IF_ERROR(bind_identity(statement, 5, context.sensor));
  RETURN_IF_ERROR(statement.bind(10, context.display_unit));
  RETURN_IF_ERROR(statement.bind(11, profile.inspection_mode));
  RETURN_IF_ERROR(statement.bind(12, profile.sample_count));
  RETURN_IF_ERROR(statement.bind(13, profile.cpk_sample_window));
  RETURN_IF_ERROR(statement.bind(14, limits.lower5));
  RETURN_IF_ERROR(statement.bind(15, limits.upper5));
  RETURN_IF_ERROR(statement.bind(16, limits.lower30));
  RETURN_IF_ERROR(statement.bind(17, limits.upper30));
  RETURN_IF_ERROR(statement.bind(18, capture_operator.operator_id));
  RETURN_IF_ERROR(statement.bind(19, capture_operator.operator_name));
  RETURN_IF_ERROR(statement.bind(20, context.torque_factor));
  RETURN_IF_ERROR(statement.bind(21, context.multiplier_ratio));
  RETURN_IF_ERROR(statement.run());
  return id;
}

record_store::NewToolInspectionDetail new_detail(const CaptureContext& context, const std::string& collection_id,
                                                 const ToolInspectionCaptureInput& input,
                                                 const CaptureOperator& capture_operator) {
  const ProfileSnapshot& profile = context.profile;
  record_store::NewToolInspectionDetail detail;
  detail.profile_id = profile.id;
  detail.result_id = collection_id;
  detail.captured_at = context.captured_at;
  detail.target_torque = context.limits.target;
  detail.actual_torque = context.corrected;
  detail.torque_unit = "Nm";
  detail.display_torque_unit = context.display_unit;
  detail.pulse = input.pulse;
  detail.maximum_torque_time = input.maximum_torque_time;
  detail.qc_status = context.qc_status;
  detail.model = context.sensor.model;
  detail.sensor_tool_type = context.sensor.tool_type;
  detail.serial = context.sensor.serial;
  detail.sensor_ability_nm = context.sensor.ability_nm;
  detail.sensor_channel = context.sensor.channel;
  detail.condition = profile.condition;
  detail.precision_percent = profile.precision_percent;
  detail.tool_type = profile.tool_type;
  detail.source_mode = std::string(core::trim_white_space(input.source_mode));
  detail.swing_torque = input.swing_torque;
  detail.swing_angle = input.swing_angle;
  detail.reference_torque = input.reference_torque;
  detail.reference_angle = input.reference_angle;
  detail.torque_factor = factor_of(input.swing_torque, input.reference_torque);
  detail.angle_factor = factor_of(input.swing_angle, input.reference_angle);
  detail.combination_no = trimmed(input.combination_no);
  detail.combination_name = trimmed(input.combination_name);
  detail.head_group_no = trimmed(input.head_group_no);
  detail.torque_wrench_no = trimmed(input.torque_wrench_no);
  detail.operator_id = capture_operator.operator_id;
  detail.operator_name = capture_operator.operator_name;
  return detail;
}

db::Result<void> write_indices(db::Connection& connection, const std::string& detail_id,
                               const inspection::CollectionIndices& indices) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("UPDATE tool_inspection_details SET cp = ?2, cpk = ?3, cm = ?4, cmk = ?5 "
                                             "WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, detail_id));
  RETURN_IF_ERROR(statement.bind(2, indices.cp));
  RETURN_IF_ERROR(statement.bind(3, indices.cpk));
  RETURN_IF_ERROR(statement.bind(4, indices.cm));
  RETURN_IF_ERROR(statement.bind(5, indices.cmk));
  return statement.run();
}

db::Result<std::int64_t> query_plc_capability_detail_sequence(db::Connection& connection,
                                                              const std::string& detail_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(
                                       "SELECT sequence FROM plc_capability_detail_sequences WHERE detail_id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, detail_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  return statement.column_int64(0);
}

inspection::ToolInspectionDetailRow answered_row(const record_store::NewToolInspectionDetail& stored,
                                                 const std::string& detail_id, const CaptureContext& context,
                                                 const inspection::CollectionIndices& indices) {
  const ProfileSnapshot& profile = context.profile;
  inspection::ToolInspectionDetailRow row;
  row.id = detail_id;
  row.captured_at = stored.captured_at;
  row.target_torque = stored.target_torque;
  row.actual_torque = stored.actual_torque;
  row.torque_unit = "Nm";
  row.display_torque_unit = stored.display_torque_unit;
  row.condition = stored.condition;
  row.precision_percent = stored.precision_percent;
  row.lower_specification30 = context.limits.lower30;
  row.upper_specification30 = context.limits.upper30;
  row.reference_torque = stored.reference_torque;
  row.reference_angle = stored.reference_angle;
  row.pulse = stored.pulse;
  row.maximum_torque_time = stored.maximum_torque_time;
  row.qc_status = stored.qc_status;
  row.operator_id = stored.operator_id;
  row.operator_name = stored.operator_name;
  row.inspection_mode = profile.inspection_mode;
  row.source_mode = stored.source_mode;
  row.torque_factor = stored.torque_factor;
  row.angle_factor = stored.angle_factor;
  row.combination_no = stored.combination_no;
  row.workstation = profile.workstation;
  row.tool_code = profile.tool_code;
  row.tool_type = profile.tool_type;
  row.sensor_model = stored.model;
  row.sensor_tool_type = stored.sensor_tool_type;
  row.sensor_serial = stored.serial;
  row.sensor_ability_nm = stored.sensor_ability_nm;
  row.sensor_channel = stored.sensor_channel;
  row.sample_count = profile.sample_count;
  row.cpk_sample_window = profile.cpk_sample_window;
  row.cp = indices.cp;
  row.cpk = indices.cpk;
  row.cm = indices.cm;
  row.cmk = indices.cmk;
  return row;
}

plc::ControllerResultRecord completed_result(const CaptureContext& context, std::int64_t sequence,
                                             const ToolInspectionCaptureInput& input,
                                             const CaptureOperator& capture_operator) {
  plc::ControllerResultRecord record;
  record.sequence = sequence;
  record.tolerance_percent = context.profile.precision_percent;
  record.spec_limits = std::make_pair(context.limits.lower30, context.limits.upper30);
  record.target_torque = context.limits.target;
  record.final_torque = context.corrected;
  record.pulse_count = input.pulse;
  record.sensor_serial = context.sensor.serial;
  record.sensor_model = context.sensor.model;
  if (context.sensor.ability_nm.has_value()) record.sensor_spec = sensor_ability_text(*context.sensor.ability_nm);
  record.torque_condition = context.profile.condition;
  record.workstation = context.profile.workstation;
  record.user_id = capture_operator.operator_id;
  record.torque_unit = "Nm";
  record.display_torque_unit = context.display_unit;
  record.measured_at = context.captured_at;
  record.tool_type = context.profile.tool_type;
  record.qc_status = register_qc_status(context.qc_status);
  return record;
}

}  // namespace

std::expected<ToolInspectionCaptureResult, std::string> record_tool_inspection_capture(
    WorkRuntime& runtime, const ToolInspectionCaptureInput& input, const CaptureOperator& capture_operator,
    const std::optional<std::string>& collection_id) {
  if (!std::isfinite(input.actual_torque) || !(input.actual_torque > 0.0)) {
    return std::unexpected(std::string(kCaptureTorqueText));
  }
  if (core::trim_white_space(input.source_mode).empty()) return std::unexpected(std::string(kCaptureSourceModeText));

  ASSIGN_OR_RETURN(auto database, runtime.lock_database());
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(const CaptureContext context, prepare_capture(connection, input));

  auto transaction = connection.begin();
  if (!transaction) return std::unexpected(std::move(transaction.error().message));
  // From here every early return drops the transaction, which rolls it back.
  std::optional<std::string> continued;
  if (collection_id.has_value()) {
    ASSIGN_OR_RETURN(const std::optional<ResumableCollection> found,
                     db::text_result(find_resumable_inspection_result(connection, context, *collection_id)));
    if (found.has_value() && still_matches(*found, context, capture_operator)) continued = found->id;
  }
  std::string result_id;
  if (continued.has_value()) {
    result_id = std::move(*continued);
  } else {
    ASSIGN_OR_RETURN(result_id, db::text_result(insert_collection(connection, context, capture_operator)));
  }

  const record_store::NewToolInspectionDetail stored = new_detail(context, result_id, input, capture_operator);
  ASSIGN_OR_RETURN(const std::string detail_id,
                   db::text_result(record_store::insert_tool_inspection_detail(connection, stored)));
  ASSIGN_OR_RETURN(const inspection::CollectionIndices indices,
                   inspection::update_tool_inspection_result_statistics(connection, result_id));
  RETURN_IF_ERROR(db::text_result(write_indices(connection, detail_id, indices)));
  RETURN_IF_ERROR(
      db::text_result(record_store::enqueue_tool_inspection_detail_sync(connection, detail_id, context.display_unit)));
  RETURN_IF_ERROR(db::text_result(record_store::enqueue_tool_inspection_result_sync(connection, result_id)));
  ASSIGN_OR_RETURN(const std::int64_t sequence,
                   db::text_result(query_plc_capability_detail_sequence(connection, detail_id)));
  // Counted before the commit under the same lock, so it is the number after the commit and a committed capture is
  // never answered as a failure.
  ASSIGN_OR_RETURN(const record_store::SyncStatus backlog,
                   db::text_result(record_store::count_sync_outbox_backlog(connection)));
  RETURN_IF_ERROR(db::text_result(transaction->commit()));

  publish_record_to_register_image(runtime, core::WorkModeKind::ToolInspection,
                                   completed_result(context, sequence, input, capture_operator));

  ToolInspectionCaptureResult result;
  result.detail = answered_row(stored, detail_id, context, indices);
  result.collection_result_id = std::move(result_id);
  result.recent_sample_count = indices.recent_sample_count;
  result.pending_outbox_count = backlog.pending_outbox_count;
  return result;
}

base::Json tool_inspection_capture_result_json(const ToolInspectionCaptureResult& result) {
  base::Json object = base::Json::object();
  object["detail"] = inspection::tool_inspection_detail_row_json(result.detail);
  object["collection_result_id"] = result.collection_result_id;
  object["recent_sample_count"] = result.recent_sample_count;
  object["pending_outbox_count"] = result.pending_outbox_count;
  return object;
}

}  // namespace kestrane::work
