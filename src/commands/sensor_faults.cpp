#include "commands/sensor_faults.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"

namespace kestrane::commands {

namespace {

using base::Json;

constexpr std::string_view kDatabaseLockFailedText = "資料庫連線鎖定失敗。";

constexpr std::string_view kListSql =
    "SELECT id, sensor_id, sensor_serial, sensor_model, sensor_channel,\n"
    "                fault_code, message, stops_work, occurred_at_utc, cleared_at_utc\n"
    "         FROM sensor_fault_events\n"
    "         WHERE (?1 IS NULL OR (cleared_at_utc IS NULL) = ?1)\n"
    "           AND (?2 IS NULL OR sensor_id = ?2)\n"
    "         ORDER BY occurred_at_utc DESC, rowid DESC\n"
    "         LIMIT ?3 OFFSET ?4";

constexpr auto kEventAnswer = base::answer<SensorFaultEvent>(
    base::out("id", &SensorFaultEvent::id), base::out("sensor_id", &SensorFaultEvent::sensor_id),
    base::out("sensor_serial", &SensorFaultEvent::sensor_serial),
    base::out("sensor_model", &SensorFaultEvent::sensor_model),
    base::out("sensor_channel", &SensorFaultEvent::sensor_channel),
    base::out("fault_code", &SensorFaultEvent::fault_code), base::out("message", &SensorFaultEvent::message),
    base::out("stops_work", &SensorFaultEvent::stops_work),
    base::out("occurred_at_utc", &SensorFaultEvent::occurred_at_utc),
    base::out("cleared_at_utc", &SensorFaultEvent::cleared_at_utc));

struct ListArgs {
  std::string session_token;
  SensorFaultEventQuery query;
};

std::expected<ListArgs, std::string> read_list_args(base::CommandArguments& arguments) {
  ListArgs args;
  ASSIGN_OR_RETURN(args.session_token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(args.query.active_only, arguments.get<std::optional<bool>>("activeOnly"));
  ASSIGN_OR_RETURN(args.query.sensor_id, arguments.get<std::optional<std::string>>("sensorId"));
  ASSIGN_OR_RETURN(args.query.limit, arguments.get<std::int64_t>("limit"));
  ASSIGN_OR_RETURN(args.query.offset, arguments.get<std::int64_t>("offset"));
  return args;
}

std::expected<SensorFaultEvent, std::string> read_row(const db::Statement& row) {
  SensorFaultEvent event;
  ASSIGN_OR_RETURN(event.id, db::text_result(row.column_text(0)));
  ASSIGN_OR_RETURN(event.sensor_id, db::text_result(row.column_text(1)));
  ASSIGN_OR_RETURN(event.sensor_serial, db::text_result(row.column_text(2)));
  ASSIGN_OR_RETURN(event.sensor_model, db::text_result(row.column_text(3)));
  ASSIGN_OR_RETURN(event.sensor_channel, db::text_result(row.column_int64(4)));
  ASSIGN_OR_RETURN(event.fault_code, db::text_result(row.column_text(5)));
  ASSIGN_OR_RETURN(event.message, db::text_result(row.column_text(6)));
  ASSIGN_OR_RETURN(const std::int64_t stops_work, db::text_result(row.column_int64(7)));
  event.stops_work = stops_work != 0;
  ASSIGN_OR_RETURN(event.occurred_at_utc, db::text_result(row.column_text(8)));
  ASSIGN_OR_RETURN(event.cleared_at_utc, db::text_result(row.column_optional_text(9)));
  return event;
}

std::expected<Json, RfError> list_events(app::AppState& app, const SensorFaultEventQuery& query) {
  auto database = app.database.lock_reporting(kDatabaseLockFailedText);
  if (!database) return std::unexpected(RfError(std::move(database.error())));
  auto rows = list_sensor_fault_events(**database, query);
  database->unlock();
  if (!rows) return std::unexpected(RfError(std::move(rows.error())));
  Json answer = Json::array();
  for (const SensorFaultEvent& event : *rows) answer.push_back(sensor_fault_event_json(event));
  return answer;
}

}  // namespace

Json sensor_fault_event_json(const SensorFaultEvent& event) {
  return base::write_answer(kEventAnswer, event);
}

std::expected<std::vector<SensorFaultEvent>, std::string> list_sensor_fault_events(db::Connection& connection,
                                                                                   const SensorFaultEventQuery& query) {
  ASSIGN_OR_RETURN(auto statement, db::text_result(connection.prepare_cached(kListSql)));
  // Bound as the integers 1 and 0, which `(cleared_at_utc IS NULL)` gives.
  std::optional<std::int64_t> active_only;
  if (query.active_only) active_only = *query.active_only ? 1 : 0;
  RETURN_IF_ERROR(db::text_result(statement.bind(1, active_only)));
  RETURN_IF_ERROR(db::text_result(statement.bind(2, query.sensor_id)));
  RETURN_IF_ERROR(
      db::text_result(statement.bind(3, std::clamp<std::int64_t>(query.limit, 1, kSensorFaultEventsMaxLimit))));
  RETURN_IF_ERROR(db::text_result(statement.bind(4, std::max<std::int64_t>(query.offset, 0))));
  std::vector<SensorFaultEvent> events;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, db::text_result(statement.step()));
    if (!has_row) break;
    ASSIGN_OR_RETURN(auto event, read_row(statement));
    events.push_back(std::move(event));
  }
  return events;
}

void register_sensor_fault_commands(app::CommandRegistry& registry,
                                    const std::shared_ptr<auth::MonotonicClock>& clock) {
  registry.set_handler(
      "list_sensor_fault_events",
      app::make_command(
          read_list_args,
          [clock](app::AppState& app, const ListArgs& args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::ViewSystemSettings));
            return list_events(app, args.query);
          },
          [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
