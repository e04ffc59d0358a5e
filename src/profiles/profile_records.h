#pragma once

// The measurement profiles of the four work modes (static torque, dynamic torque, torque angle, torque test): one
// record each, described by one table per mode (`ProfileMode<P>`). The table lists the record's members in the
// order of both JSON forms; every member but `multiplier_override` is also a column of the mode's table, selected
// in that order, and the override is read from `local_torque_ratio` (and `local_gear_ratio`) after them.
//
// What work start and the captures may rely on when they read the newest row of a mode's table themselves:
//   - the row with the highest rowid is the profile in force; this subsystem only appends, and the seeded row is
//     present after every start;
//   - a row a save wrote (`setup_completed` 1) had, at the moment of its save: a target that is finite, above 0 and
//     within 10 % to 100 % of its sensor's capacity in N·m (no multiplier applied); a start torque finite and not
//     below 0, not ordered against the target; a target angle within 1 to 360; the condition in its canonical name
//     ("plus_minus" or "greater_than"); the tolerance by its mode's rule; `batch_count` at least 1, even with
//     batching off; override columns NULL or positive and finite; a torque test `multiplier` above 0; a torque
//     angle condition that fits its `control_mode`;
//   - its `multiplier_ratio` is the ratio in force at the save's moment: resolve the multiplier again at use;
//   - `torque_unit` is stored as received (" nm ", "N.m"): resolve it with the tolerant unit lookup, never compare
//     its bytes;
//   - none of this holds for rows no save wrote: the seeded row, rows set back to `setup_completed` 0 (a cleared
//     pairing, the start-up re-pointing of orphaned rows) and rows of older databases (tool type "Hydraulic" or
//     "Nutrunner"). The defaults of a profile not set up and the tool type rule exist only in the answers of the
//     reads below, never in the table.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/named_lock.h"
#include "base/record.h"
#include "db/connection.h"
#include "factors/multiplier.h"
#include "profiles/work_settings_error.h"

namespace kestrane::profiles {

using DatabaseLock = base::NamedLock<db::Connection>;

struct StaticTorqueProfile {
  std::string id;
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  std::string work_mode;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string sensor_id;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;  // gear ratio always 1.0
  bool setup_completed = false;
};

struct DynamicTorqueProfile {
  std::string id;
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::string detection_mode;
  std::int64_t target_work_time_ms = 0;
  bool detect_work_time = false;
  std::string time_condition;
  double time_precision_seconds = 0.0;
  std::int64_t pulse_threshold = 0;
  bool pulse_detection_enabled = false;
  bool work_time_reminder_enabled = false;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  bool setup_completed = false;
};

struct TorqueAngleProfile {
  std::string id;
  std::string name;
  std::string workstation;
  std::optional<std::string> combination_no;
  std::string workpiece_number;
  std::string work_mode;
  double start_torque = 0.0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string torque_condition;
  double torque_precision_percent = 0.0;
  double target_angle = 0.0;
  std::string angle_condition;
  double angle_precision = 0.0;
  std::string control_mode;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;
  bool setup_completed = false;
};

struct TorqueTestProfile {
  std::string id;
  std::string name;
  std::string workstation;
  std::string workpiece_number;
  double start_torque = 0.0;
  double target_torque = 0.0;
  std::string torque_unit;
  std::string sensor_id;
  std::string condition;
  double precision_percent = 0.0;
  double target_angle = 0.0;
  bool batch_enabled = false;
  std::int64_t batch_count = 0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  std::optional<factors::ProfileMultiplierOverride> multiplier_override;
  double multiplier = 1.0;
  bool setup_completed = false;
};

// Which override columns a mode's table has.
enum class OverrideColumns { None, TorqueOnly, TorqueAndGear };

// The table of one mode: its SQL table, its members in answer order (see the top of this file), its override
// columns, and what a read changes in a profile not set up beyond the target torque.
template <class Profile>
struct ProfileMode;

template <>
struct ProfileMode<StaticTorqueProfile> {
  using P = StaticTorqueProfile;
  static constexpr std::string_view kTable = "measurement_profiles";
  static constexpr OverrideColumns kOverride = OverrideColumns::TorqueOnly;
  static constexpr auto kFields = base::answer<P>(
      base::out("id", &P::id), base::out("name", &P::name), base::out("workstation", &P::workstation),
      base::out("workpiece_number", &P::workpiece_number), base::out("work_mode", &P::work_mode),
      base::out("target_torque", &P::target_torque), base::out("torque_unit", &P::torque_unit),
      base::out("condition", &P::condition), base::out("precision_percent", &P::precision_percent),
      base::out("sensor_id", &P::sensor_id), base::out("batch_enabled", &P::batch_enabled),
      base::out("batch_count", &P::batch_count), base::out("multiplier_enabled", &P::multiplier_enabled),
      base::out("multiplier_ratio", &P::multiplier_ratio), base::out("multiplier_override", &P::multiplier_override),
      base::out("setup_completed", &P::setup_completed));
  static void apply_not_set_up_defaults(P& profile) {
    profile.precision_percent = 10.0;
    profile.batch_enabled = false;
    profile.multiplier_enabled = false;
  }
};

template <>
struct ProfileMode<DynamicTorqueProfile> {
  using P = DynamicTorqueProfile;
  static constexpr std::string_view kTable = "dynamic_torque_profiles";
  static constexpr OverrideColumns kOverride = OverrideColumns::None;
  static constexpr auto kFields = base::answer<P>(
      base::out("id", &P::id), base::out("name", &P::name), base::out("workstation", &P::workstation),
      base::out("workpiece_number", &P::workpiece_number), base::out("target_torque", &P::target_torque),
      base::out("torque_unit", &P::torque_unit), base::out("sensor_id", &P::sensor_id),
      base::out("condition", &P::condition), base::out("precision_percent", &P::precision_percent),
      base::out("tool_type", &P::tool_type), base::out("detection_mode", &P::detection_mode),
      base::out("target_work_time_ms", &P::target_work_time_ms), base::out("detect_work_time", &P::detect_work_time),
      base::out("time_condition", &P::time_condition), base::out("time_precision_seconds", &P::time_precision_seconds),
      base::out("pulse_threshold", &P::pulse_threshold),
      base::out("pulse_detection_enabled", &P::pulse_detection_enabled),
      base::out("work_time_reminder_enabled", &P::work_time_reminder_enabled),
      base::out("batch_enabled", &P::batch_enabled), base::out("batch_count", &P::batch_count),
      base::out("multiplier_enabled", &P::multiplier_enabled), base::out("multiplier_ratio", &P::multiplier_ratio),
      base::out("setup_completed", &P::setup_completed));
  static void apply_not_set_up_defaults(P& profile) {
    profile.precision_percent = 10.0;
    profile.detect_work_time = false;
    profile.time_condition = "Off";
    profile.pulse_detection_enabled = false;
    profile.work_time_reminder_enabled = false;
    profile.batch_enabled = false;
    profile.multiplier_enabled = false;
  }
};

template <>
struct ProfileMode<TorqueAngleProfile> {
  using P = TorqueAngleProfile;
  static constexpr std::string_view kTable = "torque_angle_profiles";
  static constexpr OverrideColumns kOverride = OverrideColumns::TorqueAndGear;
  static constexpr double kStartTorqueShare = 0.1;  // of the capacity, in a profile not set up
  static constexpr auto kFields = base::answer<P>(
      base::out("id", &P::id), base::out("name", &P::name), base::out("workstation", &P::workstation),
      base::out("combination_no", &P::combination_no), base::out("workpiece_number", &P::workpiece_number),
      base::out("work_mode", &P::work_mode), base::out("start_torque", &P::start_torque),
      base::out("target_torque", &P::target_torque), base::out("torque_unit", &P::torque_unit),
      base::out("sensor_id", &P::sensor_id), base::out("torque_condition", &P::torque_condition),
      base::out("torque_precision_percent", &P::torque_precision_percent), base::out("target_angle", &P::target_angle),
      base::out("angle_condition", &P::angle_condition), base::out("angle_precision", &P::angle_precision),
      base::out("control_mode", &P::control_mode), base::out("batch_enabled", &P::batch_enabled),
      base::out("batch_count", &P::batch_count), base::out("multiplier_enabled", &P::multiplier_enabled),
      base::out("multiplier_ratio", &P::multiplier_ratio), base::out("multiplier_override", &P::multiplier_override),
      base::out("setup_completed", &P::setup_completed));
  static void apply_not_set_up_defaults(P& profile) {
    profile.torque_precision_percent = 10.0;
    profile.target_angle = 1.0;
    profile.angle_precision = 10.0;
    profile.batch_enabled = false;
    profile.multiplier_enabled = false;
  }
};

template <>
struct ProfileMode<TorqueTestProfile> {
  using P = TorqueTestProfile;
  static constexpr std::string_view kTable = "torque_test_profiles";
  static constexpr OverrideColumns kOverride = OverrideColumns::TorqueAndGear;
  static constexpr double kStartTorqueShare = 0.2;  // of the capacity, in a profile not set up
  static constexpr auto kFields = base::answer<P>(
      base::out("id", &P::id), base::out("name", &P::name), base::out("workstation", &P::workstation),
      base::out("workpiece_number", &P::workpiece_number), base::out("start_torque", &P::start_torque),
      base::out("target_torque", &P::target_torque), base::out("torque_unit", &P::torque_unit),
      base::out("sensor_id", &P::sensor_id), base::out("condition", &P::condition),
      base::out("precision_percent", &P::precision_percent), base::out("target_angle", &P::target_angle),
      base::out("batch_enabled", &P::batch_enabled), base::out("batch_count", &P::batch_count),
      base::out("multiplier_enabled", &P::multiplier_enabled), base::out("multiplier_ratio", &P::multiplier_ratio),
      base::out("multiplier_override", &P::multiplier_override), base::out("multiplier", &P::multiplier),
      base::out("setup_completed", &P::setup_completed));
  static void apply_not_set_up_defaults(P& profile) {
    profile.precision_percent = 10.0;
    profile.target_angle = 1.0;
    profile.batch_enabled = false;
    profile.multiplier_enabled = false;
  }
};

// Calls `fn(key, member pointer)` for every member of a mode that is a column of its table, in answer order: all
// but `multiplier_override`, which has columns of its own.
template <class Profile, class Fn>
void for_each_column(Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using Member = std::remove_cvref_t<decltype(std::declval<const Profile&>().*(f.member))>;
           if constexpr (!std::is_same_v<Member, std::optional<factors::ProfileMultiplierOverride>>) {
             fn(f.key, f.member);
           }
         }()),
         ...);
      },
      ProfileMode<Profile>::kFields.fields);
}

// The profile in force of each mode: the newest row (highest rowid) with, for a row not set up, its mode's
// defaults and the target torque at 10 % of its sensor's capacity in the profile's unit (torque angle: the start
// torque too; torque test: the start torque at 20 %), left as stored when the sensor is missing, its capacity is
// not finite and above 0 or the unit is unknown; then `multiplier_ratio` replaced by the torque ratio resolved now
// (the dynamic profile: the global multiplier's; the others: their override's, else the global one's). The
// dynamic profile also answers pulse threshold 0 and pulse detection off, tool type "Hydraulic" and "Nutrunner"
// as "Pulse", and a set-up "Nutrunner" row with the multiplier on.
//
// Each read takes and releases "SQLite connection" itself, holding it for the row, the capacity and the
// multiplier: never call one while holding it. A table without rows, a column of another storage class or a failed
// statement fails with its database error ("Query returned no rows" for no row); an override's refusal with its
// kind; a poisoned lock or the global multiplier's refusal as Unavailable carrying its text.
std::expected<StaticTorqueProfile, WorkSettingsError> read_latest_static_torque_profile(DatabaseLock& database);
std::expected<DynamicTorqueProfile, WorkSettingsError> read_latest_dynamic_torque_profile(DatabaseLock& database);
std::expected<TorqueAngleProfile, WorkSettingsError> read_latest_torque_angle_profile(DatabaseLock& database);
std::expected<TorqueTestProfile, WorkSettingsError> read_latest_torque_test_profile(DatabaseLock& database);

// The newest row of a mode's table as stored (no defaults, no resolved multiplier), read on the caller's
// connection: the caller holds "SQLite connection". Only the columns its capture or cycle snapshot takes are read,
// in the order listed; the other members keep their defaults. The first column that its member refuses decides
// the error (its position in that list names it); a table without rows fails with the database's no-row failure
// (SQLITE_DONE, "Query returned no rows"). Every failure is a db::Error, left to the family that reads the row.
//   static:       workpiece_number, target_torque, torque_unit, condition, precision_percent, work_mode,
//                 multiplier_enabled, local_torque_ratio (the override, gear ratio 1.0), sensor_id, workstation
//   dynamic:      target_torque, torque_unit, condition, precision_percent, workstation, tool_type, detection_mode,
//                 target_work_time_ms, detect_work_time, time_condition, time_precision_seconds, pulse_threshold,
//                 pulse_detection_enabled, work_time_reminder_enabled, batch_enabled, batch_count,
//                 multiplier_enabled, multiplier_ratio, sensor_id
//   torque angle: target_torque, torque_unit, torque_condition, torque_precision_percent, target_angle,
//                 angle_condition, angle_precision, control_mode, work_mode, start_torque, multiplier_enabled,
//                 local_torque_ratio, sensor_id, combination_no, workstation, local_gear_ratio (read last, and only
//                 when the torque ratio is not NULL)
//   torque test:  target_torque, torque_unit, condition, precision_percent, target_angle, start_torque,
//                 multiplier_enabled, local_torque_ratio, batch_count, workstation, sensor_id, local_gear_ratio
//                 (read right after the torque ratio, and only when it is not NULL)
db::Result<StaticTorqueProfile> read_latest_static_torque_profile_row(db::Connection& connection);
db::Result<DynamicTorqueProfile> read_latest_dynamic_torque_profile_row(db::Connection& connection);
db::Result<TorqueAngleProfile> read_latest_torque_angle_profile_row(db::Connection& connection);
db::Result<TorqueTestProfile> read_latest_torque_test_profile_row(db::Connection& connection);

// The command result form: members in the record's order, `multiplier_override` left out when absent, a float
// that is not finite written as null.
base::Json profile_result_json(const StaticTorqueProfile& profile);
base::Json profile_result_json(const DynamicTorqueProfile& profile);
base::Json profile_result_json(const TorqueAngleProfile& profile);
base::Json profile_result_json(const TorqueTestProfile& profile);

// The value form the work-runtime read embeds: the result form's members and values, keys in ascending byte order.
nlohmann::json profile_value_json(const StaticTorqueProfile& profile);
nlohmann::json profile_value_json(const DynamicTorqueProfile& profile);
nlohmann::json profile_value_json(const TorqueAngleProfile& profile);
nlohmann::json profile_value_json(const TorqueTestProfile& profile);

}  // namespace kestrane::profiles
