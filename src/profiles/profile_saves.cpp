/*
 * Appends one new row to a mode's profile table for each save that passes its checks. Each public
 * save hands its own copy of the input to the mode's check, which returns either a cleaned record
 * or the first refusal, without touching the database. The shared append step then gives the
 * record an id, takes the database lock, resolves the multiplier, tests the target against the
 * sensor and inserts the row. The INSERT text and its bindings walk the same field table, so both
 * must skip the same members in the same order.
 */
#include "profiles/profile_saves.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/tolerance_judgement.h"
#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"

namespace kestrane::profiles {

namespace {

using OverrideMember = std::optional<factors::ProfileMultiplierOverride>;

using enum WorkSettingsErrorKind;

// Compares byte for byte, with no trimming or case folding: "Peak" and " peak" do not match
// "peak".
bool one_of(std::string_view text, std::initializer_list<std::string_view> accepted) {
  for (std::string_view candidate : accepted) {
    if (text == candidate) return true;
  }
  return false;
}

// Text of white space alone becomes empty, and no check below refuses an empty name, workstation
// or workpiece number.
std::string trimmed(std::string_view text) {
  return std::string(core::trim_white_space(text));
}

// The canonical name of a torque condition, which must be plus_minus or greater_than.
std::expected<std::string, WorkSettingsError> torque_condition(std::string_view text) {
  // A condition that is recognised but is neither of these two is refused just like unknown text.
  // Callers store the returned name, not the text they received.
  const std::optional<std::string_view> name = core::condition_name(text);
  if (!name || (*name != "plus_minus" && *name != "greater_than")) {
    return std::unexpected(TorqueCondition);
  }
  return std::string(*name);
}

// The refusal carries the unit exactly as received. Nothing is normalised here, so an accepted
// unit reaches the row with its original spelling.
std::expected<void, WorkSettingsError> supported_unit(const std::string& unit) {
  if (!core::is_supported_torque_unit(unit)) return std::unexpected(WorkSettingsError(TorqueUnitUnsupported, unit));
  return {};
}

std::expected<void, WorkSettingsError> target_angle(double angle) {
  if (!is_target_angle(angle)) return std::unexpected(TargetAngle);
  return {};
}

// The finite test is needed for infinity, which would pass the comparison alone; NaN fails either
// way.
bool finite_at_least_zero(double value) {
  return std::isfinite(value) && value >= 0.0;
}
// Differs from the check above only at zero, which is refused here.
bool finite_above_zero(double value) {
  return std::isfinite(value) && value > 0.0;
}

// The INSERT of a mode: its member columns but `setup_completed`, its override columns, then the creation time
// and `setup_completed` 1 as literals.
template <class Profile>
std::string insert_sql() {
  using Mode = ProfileMode<Profile>;
  // For the static mode this yields 14 member columns as ?1 to ?14 and `local_torque_ratio` as
  // ?15; the torque angle mode has 20 members, then its two ratios as ?21 and ?22.
  std::string columns;
  std::string values;
  int parameter = 0;
  // Adds a column and its numbered placeholder together, so the two lists stay the same length.
  // The names come from the compile-time field tables and the literals below; input values enter
  // only through bound parameters.
  auto add = [&](std::string_view column) {
    columns += columns.empty() ? "" : ", ";
    columns += column;
    values += values.empty() ? "?" : ", ?";
    values += std::to_string(++parameter);
  };
  for_each_column<Profile>([&](std::string_view key, auto) {
    if (key != "setup_completed") add(key);
  });
  if constexpr (Mode::kOverride != OverrideColumns::None) add("local_torque_ratio");
  if constexpr (Mode::kOverride == OverrideColumns::TorqueAndGear) add("local_gear_ratio");
  // SQLite supplies the creation time itself, in UTC with fractions of a second. It takes no
  // parameter and is not part of the record handed back to the caller.
  return "INSERT INTO " + std::string(Mode::kTable) + " (" + columns + ", created_at_utc, setup_completed) VALUES (" +
         values + ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 1)";
}

// The overload is picked by the member's type. A member of a type without an exact match, such as
// a plain int, would be ambiguous between the numeric overloads and fail to compile, so a new kind
// of column needs its own overload here.
db::Result<void> bind_member(db::Statement& statement, int index, const std::string& value) {
  return statement.bind(index, value);
}
db::Result<void> bind_member(db::Statement& statement, int index, const std::optional<std::string>& value) {
  return statement.bind(index, value);
}
db::Result<void> bind_member(db::Statement& statement, int index, double value) {
  return statement.bind(index, value);
}
db::Result<void> bind_member(db::Statement& statement, int index, std::int64_t value) {
  return statement.bind(index, value);
}
// Flags are stored as the integers 1 and 0.
db::Result<void> bind_member(db::Statement& statement, int index, bool value) {
  return statement.bind(index, std::int64_t{value ? 1 : 0});
}

template <class Profile>
db::Result<void> insert_profile(db::Connection& connection, const Profile& profile) {
  using Mode = ProfileMode<Profile>;
  // Built once for each record type, on the first insert of that mode, then reused as the text
  // given to the statement cache.
  static const std::string kInsert = insert_sql<Profile>();
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kInsert));
  // SQLite numbers parameters from 1, hence the increment before each use.
  int index = 0;
  db::Result<void> bound;
  // `setup_completed` is skipped without advancing the index, just as `insert_sql` gives it no
  // placeholder; skipping it in only one of the two places would shift the later values into wrong
  // columns. After a failed bind the remaining ones are passed over, so the first error is the one
  // returned.
  for_each_column<Profile>([&](std::string_view key, auto member) {
    if (bound && key != "setup_completed") bound = bind_member(statement, ++index, profile.*member);
  });
  if constexpr (Mode::kOverride != OverrideColumns::None) {
    // Both ratios come from one optional, so the two columns are either both filled or both NULL.
    // Their order must match the two `add` calls at the end of `insert_sql`.
    const OverrideMember& ratios = profile.multiplier_override;
    if (bound) bound = statement.bind(++index, ratios ? std::optional(ratios->torque_ratio) : std::nullopt);
    if constexpr (Mode::kOverride == OverrideColumns::TorqueAndGear) {
      if (bound) bound = statement.bind(++index, ratios ? std::optional(ratios->gear_ratio) : std::nullopt);
    }
  }
  // The statement must not run half bound, since SQLite treats a parameter that was never bound as
  // NULL.
  if (!bound) return bound;
  return statement.run();
}

// The part every save shares once its input has passed its checks: the new id, then under the lock the multiplier
// in force (the dynamic profile: the global one; the others: their override, else the global one), the target
// against the sensor's capacity, and the insert.
template <class Profile>
std::expected<Profile, WorkSettingsError> append_profile(DatabaseLock& database, Profile profile) {
  // Done before locking, so a failure to make an id costs no wait for the database.
  ASSIGN_OR_RETURN(profile.id, core::new_uuid_v4());
  // The guard lives until the function returns, so no other holder of this lock can change the
  // multiplier or the sensor between the checks and the insert.
  ASSIGN_OR_RETURN(auto guard, database.lock());
  db::Connection& connection = *guard;
  if constexpr (ProfileMode<Profile>::kOverride == OverrideColumns::None) {
    // Resolved whether or not `multiplier_enabled` is set, so a refusal here stops a save even
    // with the multiplier off.
    ASSIGN_OR_RETURN(const auto global, factors::resolve_global_multiplier(connection), multiplier_refused);
    profile.multiplier_ratio = global.total_torque_ratio;
  } else {
    // The mode checks copy the override without looking at its ratios; a bad one is refused by
    // this call. Only the resolved torque ratio goes into `multiplier_ratio`.
    ASSIGN_OR_RETURN(const auto ratios, profile_multiplier_in_force(connection, profile.multiplier_override));
    profile.multiplier_ratio = ratios.torque_ratio;
  }
  // The target is passed as entered, in the profile's own unit, without the multiplier just
  // resolved. This comes before the insert, so a refusal leaves no row behind.
  RETURN_IF_ERROR(sensors::check_target_torque_for_sensor(connection, profile.sensor_id, profile.target_torque,
                                                          profile.torque_unit),
                  sensor_target_refused);
  RETURN_IF_ERROR(insert_profile(connection, profile));
  // The INSERT wrote this flag as a literal; setting it here makes the returned record agree with
  // the row.
  profile.setup_completed = true;
  return profile;
}

// ---- The checks of each mode, in its order ------------------------------------------------------------------

std::expected<StaticTorqueProfile, WorkSettingsError> checked_static(StaticTorqueProfileInput& in) {
  // The order of the checks decides which refusal is reported: a bad work mode together with a
  // batch count of 0 answers WorkMode.
  if (!one_of(in.work_mode, {"peak", "follow"})) return std::unexpected(WorkMode);
  ASSIGN_OR_RETURN(auto condition, torque_condition(in.condition));
  const double percent = in.precision_percent;
  // Written as a negated whole so that NaN, which fails each comparison, is refused. 1 and 30
  // pass; 10.5 fails because its truncated value is 10, and infinity fails the upper bound.
  if (!(percent == std::trunc(percent) && percent >= 1.0 && percent <= 30.0)) {
    return std::unexpected(WholePercent);
  }
  RETURN_IF_ERROR(supported_unit(in.torque_unit));
  if (in.batch_count <= 0) return std::unexpected(BatchCount);
  StaticTorqueProfile out;
  out.name = trimmed(in.name);
  out.workstation = trimmed(in.workstation);
  out.workpiece_number = trimmed(in.workpiece_number);
  out.work_mode = std::move(in.work_mode);
  out.target_torque = in.target_torque;  // checked against the sensor's range only
  out.torque_unit = std::move(in.torque_unit);
  out.condition = std::move(condition);
  out.precision_percent = percent;
  out.sensor_id = std::move(in.sensor_id);
  out.batch_enabled = in.batch_enabled;
  out.batch_count = in.batch_count;
  out.multiplier_enabled = in.multiplier_enabled;
  // The static mode has no gear ratio: only the torque ratio is used and stored.
  if (in.multiplier_override)
    out.multiplier_override = factors::ProfileMultiplierOverride{in.multiplier_override->torque_ratio, 1.0};
  return out;
}

// Strings are moved out of the input only after the last check, so a refusal leaves it intact.
// `multiplier_ratio` keeps its 1.0 until `append_profile` fills it in.
std::expected<DynamicTorqueProfile, WorkSettingsError> checked_dynamic(DynamicTorqueProfileInput& in) {
  if (!finite_above_zero(in.target_torque)) return std::unexpected(TargetTorque);
  RETURN_IF_ERROR(supported_unit(in.torque_unit));
  ASSIGN_OR_RETURN(auto condition, torque_condition(in.condition));
  // There is no upper limit: 0 and 250 both pass.
  if (!finite_at_least_zero(in.precision_percent)) return std::unexpected(NonNegativePercent);
  // "Hydraulic" and "Nutrunner", which older rows may hold, are not accepted in a new save.
  if (!one_of(in.tool_type, {"Pulse", "Impact", "Clutch"})) return std::unexpected(DynamicToolType);
  if (!one_of(in.detection_mode, {"max", "realtime"})) return std::unexpected(DetectionMode);
  // Checked even when `detect_work_time` is off; 0 is accepted.
  if (in.target_work_time_ms < 0) return std::unexpected(TargetWorkTime);
  if (!one_of(in.time_condition, {"Off", "LessThan", "GreaterThan"})) {
    return std::unexpected(TimeCondition);
  }
  if (!finite_at_least_zero(in.time_precision_seconds)) return std::unexpected(Seconds);
  if (in.batch_count < 1) return std::unexpected(BatchJobCount);
  DynamicTorqueProfile out;
  out.name = trimmed(in.name);
  out.workstation = trimmed(in.workstation);
  out.workpiece_number = std::move(in.workpiece_number);  // kept as received
  out.target_torque = in.target_torque;
  out.torque_unit = std::move(in.torque_unit);
  out.sensor_id = std::move(in.sensor_id);
  out.condition = std::move(condition);
  out.precision_percent = in.precision_percent;
  out.tool_type = std::move(in.tool_type);
  out.detection_mode = std::move(in.detection_mode);
  out.target_work_time_ms = in.target_work_time_ms;
  out.detect_work_time = in.detect_work_time;
  out.time_condition = std::move(in.time_condition);
  out.time_precision_seconds = in.time_precision_seconds;
  out.pulse_threshold = 0;  // pulse detection is not kept
  out.pulse_detection_enabled = false;
  out.work_time_reminder_enabled = in.work_time_reminder_enabled;
  out.batch_enabled = in.batch_enabled;
  out.batch_count = in.batch_count;
  out.multiplier_enabled = in.multiplier_enabled;
  return out;
}

std::expected<TorqueAngleProfile, WorkSettingsError> checked_angle(TorqueAngleProfileInput& in) {
  std::optional<std::string> combination_no;
  // Blank text counts as no combination number and is not an error: " A7 " is stored as "A7",
  // while "   " leaves the member absent.
  if (in.combination_no) {
    std::string text = trimmed(*in.combination_no);
    if (!text.empty()) combination_no = std::move(text);
  }
  if (!one_of(in.work_mode, {"peak", "follow"})) return std::unexpected(WorkMode);
  // The start torque is not compared with the target, so a start of 50 with a target of 20 passes
  // these checks.
  if (!finite_at_least_zero(in.start_torque)) return std::unexpected(StartTorque);
  if (!finite_above_zero(in.target_torque)) return std::unexpected(TargetTorque);
  RETURN_IF_ERROR(supported_unit(in.torque_unit));
  ASSIGN_OR_RETURN(auto condition, torque_condition(in.torque_condition));
  if (!finite_at_least_zero(in.torque_precision_percent)) return std::unexpected(TorqueTolerance);
  RETURN_IF_ERROR(target_angle(in.target_angle));
  // Symbols and words are both accepted and stored as received, unlike the torque condition, which
  // is replaced by its canonical name.
  if (!one_of(in.angle_condition, {"+", "<", ">", "+ -", "less_than", "plus_minus", "greater_than"})) {
    return std::unexpected(AngleConditionUnsupported);
  }
  if (!one_of(in.control_mode, {"Angle", "Torque"})) return std::unexpected(ControlMode);
  // In "Angle" mode the precision is not tested here; it only takes part in the judgement that
  // follows.
  if (in.control_mode == "Torque" && !finite_at_least_zero(in.angle_precision)) {
    return std::unexpected(AngleRange);
  }
  // The pair must describe a judgement: the target judged against itself must not be unsupported.
  if (!core::judge_torque_angle(in.target_angle, in.angle_precision, in.control_mode, in.angle_condition,
                                in.target_angle)) {
    return std::unexpected(AngleCompatibility);
  }
  if (in.batch_count < 1) return std::unexpected(BatchCount);
  TorqueAngleProfile out;
  out.name = trimmed(in.name);
  out.workstation = trimmed(in.workstation);
  out.combination_no = std::move(combination_no);
  out.workpiece_number = trimmed(in.workpiece_number);
  out.work_mode = std::move(in.work_mode);
  out.start_torque = in.start_torque;
  out.target_torque = in.target_torque;
  out.torque_unit = std::move(in.torque_unit);
  out.sensor_id = std::move(in.sensor_id);
  out.torque_condition = std::move(condition);
  out.torque_precision_percent = in.torque_precision_percent;
  out.target_angle = in.target_angle;
  out.angle_condition = std::move(in.angle_condition);
  out.angle_precision = in.angle_precision;
  out.control_mode = std::move(in.control_mode);
  out.batch_enabled = in.batch_enabled;
  out.batch_count = in.batch_count;
  out.multiplier_enabled = in.multiplier_enabled;
  // Both ratios are kept as given, where the static mode forces the gear ratio to 1.0.
  out.multiplier_override = in.multiplier_override;
  return out;
}

std::expected<TorqueTestProfile, WorkSettingsError> checked_test(TorqueTestProfileInput& in) {
  if (!finite_at_least_zero(in.start_torque)) return std::unexpected(StartTorque);
  if (!finite_above_zero(in.target_torque)) return std::unexpected(TargetTorque);
  RETURN_IF_ERROR(supported_unit(in.torque_unit));
  ASSIGN_OR_RETURN(auto condition, torque_condition(in.condition));
  if (!finite_at_least_zero(in.precision_percent)) return std::unexpected(TorqueTolerance);
  RETURN_IF_ERROR(target_angle(in.target_angle));
  if (in.batch_count < 1) return std::unexpected(BatchCount);
  // This factor comes straight from the input and has its own column; it is separate from
  // `multiplier_ratio`, which `append_profile` resolves.
  if (!finite_above_zero(in.multiplier)) return std::unexpected(Multiplier);
  TorqueTestProfile out;
  out.name = trimmed(in.name);
  out.workstation = trimmed(in.workstation);
  out.workpiece_number = trimmed(in.workpiece_number);
  out.start_torque = in.start_torque;
  out.target_torque = in.target_torque;
  out.torque_unit = std::move(in.torque_unit);
  out.sensor_id = std::move(in.sensor_id);
  out.condition = std::move(condition);
  out.precision_percent = in.precision_percent;
  out.target_angle = in.target_angle;
  out.batch_enabled = in.batch_enabled;
  out.batch_count = in.batch_count;
  out.multiplier_enabled = in.multiplier_enabled;
  out.multiplier_override = in.multiplier_override;
  out.multiplier = in.multiplier;
  return out;
}

// Ties a mode's check to the shared append; the record type is deduced from the check's signature.
// A refused input returns before an id is made or the lock is taken.
template <class Profile, class Input>
std::expected<Profile, WorkSettingsError> save(DatabaseLock& database, Input& input,
                                               std::expected<Profile, WorkSettingsError> (*check)(Input&)) {
  ASSIGN_OR_RETURN(auto checked, check(input));
  return append_profile(database, std::move(checked));
}

}  // namespace

// The input is taken by value because the check moves its strings into the record.
std::expected<StaticTorqueProfile, WorkSettingsError> save_static_torque_profile(DatabaseLock& database,
                                                                                 StaticTorqueProfileInput input) {
  return save(database, input, &checked_static);
}
std::expected<DynamicTorqueProfile, WorkSettingsError> save_dynamic_torque_profile(DatabaseLock& database,
                                                                                   DynamicTorqueProfileInput input) {
  return save(database, input, &checked_dynamic);
}
std::expected<TorqueAngleProfile, WorkSettingsError> save_torque_angle_profile(DatabaseLock& database,
                                                                               TorqueAngleProfileInput input) {
  return save(database, input, &checked_angle);
}
std::expected<TorqueTestProfile, WorkSettingsError> save_torque_test_profile(DatabaseLock& database,
                                                                             TorqueTestProfileInput input) {
  return save(database, input, &checked_test);
}

}  // namespace kestrane::profiles
