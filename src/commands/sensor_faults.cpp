#include "commands/sensor_faults.h"

#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"

namespace kestrane::commands {

namespace {

using base::Json;
using sensors::SensorFaultEvent;

constexpr std::string_view kDatabaseLockFailedText = "資料庫連線鎖定失敗。";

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
  sensors::SensorFaultEventQuery query;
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

std::expected<Json, RfError> list_events(app::AppState& app, const sensors::SensorFaultEventQuery& query) {
  auto database = app.database.lock_reporting(kDatabaseLockFailedText);
  if (!database) return std::unexpected(RfError(std::move(database.error())));
  auto rows = sensors::list_sensor_fault_events(**database, query);
  database->unlock();
  if (!rows) return std::unexpected(RfError(std::move(rows.error())));
  Json answer = Json::array();
  for (const SensorFaultEvent& event : *rows) answer.push_back(sensor_fault_event_json(event));
  return answer;
}

}  // namespace

Json sensor_fault_event_json(const sensors::SensorFaultEvent& event) {
  return base::write_answer(kEventAnswer, event);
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
