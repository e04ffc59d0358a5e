/*
 * Reads one batch step together with its combination and group, and changes the counters in the
 * step schedules. The read runs one joined query and maps its single row through a column table
 * that must stay in step with the SELECT list. The three writes share one helper that binds a
 * single id: the two counting statements select by step id, the restart by combination id. The
 * code keeps no state between calls, so the counts live only in the database rows.
 */
#include "batch/step_schedule.h"

#include "base/expected_macros.h"
#include "base/record.h"
#include "db/record_store/record_rows.h"

namespace kestrane::batch {

namespace {

namespace rows = record_store::detail;

using C = BatchStepContext;

// A field of the step's settings as a member of the context.
template <class Member>
constexpr auto setting(std::string_view key, Member record_store::BatchStepSettings::*member) {
  // Naming an inherited setting through C still gives a member pointer typed on BatchStepSettings,
  // so it is turned into one on C before it can stand beside the context's own fields.
  return base::out(key, rows::member_of<C>(member));
}

// The entries pair with the SELECT list of kContextSql by position. That query gives no aliases,
// so keys such as "group_id" are not its column names; add, remove or move a column in both places
// together.
constexpr auto kContextRow = base::answer<C>(
    base::out("group_id", &C::group_id), base::out("group_name", &C::group_name),
    base::out("combination_id", &C::combination_id), base::out("combination_name", &C::combination_name),
    base::out("step_id", &C::step_id), base::out("step_number", &C::step_number), base::out("category", &C::category),
    base::out("start_torque", &C::start_torque), base::out("target_torque", &C::target_torque),
    base::out("torque_unit", &C::torque_unit), base::out("target_angle", &C::target_angle),
    base::out("sensor_id", &C::sensor_id), setting("torque_condition", &C::torque_condition),
    setting("torque_precision", &C::torque_precision), setting("angle_condition", &C::angle_condition),
    setting("angle_precision", &C::angle_precision), setting("time_condition", &C::time_condition),
    setting("time_precision", &C::time_precision), setting("control_mode", &C::control_mode),
    setting("tool_type", &C::tool_type), base::out("pset_id", &C::pset_id),
    base::out("completion_action", &C::completion_action));

constexpr std::string_view kContextSql =
    "SELECT g.id, g.name, c.id, c.name, s.id, s.step_number, s.category, s.start_torque, s.target_torque, "
    "s.torque_unit, s.target_angle, s.sensor_id, s.torque_condition, s.torque_precision, s.angle_condition, "
    "s.angle_precision, s.time_condition, s.time_precision, s.control_mode, s.tool_type, c.pset_id, "
    "c.completion_action FROM batch_steps s JOIN batch_combinations c ON c.id = s.combination_id "
    "JOIN batch_groups g ON g.id = c.group_id WHERE s.id = ?1";
// The limit sits in the WHERE clause, so test and increment are one statement. With 3 expected, a
// count of 2 becomes 3; the next call matches no row and leaves the count and the update time as
// they were.
constexpr std::string_view kCountOkSql =
    "UPDATE batch_step_schedules SET detected_count = detected_count + 1, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE step_id = ?1 AND detected_count < expected_count";
constexpr std::string_view kCountNokSql =
    "UPDATE batch_step_schedules SET nok_count = nok_count + 1, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE step_id = ?1";
// Leaves expected_count alone, so the next cycle counts towards the same targets.
constexpr std::string_view kRestartSql =
    "UPDATE batch_step_schedules SET detected_count = 0, nok_count = 0, rehit_count = 0, "
    "updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE combination_id = ?1";

db::Result<void> run_for(db::Connection& connection, std::string_view sql, std::string_view parameter) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(sql));
  RETURN_IF_ERROR(statement.bind(1, parameter));
  return statement.run();
}

}  // namespace

db::Result<BatchStepContext> load_batch_step_context(db::Connection& connection, std::string_view step_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(kContextSql));
  RETURN_IF_ERROR(statement.bind(1, step_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  // The joins are inner ones, so a step whose combination or group is gone yields no row, just
  // like an unknown step id.
  if (!found) return std::unexpected(rows::no_rows_error());
  return rows::map_row<BatchStepContext>(kContextRow, rows::RowShape<0, 0>{}, statement);
}

db::Result<std::int64_t> count_batch_step_ok(db::Connection& connection, std::string_view step_id) {
  RETURN_IF_ERROR(run_for(connection, kCountOkSql, step_id));
  // The change count belongs to the latest write on this connection, so read it before running
  // another. A 0 can mean a full count or a step without a schedule row.
  return static_cast<std::int64_t>(connection.changes());
}

db::Result<void> count_batch_step_nok(db::Connection& connection, std::string_view step_id) {
  // Unlike the OK count this has no upper limit, and a step without a schedule row is not reported
  // to the caller.
  return run_for(connection, kCountNokSql, step_id);
}

db::Result<void> restart_batch_schedules(db::Connection& connection, std::string_view combination_id) {
  return run_for(connection, kRestartSql, combination_id);
}

}  // namespace kestrane::batch
