#include "work/static_capture.h"

#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/tolerance_judgement.h"
#include "core/utc_time.h"
#include "core/white_space.h"
#include "work/automatic_session.h"
#include "work/capture_mode_support.h"
#include "work/capture_publication.h"
#include "work/mode_capture.h"
#include "work/work_runtime.h"

namespace kestrane::work {

namespace {

// The torque in N·m of a raw value in hundredths of N·m.
double scaled_torque(std::uint32_t raw, const CaptureScale& scale) {
  return static_cast<double>(raw) / 100.0 * scale.torque_factor * scale.torque_ratio;
}

// The scale a static profile carries itself: its sensor, its torque factor and the ratio it applies (its multiplier
// ratio when its multiplier is on, else 1.0); no gear.
CaptureScale static_capture_scale(const StaticCaptureProfile& profile) {
  CaptureScale scale;
  scale.sensor = profile.sensor;
  scale.torque_ratio = profile.multiplier_enabled ? profile.multiplier_ratio : 1.0;
  scale.torque_factor = profile.torque_factor;
  return scale;
}

// Reads the stored row back and hands it to the controller; a row that cannot be read is not published.
void publish_static_record(WorkRuntime& runtime, db::Connection& connection, std::string_view record_id) {
  auto row = record_store::load_static_torque_list_row(connection, record_id);
  if (!row) return;
  publish_record_to_register_image(runtime, core::WorkModeKind::StaticTorque, static_row_to_register_record(*row));
}

// The stored record of cycle `sequence` is committed: the cycle leaves the queue while it still heads it, and the
// reservation ends when it is still this cycle's. Anything else is logged; the record's answer stands either way.
void finish_cycle(WorkRuntime& runtime, std::uint64_t sequence, std::string_view record_id) {
  auto guard = lock_for_capture(runtime.static_torque_automatic_session);
  if (!guard) {
    spdlog::error("static torque record {} is stored, but its automatic cycle {} stays queued: {}", record_id, sequence,
                  capture_error_description(guard.error()));
    return;
  }
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation == sequence) session.reservation.reset();
  if (!session.completed_cycles.empty() && session.completed_cycles.front().sequence == sequence) {
    session.completed_cycles.pop_front();
    return;
  }
  spdlog::warn("static torque record {} is stored, but its automatic cycle {} no longer heads the queue", record_id,
               sequence);
}

// A save refused as invalid input fails the same way with the same snapshot every time: the cycle is dropped (while
// it still heads the queue) so that the next confirmation takes the next one. Answers `failure`, or the poisoned
// lock in its place.
CaptureCommandError drop_cycle(WorkRuntime& runtime, std::uint64_t sequence, CaptureCommandError failure) {
  auto guard = lock_for_capture(runtime.static_torque_automatic_session);
  if (!guard) return std::move(guard.error());
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation != sequence) return failure;
  session.reservation.reset();
  if (!session.completed_cycles.empty() && session.completed_cycles.front().sequence == sequence) {
    session.completed_cycles.pop_front();
    spdlog::warn("automatic cycle {} was dropped: its snapshot cannot be stored ({})", sequence,
                 capture_error_description(failure));
  }
  return failure;
}

// Gives the cycle back to the queue after a failed confirmation: the reservation ends when it is still `sequence`.
// Answers `failure`, or the poisoned lock in its place.
CaptureCommandError give_back_cycle(WorkRuntime& runtime, std::uint64_t sequence, CaptureCommandError failure) {
  auto guard = lock_for_capture(runtime.static_torque_automatic_session);
  if (!guard) return std::move(guard.error());
  StaticTorqueAutomaticSession& session = **guard;
  if (session.reservation == sequence) session.reservation.reset();
  return failure;
}

bool is_invalid_input(const CaptureCommandError& failure) {
  return capture_error_to_command_error(failure).kind() == base::CommandErrorKind::MeasurementInvalid;
}

// Locks the database, stamps the confirmation and stores it, publishing the stored row while the lock is held.
std::expected<CaptureResult, CaptureCommandError> store_and_publish(WorkRuntime& runtime, StaticSaveRequest request,
                                                                    bool stamp_now) {
  ASSIGN_OR_RETURN(auto database, lock_for_capture(runtime.database));
  db::Connection& connection = *database;
  if (stamp_now) {
    ASSIGN_OR_RETURN(request.measured_at_utc, db::sqlite_now_utc(connection));
  }
  ASSIGN_OR_RETURN(CaptureResult result, save_static_torque_capture(connection, std::move(request)));
  publish_static_record(runtime, connection, result.record_id);
  return result;
}

// Checks the snapshot's values (target above 0, precision at least 0, multiplier ratio and torque factor above 0).
std::expected<void, CaptureCommandError> check_static_profile(const StaticCaptureProfile& profile) {
  if (!std::isfinite(profile.target_torque) || !(profile.target_torque > 0.0)) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::TargetTorque));
  }
  if (!std::isfinite(profile.precision_percent) || profile.precision_percent < 0.0) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::Precision));
  }
  if (!std::isfinite(profile.multiplier_ratio) || !(profile.multiplier_ratio > 0.0)) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::MultiplierRatio));
  }
  if (!std::isfinite(profile.torque_factor) || !(profile.torque_factor > 0.0)) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::TorqueFactor));
  }
  return {};
}

// Checks the snapshot's values, scales the raw torques and judges the peak against the torque tolerance.
std::expected<JudgedCapture<record_store::StaticTorqueMeasurement>, CaptureCommandError> judge_static_capture(
    const StaticCaptureProfile& profile, const CaptureScale& scale, StaticSaveRequest& request) {
  RETURN_IF_ERROR(check_static_profile(profile));
  ASSIGN_OR_RETURN(const CaptureTargets targets, capture_targets(profile.target_torque, 0.0, profile.torque_unit));
  const std::optional<core::ConditionKind> condition = core::parse_condition(profile.condition);
  if (!condition.has_value()) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::ProfileCondition, profile.condition));
  }
  const double actual = scaled_torque(request.peak_torque_raw, scale);
  const std::optional<double> start = request.start_torque_raw.has_value()
                                          ? std::optional<double>(scaled_torque(*request.start_torque_raw, scale))
                                          : std::nullopt;
  if (!stored_values_finite({actual, start.value_or(0.0)})) {
    return std::unexpected(CaptureCommandError(CaptureErrorKind::PeakTorque));
  }
  ASSIGN_OR_RETURN(const bool ok, torque_tolerance_met(actual, {profile.target_torque, targets.display_unit,
                                                                profile.precision_percent, *condition}));
  JudgedCapture<record_store::StaticTorqueMeasurement> judged;
  state_judgement(judged, ok, actual, profile.condition, profile.workstation, targets);

  record_store::StaticTorqueMeasurement& record = judged.record;
  record.workpiece_number = std::string(core::trim_white_space(profile.workpiece_number));
  record.start_torque = start;
  record.work_mode = profile.work_mode;
  record.actual_torque = actual;
  record.condition = profile.condition;
  record.precision_percent = profile.precision_percent;
  record.multiplier_enabled = profile.multiplier_enabled;
  record.multiplier_ratio = scale.torque_ratio;
  record.chart_samples = std::move(request.chart_samples);
  return judged;
}

}  // namespace

std::expected<CaptureResult, CaptureCommandError> save_static_torque_capture(db::Connection& connection,
                                                                             StaticSaveRequest request) {
  StaticCaptureProfile profile;
  if (request.profile.has_value()) {
    profile = std::move(*request.profile);
  } else {
    std::optional<std::string_view> workpiece;
    if (request.workpiece_number.has_value()) workpiece = *request.workpiece_number;
    ASSIGN_OR_RETURN(profile, load_static_capture_profile(connection, workpiece));
  }
  CaptureScale scale = static_capture_scale(profile);
  ASSIGN_OR_RETURN(JudgedCapture<record_store::StaticTorqueMeasurement> judged,
                   judge_static_capture(profile, scale, request));
  ASSIGN_OR_RETURN(StoredCapture stored, store_capture(connection, judged, scale.sensor, request.captured_by,
                                                       scale.gear_ratio, std::move(request.measured_at_utc)));
  return std::move(stored.result);
}

std::expected<CaptureResult, CaptureCommandError> confirm_static_torque_capture(WorkRuntime& runtime,
                                                                                const CaptureOperator& captured_by,
                                                                                const StaticTorqueCaptureInput& input) {
  const std::string_view workpiece_number = core::trim_white_space(input.workpiece_number);
  if (input.peak_torque_raw == 0) return std::unexpected(CaptureCommandError(CaptureErrorKind::PeakTorque));
  if (input.start_torque_raw == 0) return std::unexpected(CaptureCommandError(CaptureErrorKind::StartTorque));

  ASSIGN_OR_RETURN(std::optional<CycleReservation> reservation, reserve_completed_cycle(runtime, workpiece_number));
  StaticSaveRequest request;
  request.peak_torque_raw = input.peak_torque_raw;
  request.workpiece_number = std::string(workpiece_number);
  request.start_torque_raw = input.start_torque_raw;
  request.chart_samples = input.chart_samples;
  request.captured_by = captured_by;
  if (!reservation.has_value()) return store_and_publish(runtime, std::move(request), true);

  const std::uint64_t sequence = reservation->sequence;
  request.profile = std::move(reservation->snapshot);
  auto stored = store_and_publish(runtime, std::move(request), true);
  if (!stored) {
    if (is_invalid_input(stored.error()))
      return std::unexpected(drop_cycle(runtime, sequence, std::move(stored.error())));
    return std::unexpected(give_back_cycle(runtime, sequence, std::move(stored.error())));
  }
  finish_cycle(runtime, sequence, stored->record_id);
  return stored;
}

std::expected<CaptureResult, CaptureCommandError> confirm_serial_capture(WorkRuntime& runtime,
                                                                         const CaptureOperator& captured_by,
                                                                         std::string_view workpiece_number) {
  std::optional<LatestTorqueSample> latest;
  {
    ASSIGN_OR_RETURN(auto guard, lock_for_capture(runtime.latest_torque_sample));
    std::optional<LatestTorqueSample>& held = *guard;
    latest = std::exchange(held, std::nullopt);
  }
  if (!latest.has_value()) return std::unexpected(CaptureCommandError(CaptureErrorKind::NoLiveSample));
  StaticSaveRequest request;
  request.peak_torque_raw = latest->sample.static_raw;
  request.workpiece_number = std::string(workpiece_number);
  request.measured_at_utc = core::utc_time_text(latest->captured_at);
  request.captured_by = captured_by;
  if (latest->snapshot.has_value()) {
    request.profile = std::move(latest->snapshot);
    request.profile->workpiece_number = std::string(workpiece_number);
  }
  return store_and_publish(runtime, std::move(request), false);
}

}  // namespace kestrane::work
