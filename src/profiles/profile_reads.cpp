/*
 * Reads the newest stored profile of a work mode from SQLite as a typed struct, and turns such a
 * struct into JSON. There are two ways to read. `read_latest` takes the database lock, maps the
 * whole row and then adjusts it: defaults for a row not set up yet, and the multiplier ratio now
 * in force. `read_stored_row` uses a connection the caller already has, reads a fixed column list
 * and leaves the values as stored. On both ways columns are mapped by position, so the SELECT and
 * its mapper must walk the same list in the same order. The JSON functions work on a profile in
 * memory and do not touch the database.
 */
#include <array>
#include <cmath>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/expected_macros.h"
#include "core/torque_unit.h"
#include "profiles/profile_records.h"
#include "profiles/work_settings.h"
#include "sensors/sensor_registry.h"

namespace kestrane::profiles {

namespace {

using OverrideMember = std::optional<factors::ProfileMultiplierOverride>;

// The SELECT of a mode: its member columns in answer order, then its override columns.
template <class Profile>
std::string select_sql() {
  using Mode = ProfileMode<Profile>;
  std::string sql = "SELECT ";
  for_each_column<Profile>([&](std::string_view key, auto) {
    // "SELECT " is 7 characters long, so a longer text means a column has been written and a comma
    // is due. The override columns below start with a comma of their own and so rely on at least
    // one member column before them.
    if (sql.size() > 7) sql += ", ";
    sql += key;
  });
  if constexpr (Mode::kOverride != OverrideColumns::None) sql += ", local_torque_ratio";
  // The gear ratio must directly follow the torque ratio, because `map_profile_row` looks for it
  // one position further on.
  if constexpr (Mode::kOverride == OverrideColumns::TorqueAndGear) sql += ", local_gear_ratio";
  sql += " FROM ";
  sql += Mode::kTable;
  sql += " ORDER BY rowid DESC LIMIT 1";
  return sql;
}

// The `read_column` overloads are picked by the member's type. `out` is a non-const reference, so
// no conversion can take place: a member of another type, such as a plain `int`, fails to compile
// instead of being narrowed.
db::Result<void> read_column(const db::Statement& row, int column, std::string& out) {
  ASSIGN_OR_RETURN(out, row.column_text(column));
  return {};
}
db::Result<void> read_column(const db::Statement& row, int column, std::optional<std::string>& out) {
  ASSIGN_OR_RETURN(out, row.column_optional_text(column));
  return {};
}
db::Result<void> read_column(const db::Statement& row, int column, double& out) {
  ASSIGN_OR_RETURN(out, row.column_double(column));
  return {};
}
db::Result<void> read_column(const db::Statement& row, int column, std::int64_t& out) {
  // An INTEGER column only: column_int64 refuses every other storage class.
  ASSIGN_OR_RETURN(out, row.column_int64(column));
  return {};
}
// Goes through the same strict integer read as the overload above; 0 is false and any other
// integer is true.
db::Result<void> read_column(const db::Statement& row, int column, bool& out) {
  ASSIGN_OR_RETURN(const std::int64_t value, row.column_int64(column));
  out = value != 0;
  return {};
}

// Maps the row of `select_sql` by position.
template <class Profile>
db::Result<Profile> map_profile_row(const db::Statement& row) {
  using Mode = ProfileMode<Profile>;
  Profile profile;
  int column = 0;
  db::Result<void> result;
  for_each_column<Profile>([&](std::string_view, auto member) {
    // The walk over the members cannot be left early, so after a failure the remaining ones are
    // skipped. This keeps the first error and stops `column` from moving on.
    if (result) result = read_column(row, column++, profile.*member);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (Mode::kOverride != OverrideColumns::None) {
    const bool with_gear = Mode::kOverride == OverrideColumns::TorqueAndGear;
    // `column` now stands just past the member columns. With 12 of them at 0 to 11, the torque
    // ratio is at 12 and the gear ratio at 13; when the mode has no gear column, `with_gear` is
    // false and 13 does not exist in the row.
    ASSIGN_OR_RETURN(profile.multiplier_override, read_multiplier_override_columns(row, column, with_gear, column + 1));
  }
  return profile;
}

// The database layer's failure for a read that found no row.
db::Error no_rows_error() {
  // Both ways of reading return this for an empty table, so a caller gets an error and not a
  // profile of initial values.
  return db::Error{101 /* SQLITE_DONE */, "Query returned no rows"};
}

// The newest row of the mode's table, mapped.
template <class Profile>
db::Result<Profile> query_newest(db::Connection& connection, const std::string& select) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(select));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(no_rows_error());
  return map_profile_row<Profile>(statement);
}

// The dynamic profile's answers that no row need hold: no pulse counting, the old hydraulic and nutrunner tool
// types shown as pulse tools, and a set-up nutrunner row's multiplier switched on.
void apply_dynamic_answer_rules(DynamicTorqueProfile& profile) {
  profile.pulse_threshold = 0;
  profile.pulse_detection_enabled = false;
  // Taken before `tool_type` is rewritten; afterwards the test for "Nutrunner" could no longer
  // succeed. A set-up "Nutrunner" row with the multiplier off is answered as "Pulse" with it on,
  // while a "Hydraulic" row becomes "Pulse" and keeps its multiplier switch.
  const bool nutrunner = profile.tool_type == "Nutrunner";
  if (nutrunner || profile.tool_type == "Hydraulic") profile.tool_type = "Pulse";
  if (nutrunner && profile.setup_completed) profile.multiplier_enabled = true;
}

// Adjusts only the copy it returns; the corrected values are not written back to the row.
template <class Profile>
std::expected<Profile, WorkSettingsError> read_latest(DatabaseLock& database) {
  using Mode = ProfileMode<Profile>;
  static const std::string kSelect = select_sql<Profile>();
  // The guard lives until the function returns, so the profile, the sensor's capacity and the
  // multiplier are read under one lock. `connection` must not outlive it.
  ASSIGN_OR_RETURN(auto guard, database.lock());
  db::Connection& connection = *guard;

  ASSIGN_OR_RETURN(Profile profile, query_newest<Profile>(connection, kSelect));

  if (!profile.setup_completed) {
    // Comes first so that the capacity lookup and the unit below use the sensor and unit the
    // defaults leave, and so that the computed torques replace the default ones.
    Mode::apply_not_set_up_defaults(profile);
    ASSIGN_OR_RETURN(const std::optional<double> rated, sensors::read_sensor_capacity(connection, profile.sensor_id));
    const std::optional<double> factor = core::is_supported_torque_unit(profile.torque_unit);
    // Without a usable capacity or a known unit the torques stay as the defaults left them, which
    // is not an error. A failing capacity read does end the call.
    if (rated.has_value() && std::isfinite(*rated) && *rated > 0.0 && factor.has_value()) {
      // A tenth of the capacity, converted to the profile's unit by dividing by its factor: a
      // capacity of 200 gives 20 with a factor of 1 and 40 with a factor of 0.5.
      profile.target_torque = (*rated * 0.1) / *factor;
      // Decided at compile time: a mode that declares no such share has its start torque, if any,
      // left alone.
      if constexpr (requires { Mode::kStartTorqueShare; }) {
        profile.start_torque = (*rated * Mode::kStartTorqueShare) / *factor;
      }
    }
  }

  if constexpr (Mode::kOverride == OverrideColumns::None) {
    // Runs after the defaults, so a tool type or pulse setting that came from them is put through
    // the same rules.
    apply_dynamic_answer_rules(profile);
    ASSIGN_OR_RETURN(const auto global, factors::resolve_global_multiplier(connection), multiplier_refused);
    profile.multiplier_ratio = global.total_torque_ratio;
  } else {
    // Whatever `multiplier_ratio` the row gave is replaced, here by the ratio found from the
    // profile's own override and above by the global total.
    ASSIGN_OR_RETURN(const auto ratios, profile_multiplier_in_force(connection, profile.multiplier_override));
    profile.multiplier_ratio = ratios.torque_ratio;
  }
  return profile;
}

// A member's JSON value: a float that is not finite as null, an absent text as null.
template <class JsonT, class T>
JsonT member_json(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    // JSON has no notation for NaN or infinity. Both arms are spelled as `JsonT` so that the
    // conditional has one type.
    return std::isfinite(value) ? JsonT(value) : JsonT(nullptr);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return value ? JsonT(*value) : JsonT(nullptr);
  } else {
    return JsonT(value);
  }
}

// These two overloads let `profile_json` pick the writer by its JSON type. They must be declared
// before that template, because argument-dependent lookup does not search this namespace.
void add_override(base::Json& object, const factors::ProfileMultiplierOverride& ratios) {
  factors::write_multiplier_override_field(object, ratios);
}
void add_override(nlohmann::json& object, const factors::ProfileMultiplierOverride& ratios) {
  factors::multiplier_override_to_value(object, ratios);
}

// Both forms from the one table: an ordered object writes the members in the table's order, the value form's map
// sorts them.
template <class JsonT, class Profile>
JsonT profile_json(const Profile& profile) {
  JsonT object = JsonT::object();
  std::apply(
      [&](const auto&... f) {
        (([&] {
           const auto& member = profile.*(f.member);
           if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, OverrideMember>) {
             // An absent override leaves no key in the object at all, unlike an absent optional
             // text, which is written as null. The comma fold around this runs the fields strictly
             // from left to right.
             if (member) add_override(object, *member);
           } else {
             object[std::string(f.key)] = member_json<JsonT>(member);
           }
         }()),
         ...);
      },
      ProfileMode<Profile>::kFields.fields);
  return object;
}

// Where a row's gear ratio is read: none (a torque ratio alone, gear 1.0), right after the torque ratio, or at its
// own place in the column list; in both last cases only when the torque ratio is not NULL.
enum class GearRead { None, WithTorque, InPlace };

// Reads the member named `key` from column `position`.
template <class Profile>
db::Result<void> read_member(const db::Statement& row, int position, std::string_view key, Profile& profile) {
  db::Result<void> result;
  for_each_column<Profile>([&](std::string_view name, auto member) {
    // A key that matches no member reads nothing and still counts as success, so each name in a
    // column list has to be a member column or one of the two ratio columns handled by the caller.
    if (name == key) result = read_column(row, position, profile.*member);
  });
  return result;
}

// Maps a row whose columns are `columns`, reading them in that order (the gear ratio as `gear` says).
template <class Profile>
db::Result<Profile> map_stored_row(const db::Statement& row, std::span<const std::string_view> columns, GearRead gear) {
  // Members whose columns are not in the list keep their initial values. None of the four lists
  // below has `setup_completed`, for example, so it must not be relied on in these profiles.
  Profile profile;
  const int count = static_cast<int>(columns.size());
  int gear_column = -1;
  for (int i = 0; i < count; ++i) {
    // Found in a pass of its own because `WithTorque` needs the gear position as soon as it meets
    // the torque ratio: in the torque test list that is index 7, with the gear ratio at 11. It
    // stays -1 for a list without a gear column.
    if (columns[static_cast<std::size_t>(i)] == "local_gear_ratio") gear_column = i;
  }
  // Carries the torque ratio from its own column to the gear column in `InPlace` reads. It goes
  // unused for a profile type without an override, where the block below is compiled out.
  [[maybe_unused]] std::optional<double> torque_ratio;
  for (int i = 0; i < count; ++i) {
    const std::string_view key = columns[static_cast<std::size_t>(i)];
    if constexpr (requires { profile.multiplier_override; }) {
      if (key == "local_torque_ratio") {
        if (gear == GearRead::InPlace) {
          ASSIGN_OR_RETURN(torque_ratio, row.column_optional_double(i));
        } else {
          ASSIGN_OR_RETURN(profile.multiplier_override,
                           read_multiplier_override_columns(row, i, gear == GearRead::WithTorque, gear_column));
        }
        continue;
      }
      if (key == "local_gear_ratio") {
        // Relies on the torque ratio coming earlier in the list. For torque angle they are at 11
        // and 15, so a failure in columns 12 to 14 is reported before one in the gear ratio. A
        // NULL torque ratio leaves the override empty.
        if (gear == GearRead::InPlace && torque_ratio.has_value()) {
          ASSIGN_OR_RETURN(const double gear_ratio, row.column_double(i));
          profile.multiplier_override = factors::ProfileMultiplierOverride{*torque_ratio, gear_ratio};
        }
        continue;
      }
    }
    RETURN_IF_ERROR(read_member(row, i, key, profile));
  }
  return profile;
}

// "SELECT <columns> FROM <table> ORDER BY rowid DESC LIMIT 1".
template <class Profile>
std::string stored_row_sql(std::span<const std::string_view> columns) {
  std::string sql = "SELECT ";
  for (std::string_view column : columns) {
    if (sql.size() > 7) sql += ", ";
    sql += column;
  }
  sql += " FROM ";
  sql += ProfileMode<Profile>::kTable;
  sql += " ORDER BY rowid DESC LIMIT 1";
  return sql;
}

template <class Profile, std::size_t N>
db::Result<Profile> read_stored_row(db::Connection& connection, const std::array<std::string_view, N>& columns,
                                    GearRead gear) {
  // Built once per profile type and list length, from the columns of the first call. A second list
  // of the same length for the same type would be mapped against the first one's SELECT, so each
  // type keeps to one list.
  static const std::string kSelect = stored_row_sql<Profile>(columns);
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSelect));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(no_rows_error());
  return map_stored_row<Profile>(statement, columns, gear);
}

// List order is also reading order, and therefore decides which of several bad columns is
// reported.
constexpr std::array<std::string_view, 10> kStaticStoredColumns{
    "workpiece_number", "target_torque",      "torque_unit",        "condition", "precision_percent",
    "work_mode",        "multiplier_enabled", "local_torque_ratio", "sensor_id", "workstation"};
// Includes the stored `multiplier_ratio`, which this way of reading returns unchanged, along with
// the raw tool type and pulse settings.
constexpr std::array<std::string_view, 19> kDynamicStoredColumns{"target_torque",
                                                                 "torque_unit",
                                                                 "condition",
                                                                 "precision_percent",
                                                                 "workstation",
                                                                 "tool_type",
                                                                 "detection_mode",
                                                                 "target_work_time_ms",
                                                                 "detect_work_time",
                                                                 "time_condition",
                                                                 "time_precision_seconds",
                                                                 "pulse_threshold",
                                                                 "pulse_detection_enabled",
                                                                 "work_time_reminder_enabled",
                                                                 "batch_enabled",
                                                                 "batch_count",
                                                                 "multiplier_enabled",
                                                                 "multiplier_ratio",
                                                                 "sensor_id"};
constexpr std::array<std::string_view, 16> kTorqueAngleStoredColumns{
    "target_torque", "torque_unit",     "torque_condition",   "torque_precision_percent",
    "target_angle",  "angle_condition", "angle_precision",    "control_mode",
    "work_mode",     "start_torque",    "multiplier_enabled", "local_torque_ratio",
    "sensor_id",     "combination_no",  "workstation",        "local_gear_ratio"};
constexpr std::array<std::string_view, 12> kTorqueTestStoredColumns{
    "target_torque",      "torque_unit",        "condition",   "precision_percent", "target_angle", "start_torque",
    "multiplier_enabled", "local_torque_ratio", "batch_count", "workstation",       "sensor_id",    "local_gear_ratio"};

}  // namespace

// The locking reads: the caller must not already hold this database lock in a way that `lock()`
// would wait for.
std::expected<StaticTorqueProfile, WorkSettingsError> read_latest_static_torque_profile(DatabaseLock& database) {
  return read_latest<StaticTorqueProfile>(database);
}
std::expected<DynamicTorqueProfile, WorkSettingsError> read_latest_dynamic_torque_profile(DatabaseLock& database) {
  return read_latest<DynamicTorqueProfile>(database);
}
std::expected<TorqueAngleProfile, WorkSettingsError> read_latest_torque_angle_profile(DatabaseLock& database) {
  return read_latest<TorqueAngleProfile>(database);
}
std::expected<TorqueTestProfile, WorkSettingsError> read_latest_torque_test_profile(DatabaseLock& database) {
  return read_latest<TorqueTestProfile>(database);
}

// The row reads take no lock themselves, so serializing use of `connection` is left to the caller.
// They also apply no defaults, answer rules or ratio in force.
db::Result<StaticTorqueProfile> read_latest_static_torque_profile_row(db::Connection& connection) {
  return read_stored_row<StaticTorqueProfile>(connection, kStaticStoredColumns, GearRead::None);
}
db::Result<DynamicTorqueProfile> read_latest_dynamic_torque_profile_row(db::Connection& connection) {
  return read_stored_row<DynamicTorqueProfile>(connection, kDynamicStoredColumns, GearRead::None);
}
// The gear ratio is read last, at its own place, whereas the torque test read below takes it
// together with the torque ratio.
db::Result<TorqueAngleProfile> read_latest_torque_angle_profile_row(db::Connection& connection) {
  return read_stored_row<TorqueAngleProfile>(connection, kTorqueAngleStoredColumns, GearRead::InPlace);
}
db::Result<TorqueTestProfile> read_latest_torque_test_profile_row(db::Connection& connection) {
  return read_stored_row<TorqueTestProfile>(connection, kTorqueTestStoredColumns, GearRead::WithTorque);
}

// For output where member order matters; the `profile_value_json` overloads below build the same
// members as a value with sorted keys.
base::Json profile_result_json(const StaticTorqueProfile& profile) {
  return profile_json<base::Json>(profile);
}
base::Json profile_result_json(const DynamicTorqueProfile& profile) {
  return profile_json<base::Json>(profile);
}
base::Json profile_result_json(const TorqueAngleProfile& profile) {
  return profile_json<base::Json>(profile);
}
base::Json profile_result_json(const TorqueTestProfile& profile) {
  return profile_json<base::Json>(profile);
}

nlohmann::json profile_value_json(const StaticTorqueProfile& profile) {
  return profile_json<nlohmann::json>(profile);
}
nlohmann::json profile_value_json(const DynamicTorqueProfile& profile) {
  return profile_json<nlohmann::json>(profile);
}
nlohmann::json profile_value_json(const TorqueAngleProfile& profile) {
  return profile_json<nlohmann::json>(profile);
}
nlohmann::json profile_value_json(const TorqueTestProfile& profile) {
  return profile_json<nlohmann::json>(profile);
}

}  // namespace kestrane::profiles
