#pragma once

// The one capture routine of the measurement modes. A mode states its differences as hooks of a descriptor (its
// input checks, its profile read, its multiplier and sensor resolution, its judgement with the curve scaling and
// the fields of its own); the routine does the rest in the same order for every mode: the trimmed workpiece
// number, the checks before any lock, "SQLite connection" held from the profile read to the answer, the next local
// sequence, the time stamp, the record head, the write, the backlog count and the publication to the controller.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/expected_macros.h"
#include "core/qc_status.h"
#include "core/white_space.h"
#include "core/work_mode_kind.h"
#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/measurement_tables.h"
#include "db/record_store/sync_outbox.h"
#include "plc/controller_publication.h"
#include "profiles/profile_records.h"
#include "sensors/sensor_registry.h"
#include "work/capture_mode_support.h"
#include "work/capture_result.h"
#include "work/work_runtime.h"

namespace kestrane::work {

// What a mode's descriptor starts from: its types, its work mode, its profile read and, for the profiles with a
// multiplier override, the scale of resolve_profile_scale. A mode with its own order of refusals states its own
// resolve_scale.
template <class InputT, class ProfileT, class NewRecordT, core::WorkModeKind Mode,
          db::Result<ProfileT> (*ReadProfile)(db::Connection&)>
struct CaptureModeBase {
  using Input = InputT;
  using Profile = ProfileT;
  using NewRecord = NewRecordT;
  static constexpr core::WorkModeKind kWorkMode = Mode;

  static db::Result<Profile> read_profile(db::Connection& connection) { return ReadProfile(connection); }

  static std::expected<CaptureScale, CaptureCommandError> resolve_scale(db::Connection& connection,
                                                                        const Profile& profile) requires requires {
    profile.multiplier_override;
  }
  {
    return resolve_profile_scale(connection, profile.sensor_id, profile.multiplier_override,
                                 profile.multiplier_enabled);
  }
};

// What a mode's judgement hands to the common part: the record with the mode's own fields filled, the controller's
// record with the mode's own values, the torque the answer carries and the verdict, with what the head, the
// record's common fields and the publication take from the profile.
template <class NewRecord>
struct JudgedCapture {
  NewRecord record;
  plc::ControllerResultRecord published;
  double answered_torque = 0.0;
  bool ok = false;
  std::string display_unit;
  std::string condition;                 // the torque condition as the profile stores it
  std::string workstation;               // the profile's
  std::optional<std::string> device_id;  // absent: the head keeps none
};

// Fills what every mode's judgement states alike: the verdict, the torque the answer carries, the profile's torque
// condition and workstation, the display unit and the target in N·m of the record and of the controller's record.
template <class NewRecord>
void state_judgement(JudgedCapture<NewRecord>& judged, bool ok, double answered_torque, std::string condition,
                     std::string workstation, const CaptureTargets& targets) {
  judged.ok = ok;
  judged.answered_torque = answered_torque;
  judged.condition = std::move(condition);
  judged.workstation = std::move(workstation);
  judged.display_unit = targets.display_unit;
  judged.record.target_torque = targets.target_nm;
  judged.published.target_torque = targets.target_nm;
}

// The stored capture: the answer, with the sequence and time the record was stored under.
struct StoredCapture {
  CaptureResult result;
  std::int64_t local_sequence = 0;
  std::string measured_at;
};

namespace detail {

inline db::Result<std::int64_t> next_local_sequence(db::Connection& c, const record_store::StaticTorqueMeasurement&) {
  return record_store::next_static_torque_local_sequence(c);
}
inline db::Result<std::int64_t> next_local_sequence(db::Connection& c, const record_store::DynamicTorqueMeasurement&) {
  return record_store::next_dynamic_torque_local_sequence(c);
}
inline db::Result<std::int64_t> next_local_sequence(db::Connection& c, const record_store::TorqueAngleMeasurement&) {
  return record_store::next_torque_angle_local_sequence(c);
}
inline db::Result<std::int64_t> next_local_sequence(db::Connection& c, const record_store::TorqueTestMeasurement&) {
  return record_store::next_torque_test_local_sequence(c);
}

inline db::Result<record_store::MeasurementWrite> insert_record(db::Connection& c,
                                                                record_store::StaticTorqueMeasurement record, double,
                                                                record_store::PendingCountMemo* pending_count) {
  return record_store::insert_static_torque_record(c, std::move(record), pending_count);
}
inline db::Result<record_store::MeasurementWrite> insert_record(db::Connection& c,
                                                                record_store::DynamicTorqueMeasurement record, double,
                                                                record_store::PendingCountMemo* pending_count) {
  return record_store::insert_dynamic_torque_record(c, std::move(record), pending_count);
}
inline db::Result<record_store::MeasurementWrite> insert_record(db::Connection& c,
                                                                record_store::TorqueAngleMeasurement record,
                                                                double gear_ratio,
                                                                record_store::PendingCountMemo* pending_count) {
  return record_store::insert_torque_angle_record(c, std::move(record), gear_ratio, pending_count);
}
inline db::Result<record_store::MeasurementWrite> insert_record(db::Connection& c,
                                                                record_store::TorqueTestMeasurement record,
                                                                double gear_ratio,
                                                                record_store::PendingCountMemo* pending_count) {
  return record_store::insert_torque_test_record(c, std::move(record), gear_ratio, pending_count);
}

}  // namespace detail

// Copies the profile's members named in `keys` into the record's members of the same name and type (or the optional
// of that type): the values a record stores as its profile holds them.
template <class Profile, class NewRecord, std::size_t N>
void carry_profile_fields(const Profile& profile, NewRecord& record, const std::array<std::string_view, N>& keys) {
  const auto carry_one = [&](const auto& from) {
    bool listed = false;
    for (std::string_view key : keys) listed = listed || key == from.key;
    if (!listed) return;
    std::apply(
        [&](const auto&... to) {
          (([&] {
             using From = std::remove_cvref_t<decltype(profile.*(from.member))>;
             using To = std::remove_cvref_t<decltype(record.*(to.member))>;
             if constexpr (std::is_same_v<From, To> || std::is_same_v<std::optional<From>, To>) {
               if (to.key == from.key) record.*(to.member) = profile.*(from.member);
             }
           }()),
           ...);
        },
        record_store::detail::WriteTable<NewRecord>::table.fields);
  };
  std::apply([&](const auto&... from) { (carry_one(from), ...); }, profiles::ProfileMode<Profile>::kFields.fields);
}

// The common part after the judgement, on the caller's locked connection: draws the next local sequence, stamps
// the time (SQLite's now unless `measured_at` is given), completes the head (`sensor`, the operator, the judged
// workstation and device id) and the common fields ("Nm", the display unit, the verdict, the time), writes in one
// transaction and answers the backlog the write counted after its rows, before the commit: the outbox changes only
// on this connection, which stays held, so a second count after the commit (a scan of every waiting row) would
// only find the same number. With `pending_count` (the runtime's memo) that count is the memo's. Its failures are
// the database's.
template <class NewRecord>
db::Result<StoredCapture> store_capture(db::Connection& connection, JudgedCapture<NewRecord>& judged,
                                        const std::optional<sensors::SensorBinding>& sensor,
                                        CaptureOperator capture_operator, double gear_ratio,
                                        std::optional<std::string> measured_at = std::nullopt,
                                        record_store::PendingCountMemo* pending_count = nullptr) {
  NewRecord& record = judged.record;
  const std::string qc_status(core::qc_status_text(judged.ok ? core::QcStatus::OK : core::QcStatus::NOK));
  StoredCapture stored;
  ASSIGN_OR_RETURN(stored.local_sequence, detail::next_local_sequence(connection, record));
  if (measured_at.has_value()) {
    stored.measured_at = std::move(*measured_at);
  } else {
    ASSIGN_OR_RETURN(stored.measured_at, db::sqlite_now_utc(connection));
  }
  static_cast<record_store::MeasurementHead&>(record) =
      new_record_head(stored.local_sequence, judged.workstation, std::move(capture_operator), sensor);
  if (judged.device_id.has_value()) record.device_id = judged.device_id;
  record.torque_unit = "Nm";
  record.display_torque_unit = judged.display_unit;
  record.qc_status = qc_status;
  record.measured_at_utc = stored.measured_at;
  ASSIGN_OR_RETURN(record_store::MeasurementWrite write,
                   detail::insert_record(connection, std::move(record), gear_ratio, pending_count));
  stored.result =
      CaptureResult{std::move(write.record_id), judged.answered_torque, qc_status, write.pending_outbox_count};
  return stored;
}

// A mode's capture from its input to the answer. `Mode` gives:
//   Input, Profile, NewRecord, kWorkMode;
//   check_input(input): the checks before any lock;
//   read_profile(connection): the newest profile row;
//   resolve_scale(connection, profile): sensor, multiplier and torque factor (and the mode's early refusals);
//   judge(input, profile, scale): the JudgedCapture of the cycle.
// Every hook but the profile read fails with a CaptureCommandError; the profile read's text (SQLite's message) is
// Unavailable carrying it, and a database failure of the write stays the database's.
template <class Mode>
std::expected<CaptureResult, CaptureCommandError> run_mode_capture(WorkRuntime& runtime,
                                                                   const typename Mode::Input& input,
                                                                   const CaptureOperator& capture_operator) {
  std::string workpiece_number(core::trim_white_space(input.workpiece_number));
  RETURN_IF_ERROR(Mode::check_input(input));

  ASSIGN_OR_RETURN(auto database, lock_for_capture(runtime.database));
  db::Connection& connection = *database;
  ASSIGN_OR_RETURN(typename Mode::Profile profile, Mode::read_profile(connection));
  ASSIGN_OR_RETURN(CaptureScale scale, Mode::resolve_scale(connection, profile));
  ASSIGN_OR_RETURN(JudgedCapture<typename Mode::NewRecord> judged, Mode::judge(input, profile, scale));
  judged.record.workpiece_number = workpiece_number;
  if (!runtime.pending_count) runtime.pending_count = std::make_shared<record_store::PendingCountMemo>();
  ASSIGN_OR_RETURN(StoredCapture stored, store_capture(connection, judged, scale.sensor, capture_operator,
                                                       scale.gear_ratio, std::nullopt, runtime.pending_count.get()));

  judged.published.sequence = stored.local_sequence;
  publish_mode_capture(
      runtime, Mode::kWorkMode, std::move(judged.published),
      CapturedMeasurement{std::move(scale.sensor), std::move(judged.condition), std::move(judged.workstation),
                          capture_operator.operator_id, std::move(judged.display_unit), std::move(stored.measured_at),
                          std::move(workpiece_number), stored.result.qc_status});
  return std::move(stored.result);
}

}  // namespace kestrane::work
