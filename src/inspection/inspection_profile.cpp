/*
 * Reads, checks and saves the tool inspection profile, where the row with the highest rowid is the
 * one in force. A save inserts a new row and leaves the earlier ones as they are. It checks the
 * input before taking the database lock, then in one transaction checks the target against the
 * sensor, settles the reminder from the input and the newest row, inserts, and reads the result
 * back before committing. Reads go through query_tool_inspection_profile, which fills in values
 * for a profile not yet set up in memory only.
 */
#include "inspection/inspection_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/expected_macros.h"
#include "core/condition_kind.h"
#include "core/torque_unit.h"
#include "core/uuid_v4.h"
#include "core/white_space.h"
#include "db/record_store/record_rows.h"
#include "sensors/sensor_registry.h"

namespace kestrane::inspection {

namespace {

// Shared by the SELECT builder and the row mapping, which must walk the same columns in the same
// order.
constexpr record_store::detail::RowShape<0, 0> kEveryProfileColumn{};

using enum profiles::WorkSettingsErrorKind;

// Compared exactly, including case, as are the tool types below: "Pulse" passes and "pulse" is
// refused.
constexpr std::array<std::string_view, 3> kInspectionModes{"torque_sensor", "residual_torque",
                                                           "residual_and_torque_sensor"};
constexpr std::array<std::string_view, 5> kToolTypes{"Hydraulic", "Impact", "Clutch", "Pulse", "Wrench"};

// "SELECT <the 31 members' columns> FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1".
std::string select_newest_sql() {
  // Takes the column names from the answer table that the mapping also uses, so a member added to
  // that table is selected without a change here.
  std::string sql = "SELECT ";
  bool first = true;
  record_store::detail::for_each_column(base::AnswerTable<ToolInspectionProfile>::table, kEveryProfileColumn,
                                        [&](std::string_view, std::string_view column, auto) {
                                          if (!first) sql += ", ";
                                          sql += column;
                                          first = false;
                                        });
  sql += " FROM tool_inspection_profiles ORDER BY rowid DESC LIMIT 1";
  return sql;
}

// The 30 parameters are numbered without gaps, but literals stand between them: 'none' after ?4,
// and the revise values, time stamps and setup_completed between ?28 and ?29. The literal 1 for
// setup_completed marks the row as saved by an operator, so reading it back skips
// complete_not_set_up.
constexpr std::string_view kInsertSql =
    "INSERT INTO tool_inspection_profiles (id, workstation, tool_code, inspection_mode, torque_slope_source, "
    "sample_count, cpk_sample_window, target_torque, torque_unit, sensor_id, condition, precision_percent, tool_type, "
    "target5, condition5, precision5, target30, condition30, precision30, cpk_value5, cpk_value30, cmk_value5, "
    "cmk_value30, lower_specification5, upper_specification5, specification_center5, lower_specification30, "
    "upper_specification30, specification_center30, revise_enabled, revise_rql, revise_measured, revise_slope, "
    "created_at_utc, updated_at_utc, setup_completed, work_time_reminder_enabled, work_time_seconds) VALUES (?1, ?2, "
    "?3, ?4, 'none', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
    "?25, ?26, ?27, ?28, 0, NULL, NULL, 1.0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 1, ?29, ?30)";

// The completion of a profile no operator saved (see query_tool_inspection_profile).
db::Result<void> complete_not_set_up(db::Connection& connection, ToolInspectionProfile& profile) {
  profile.workstation.clear();
  profile.tool_code.clear();
  profile.precision_percent = 10.0;
  profile.precision30 = 10.0;
  // Only the default profile gets this threshold; another profile that is not set up keeps its
  // stored cmk_value30.
  if (profile.id == kDefaultProfileId) profile.cmk_value30 = 1.67;
  ASSIGN_OR_RETURN(const std::optional<double> capacity, sensors::read_sensor_capacity(connection, profile.sensor_id));
  // Without a capacity the stored target and limits stay, while the cleared texts and the
  // tolerances set above still apply.
  if (!capacity.has_value()) return {};
  const double ability = *capacity;
  const std::optional<double> factor = core::is_supported_torque_unit(profile.torque_unit);
  // An unusable capacity or an unsupported unit is no error here: the read still succeeds and just
  // derives no target.
  if (!std::isfinite(ability) || !(ability > 0.0) || !factor.has_value()) return {};
  // The target is 40 % of the capacity, divided by the unit's factor to express it in the
  // profile's unit, with limits 10 % either side. A capacity of 100 with factor 1 gives 40 and
  // limits 36 to 44; with factor 2 it gives 20 and limits 18 to 22.
  const double target = ability * 0.4 / *factor;
  profile.target_torque = target;
  profile.target30 = target;
  profile.specification_center30 = target;
  profile.lower_specification30 = 0.9 * target;
  profile.upper_specification30 = 1.1 * target;
  return {};
}

// False for NaN, either infinity, 0 and negative values.
bool positive_finite(double value) {
  return std::isfinite(value) && value > 0.0;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view text) {
  return std::ranges::find(values, text) != values.end();
}

// Steps 2 to 13 of the save, in their order; the canonical condition name when all pass.
std::expected<std::string, WorkSettingsError> check_input(const ToolInspectionProfileInput& input) {
  const auto fail = [](profiles::WorkSettingsErrorKind kind) { return std::unexpected(WorkSettingsError(kind)); };
  // Trimming here only serves the test and leaves the input as it was; insert_row trims again for
  // the stored text. A blank workstation is accepted.
  if (core::trim_white_space(input.tool_code).empty()) return fail(ToolCodeRequired);
  if (!one_of(kInspectionModes, input.inspection_mode)) return fail(InspectionMode);
  if (input.sample_count != 30 && input.sample_count != 50 && input.sample_count != 100) return fail(SampleCount);
  if (input.cpk_sample_window != 20 && input.cpk_sample_window != 100) return fail(CpkSampleWindow);
  if (!positive_finite(input.target_torque)) return fail(TargetTorque);
  // This refusal carries the unit as it was sent, unlike the others, which carry only their kind.
  if (!core::is_supported_torque_unit(input.torque_unit).has_value()) {
    return std::unexpected(WorkSettingsError(TorqueUnitUnsupported, input.torque_unit));
  }
  const std::optional<core::ConditionKind> condition = core::parse_condition(input.condition);
  // An empty optional is unequal to both kinds, so a condition that cannot be parsed is refused
  // along with the kinds not allowed here.
  if (condition != core::ConditionKind::PlusMinus && condition != core::ConditionKind::GreaterThan) {
    return fail(TorqueCondition);
  }
  if (!one_of(kToolTypes, input.tool_type)) return fail(InspectionToolType);
  if (!positive_finite(input.precision_percent)) return fail(PrecisionPercent);
  const double lower = input.lower_specification30;
  const double upper = input.upper_specification30;
  // Equal limits are refused too. Finiteness is tested before the next check, whose comparisons
  // would all be false for a NaN limit and so let it pass.
  if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) return fail(SpecificationLimits);
  // Both ends count as inside: limits of 36 and 44 accept a target of 36 or 44 and refuse 44.1.
  if (input.target_torque < lower || input.target_torque > upper) return fail(TargetWithinLimits);
  if (!positive_finite(input.cpk_value30) || !positive_finite(input.cmk_value30)) return fail(CapabilityThreshold);
  // The save stores this name as the condition, not the text that was sent.
  const std::optional<std::string_view> name = core::condition_name(input.condition);
  return std::string(name.value_or(""));
}

// The reminder settings the new row stores: the input's, else the newest row's, else off and 0.
std::expected<WorkTimeReminder, WorkSettingsError> effective_reminder(const ToolInspectionProfileInput& input,
                                                                      const std::optional<WorkTimeReminder>& stored) {
  // The two settings fall back separately, and the checks run on the combined result. With a
  // stored reminder that is on at 2 seconds, an input of only 0.4 seconds is refused because the
  // reminder stays on; an input that also turns it off is accepted.
  WorkTimeReminder effective = stored.value_or(WorkTimeReminder{});
  if (input.work_time_reminder_enabled.value.has_value()) effective.enabled = *input.work_time_reminder_enabled.value;
  if (input.work_time_seconds.value.has_value()) effective.seconds = *input.work_time_seconds.value;
  if (!std::isfinite(effective.seconds) || effective.seconds < 0.0) return std::unexpected(WorkTimeSeconds);
  // Exactly 0.5 is refused while the reminder is on. When it is off, any finite value from 0 up
  // may be stored.
  if (effective.enabled && !(effective.seconds > 0.5)) return std::unexpected(ReminderWorkTime);
  return effective;
}

db::Result<void> insert_row(db::Connection& connection, const std::string& id, const ToolInspectionProfileInput& input,
                            const std::string& condition, const WorkTimeReminder& reminder) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kInsertSql));
  int index = 1;
  db::Result<void> bound;
  // The first bind failure is kept and later binds are skipped, while the index still advances
  // with each call. The order of the calls below is therefore the parameter numbering: inserting
  // or moving one shifts every value after it, and kInsertSql has to change with it.
  const auto bind = [&](const auto& value) {
    if (bound) bound = statement.bind(index, value);
    ++index;
  };
  bind(id);
  bind(std::string(core::trim_white_space(input.workstation)));
  bind(std::string(core::trim_white_space(input.tool_code)));
  bind(input.inspection_mode);
  bind(input.sample_count);
  bind(input.cpk_sample_window);
  bind(input.target_torque);
  bind(input.torque_unit);
  bind(input.sensor_id);
  bind(condition);
  bind(input.precision_percent);
  bind(input.tool_type);
  bind(input.target5);
  bind(input.condition5);
  bind(input.precision5);
  bind(input.target30);
  bind(input.condition30);
  bind(input.precision30);
  bind(input.cpk_value5);
  bind(input.cpk_value30);
  bind(input.cmk_value5);
  bind(input.cmk_value30);
  bind(input.lower_specification5);
  bind(input.upper_specification5);
  bind(input.specification_center5);
  bind(input.lower_specification30);
  bind(input.upper_specification30);
  bind(input.specification_center30);
  // The flag is stored as the integer 1 or 0; query_work_time_reminder reads back any value other
  // than 0 as on.
  bind(static_cast<std::int64_t>(reminder.enabled ? 1 : 0));
  bind(reminder.seconds);
  // Must come before run, or a failed bind would go unnoticed and the row could be inserted with a
  // parameter left NULL.
  RETURN_IF_ERROR(bound);
  return statement.run();
}

base::Json finite_or_null(double value) {
  return std::isfinite(value) ? base::Json(value) : base::Json(nullptr);
}

}  // namespace

// Takes no lock, so the save can call it on the connection it already holds. An empty table is an
// error, unlike in query_work_time_reminder.
db::Result<ToolInspectionProfile> query_tool_inspection_profile(db::Connection& connection) {
  static const std::string kSelect = select_newest_sql();
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kSelect));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  ASSIGN_OR_RETURN(ToolInspectionProfile profile,
                   record_store::detail::map_row<ToolInspectionProfile>(base::AnswerTable<ToolInspectionProfile>::table,
                                                                        kEveryProfileColumn, statement));
  // The completion changes only the returned copy, so it is worked out again on each read and
  // follows the sensor's current capacity.
  if (!profile.setup_completed) RETURN_IF_ERROR(complete_not_set_up(connection, profile));
  return profile;
}

// The guard lasts until the function returns, which keeps the lock through both the profile read
// and a possible sensor lookup.
std::expected<ToolInspectionProfile, WorkSettingsError> read_tool_inspection_profile(DatabaseLock& database) {
  ASSIGN_OR_RETURN(auto guard, database.lock());
  return query_tool_inspection_profile(*guard);
}

// An empty answer means that no profile row exists, which differs from a stored reminder that is
// off.
db::Result<std::optional<WorkTimeReminder>> query_work_time_reminder(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare_cached("SELECT work_time_reminder_enabled, work_time_seconds FROM "
                                             "tool_inspection_profiles ORDER BY rowid DESC LIMIT 1"));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::optional<WorkTimeReminder>();
  ASSIGN_OR_RETURN(const std::int64_t enabled, statement.column_int64(0));
  ASSIGN_OR_RETURN(const double seconds, statement.column_double(1));
  return std::optional<WorkTimeReminder>(WorkTimeReminder{enabled != 0, seconds});
}

std::expected<ToolInspectionProfile, WorkSettingsError> save_tool_inspection_profile(
    DatabaseLock& database, const ToolInspectionProfileInput& input) {
  // The checks and the new id need no database, so a refused input never takes the lock or opens a
  // transaction.
  ASSIGN_OR_RETURN(const std::string condition, check_input(input));
  ASSIGN_OR_RETURN(const std::string id, core::new_uuid_v4());

  ASSIGN_OR_RETURN(auto guard, database.lock());
  db::Connection& connection = *guard;
  ASSIGN_OR_RETURN(auto transaction, connection.begin());
  // From here every early return drops the transaction, which rolls it back.
  RETURN_IF_ERROR(
      sensors::check_target_torque_for_sensor(connection, input.sensor_id, input.target_torque, input.torque_unit),
      profiles::sensor_target_refused);
  // Has to run before the insert: afterwards the newest row would be the one just written, and the
  // earlier settings would no longer be found.
  ASSIGN_OR_RETURN(const std::optional<WorkTimeReminder> stored, query_work_time_reminder(connection));
  ASSIGN_OR_RETURN(const WorkTimeReminder reminder, effective_reminder(input, stored));
  RETURN_IF_ERROR(insert_row(connection, id, input, condition, reminder));
  // The same connection sees its own uncommitted row, so the answer holds what was really stored.
  // If this read fails, the transaction rolls back and the earlier profile stays in force.
  ASSIGN_OR_RETURN(ToolInspectionProfile saved, query_tool_inspection_profile(connection));
  RETURN_IF_ERROR(transaction.commit());
  return saved;
}

// Floats that are not finite become null under their own key; members of other types are left as
// written.
base::Json tool_inspection_profile_json(const ToolInspectionProfile& profile) {
  base::Json object = base::write_answer(base::AnswerTable<ToolInspectionProfile>::table, profile);
  for (auto& [key, value] : object.items()) {
    if (value.is_number_float()) value = finite_or_null(value.get<double>());
  }
  return object;
}

}  // namespace kestrane::inspection
