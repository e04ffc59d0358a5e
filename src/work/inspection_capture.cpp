#include "work/inspection_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/expected_macros.h"
#include "core/qc_status.h"
#include "core/quoted_text.h"
#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "db/change_mark.h"
#include "db/record_store/inspection_records.h"
#include "db/record_store/sync_outbox.h"
#include "factors/multiplier.h"
#include "factors/torque_factor.h"
#include "inspection/capture_rows.h"
#include "inspection/result_statistics.h"
#include "plc/controller_publication.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"
#include "work/capture_publication.h"
#include "work/work_runtime.h"

namespace kestrane::work {

// What the capture reads before its transaction that only a write to the file can change: the profile with its
// limits and unit, the sensor and the global factors.
struct InspectionCaptureSetup {
  inspection::ToolInspectionProfile profile;  // the 16 columns read_capture_profile reads
  inspection::Limits limits;
  std::string display_unit;
  inspection::CollectionBinding binding;  // the sensor and the global factors in force
};

namespace {

constexpr double kRatioFloor = std::numeric_limits<double>::epsilon();

using inspection::CollectionBinding;
using inspection::Limits;
using inspection::ToolInspectionProfile;
using record_store::ToolInspectionResult;

// Everything the transaction needs, decided before it begins.
struct CaptureContext : InspectionCaptureSetup {
  double corrected = 0.0;
  std::string qc_status;
  std::string captured_at;
};

using enum CaptureErrorKind;

std::expected<double, CaptureCommandError> to_newton_metres(double value, std::string_view unit) {
  auto converted = core::torque_to_newton_metres(value, unit);
  if (!converted)
    return std::unexpected(CaptureCommandError(InspectionUnit, core::quoted_text(converted.error().unit)));
  return *converted;
}

std::expected<Limits, CaptureCommandError> limits_in_newton_metres(const ToolInspectionProfile& profile) {
  Limits limits;
  ASSIGN_OR_RETURN(limits.target, to_newton_metres(profile.target_torque, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.lower5, to_newton_metres(profile.lower_specification5, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.upper5, to_newton_metres(profile.upper_specification5, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.lower30, to_newton_metres(profile.lower_specification30, profile.torque_unit));
  ASSIGN_OR_RETURN(limits.upper30, to_newton_metres(profile.upper_specification30, profile.torque_unit));
  return limits;
}

record_store::SensorFields identity_of(const std::optional<sensors::SensorBinding>& binding) {
  if (!binding.has_value()) return {};
  return record_store::SensorFields{.sensor_model = binding->model,
                                    .sensor_tool_type = binding->tool_type,
                                    .sensor_serial = binding->serial,
                                    .sensor_ability_nm = binding->ability,
                                    .sensor_channel = binding->channel};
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

// The setup as the file holds it, up to the sensor's identity, which is read after the judgement.
std::expected<void, CaptureCommandError> read_setup(db::Connection& connection, InspectionCaptureSetup& context) {
  ASSIGN_OR_RETURN(context.profile, inspection::read_capture_profile(connection));
  const ToolInspectionProfile& profile = context.profile;
  RETURN_IF_ERROR(sensors::check_target_torque_for_sensor(connection, profile.sensor_id, profile.target_torque,
                                                          profile.torque_unit),
                  sensor_target_refused);
  ASSIGN_OR_RETURN(const double target, to_newton_metres(profile.target_torque, profile.torque_unit));
  ASSIGN_OR_RETURN(context.display_unit, core::normalize_torque_unit(profile.torque_unit),
                   [](const core::UnsupportedTorqueUnit& unit) {
                     return std::unexpected(CaptureCommandError(InspectionUnit, core::quoted_text(unit.unit)));
                   });
  ASSIGN_OR_RETURN(context.limits, limits_in_newton_metres(profile));
  context.limits.target = target;
  const Limits& limits = context.limits;
  if (!std::isfinite(limits.lower30) || !std::isfinite(limits.upper30) || !(limits.lower30 < limits.upper30)) {
    return std::unexpected(CaptureCommandError(InspectionLimits));
  }
  ASSIGN_OR_RETURN(const factors::GlobalTorqueMultiplier global, factors::resolve_global_multiplier(connection),
                   [](const factors::MultiplierError& failure) {
                     return std::unexpected(CaptureCommandError::multiplier(failure));
                   });
  context.binding.multiplier_ratio = global.total_torque_ratio;
  ASSIGN_OR_RETURN(context.binding.torque_factor, factors::load_active_torque_factor(connection));
  return {};
}

// Everything read and decided under the connection before the transaction: with `kept` (the setup of the previous
// capture, nothing written since) only the time is read, else the setup is read in the order that decides which
// failure a capture answers.
std::expected<CaptureContext, CaptureCommandError> prepare_capture(db::Connection& connection,
                                                                   const ToolInspectionCaptureInput& input,
                                                                   const InspectionCaptureSetup* kept) {
  CaptureContext context;
  if (kept != nullptr) {
    static_cast<InspectionCaptureSetup&>(context) = *kept;
  } else {
    RETURN_IF_ERROR(read_setup(connection, context));
  }
  const Limits& limits = context.limits;

  context.corrected = (context.binding.multiplier_ratio * context.binding.torque_factor) * input.actual_torque;
  // A factor or ratio far out of range can make the corrected torque infinite; it is never stored.
  if (!std::isfinite(context.corrected)) return std::unexpected(CaptureCommandError(InspectionTorque));
  const double eps = std::max(std::fabs(limits.target), 1.0) * 1e-9;
  const bool ok = limits.lower30 - eps <= context.corrected && context.corrected <= limits.upper30 + eps;
  context.qc_status = std::string(core::qc_status_text(ok ? core::QcStatus::OK : core::QcStatus::NOK));

  ASSIGN_OR_RETURN(context.captured_at, db::sqlite_now_utc(connection));
  if (kept == nullptr) {
    ASSIGN_OR_RETURN(const std::optional<sensors::SensorBinding> binding,
                     sensors::load_sensor_binding(connection, context.profile.sensor_id));
    context.binding.sensor = identity_of(binding);
  }
  return context;
}

// Exact equality of a stored optional value with the profile's (a NaN never equals).
template <class T>
bool holds(const std::optional<T>& stored, const T& wanted) {
  return stored.has_value() && *stored == wanted;
}

// Whether the found row may take the capture: the same workstation, tool, units, mode, limits and operator.
bool still_matches(const ToolInspectionResult& found, const CaptureContext& context,
                   const CaptureOperator& capture_operator) {
  const ToolInspectionProfile& profile = context.profile;
  const Limits& limits = context.limits;
  return found.workstation == profile.workstation && found.tool_code == profile.tool_code &&
         found.torque_unit == "Nm" && holds(found.display_torque_unit, context.display_unit) &&
         holds(found.inspection_mode, profile.inspection_mode) && holds(found.sample_count, profile.sample_count) &&
         holds(found.lower_specification5, limits.lower5) && holds(found.upper_specification5, limits.upper5) &&
         holds(found.lower_specification30, limits.lower30) && holds(found.upper_specification30, limits.upper30) &&
         found.operator_id == capture_operator.operator_id && found.operator_name == capture_operator.operator_name &&
         holds(found.cpk_sample_window, profile.cpk_sample_window);
}

record_store::NewToolInspectionDetail new_detail(const CaptureContext& context, const std::string& collection_id,
                                                 const ToolInspectionCaptureInput& input,
                                                 const CaptureOperator& capture_operator) {
  const ToolInspectionProfile& profile = context.profile;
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
  static_cast<record_store::SensorFields&>(detail) = context.binding.sensor;  // the one the collection is bound to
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

inspection::ToolInspectionDetailRow answered_row(const record_store::NewToolInspectionDetail& stored,
                                                 const std::string& detail_id, const CaptureContext& context,
                                                 const inspection::CollectionIndices& indices) {
  const ToolInspectionProfile& profile = context.profile;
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
  row.sensor_model = stored.sensor_model;
  row.sensor_tool_type = stored.sensor_tool_type;
  row.sensor_serial = stored.sensor_serial;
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
  record.sensor_serial = context.binding.sensor.sensor_serial;
  record.sensor_model = context.binding.sensor.sensor_model;
  if (context.binding.sensor.sensor_ability_nm.has_value())
    record.sensor_spec = sensor_ability_text(*context.binding.sensor.sensor_ability_nm);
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

// The setup of the last capture that committed, with the file's change mark right after its commit. A capture writes
// none of the rows the setup comes from, so while the mark stays the same the next capture may take the setup as
// it is; any other write in between (a profile, sensor or factor save, a pairing, a sensor's removal, a sync
// round, an edit from another program) moves the mark and the next capture reads it all again.
class InspectionSetupCache {
 public:
  const InspectionCaptureSetup* find(const db::ChangeMark& now) const {
    return setup_.has_value() && mark_ == now ? &*setup_ : nullptr;
  }
  void keep(const InspectionCaptureSetup& setup, const db::ChangeMark& mark) {
    setup_ = setup;
    mark_ = mark;
  }

 private:
  std::optional<InspectionCaptureSetup> setup_;
  db::ChangeMark mark_;
};

std::expected<ToolInspectionCaptureResult, CaptureCommandError> record_tool_inspection_capture(
    WorkRuntime& runtime, const ToolInspectionCaptureInput& input, const CaptureOperator& capture_operator,
    const std::optional<std::string>& collection_id) {
  if (!std::isfinite(input.actual_torque) || !(input.actual_torque > 0.0)) {
    return std::unexpected(CaptureCommandError(InspectionTorque));
  }
  if (core::trim_white_space(input.source_mode).empty()) {
    return std::unexpected(CaptureCommandError(SourceModeRequired));
  }

  ASSIGN_OR_RETURN(auto database, lock_for_capture(runtime.database));
  db::Connection& connection = *database;
  if (!runtime.inspection_setup) runtime.inspection_setup = std::make_shared<InspectionSetupCache>();
  InspectionSetupCache& kept_setup = *runtime.inspection_setup;
  // A mark that cannot be read keeps nothing: the reads then fail or succeed as they always did.
  const db::Result<db::ChangeMark> before = db::change_mark(connection);
  const InspectionCaptureSetup* kept = before ? kept_setup.find(*before) : nullptr;
  ASSIGN_OR_RETURN(const CaptureContext context, prepare_capture(connection, input, kept));

  ASSIGN_OR_RETURN(db::Transaction transaction, connection.begin());
  // From here every early return drops the transaction, which rolls it back.
  std::optional<std::string> continued;
  if (collection_id.has_value()) {
    ASSIGN_OR_RETURN(
        const std::optional<ToolInspectionResult> found,
        inspection::find_resumable_collection(connection, context.profile.id, *collection_id, context.binding));
    if (found.has_value() && still_matches(*found, context, capture_operator)) continued = found->id;
  }
  std::string result_id;
  if (continued.has_value()) {
    result_id = std::move(*continued);
  } else {
    const inspection::NewCollection collection{context.limits, context.display_unit, context.binding,
                                               capture_operator.operator_id, capture_operator.operator_name};
    ASSIGN_OR_RETURN(result_id, inspection::insert_collection(connection, context.profile, collection));
  }

  const record_store::NewToolInspectionDetail stored = new_detail(context, result_id, input, capture_operator);
  ASSIGN_OR_RETURN(const std::string detail_id, record_store::insert_tool_inspection_detail(connection, stored));
  // The collection row holds the profile's windows and limits: written so just now, or matched exactly above.
  const inspection::CollectionWindows windows{context.profile.sample_count, context.profile.cpk_sample_window,
                                              context.limits.lower30, context.limits.upper30};
  ASSIGN_OR_RETURN(const inspection::CollectionIndices indices,
                   inspection::update_tool_inspection_result_statistics(connection, result_id, windows));
  RETURN_IF_ERROR(inspection::write_capture_indices(connection, detail_id, indices));
  RETURN_IF_ERROR(record_store::enqueue_tool_inspection_detail_sync(connection, detail_id, context.display_unit));
  RETURN_IF_ERROR(record_store::enqueue_tool_inspection_result_sync(connection, result_id));
  ASSIGN_OR_RETURN(const std::int64_t sequence, inspection::capability_detail_sequence(connection, detail_id));
  // Counted before the commit under the same lock, so it is the number after the commit and a committed capture is
  // never answered as a failure.
  ASSIGN_OR_RETURN(const record_store::SyncStatus backlog, record_store::count_sync_outbox_backlog(connection));
  RETURN_IF_ERROR(transaction.commit());
  // After its own writes, so that only what others write in between sets the next capture reading again. Without a
  // mark the setup is simply read again next time.
  if (auto after = db::change_mark(connection)) kept_setup.keep(context, *after);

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
