/*
 * Answers a call for sensor fault rows with a JSON array. The registered handler turns the call's
 * arguments into a query, `list_events` runs it under the database lock, and each row is written
 * through one constant field table, which `sensor_fault_event_json` also offers to other callers.
 * A failed lock and a failed query both travel back as an `RfError`, which the command's last
 * callback maps to the command error.
 */
#include "commands/sensor_faults.h"

#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "base/record.h"
#include "commands/rf_pairing.h"

namespace kestrane::commands {

namespace {

using base::Json;
using sensors::SensorFaultEvent;

constexpr std::string_view kDatabaseLockFailedText = "資料庫連線鎖定失敗。";

// The strings are the keys the caller reads, so renaming one changes the answer, while renaming a
// struct member does not. They are snake_case, unlike the camelCase argument names of `ListArgs`.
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
  std::optional<bool> active_only;
  std::optional<std::string> sensor_id;
  std::int64_t limit = 0;
  std::int64_t offset = 0;

  static constexpr auto record_table() {
    return base::record<ListArgs>("ListArgs", base::field("sessionToken", &ListArgs::session_token),
                                  base::field("activeOnly", &ListArgs::active_only),
                                  base::field("sensorId", &ListArgs::sensor_id), base::field("limit", &ListArgs::limit),
                                  base::field("offset", &ListArgs::offset));
  }
};

// Holds the database lock for the query alone; the JSON is built from the fetched rows afterwards.
// No matching rows gives an empty array, not null.
std::expected<Json, RfError> list_events(app::AppState& app, const sensors::SensorFaultEventQuery& query) {
  auto database = app.database.lock_reporting(kDatabaseLockFailedText);
  if (!database) return std::unexpected(RfError(std::move(database.error())));
  auto rows = sensors::list_sensor_fault_events(**database, query);
  // Unlocks before the result is checked, so the failure path and the JSON loop both run without
  // the lock.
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
  registry.set_handler("list_sensor_fault_events",
                       app::make_command<ListArgs>(
                           app::session_with(clock, auth::Capability::ViewSystemSettings),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              const ListArgs& args) -> std::expected<Json, RfError> {
                             // Filled by position, so the order must follow the members of
                             // `SensorFaultEventQuery`. `limit` and `offset` are both 64-bit
                             // integers: swapping them would still compile and return the wrong
                             // page.
                             return list_events(app, sensors::SensorFaultEventQuery{args.active_only, args.sensor_id,
                                                                                    args.limit, args.offset});
                           },
                           [](const RfError& error) { return localize_rf_error(error); }));
}

}  // namespace kestrane::commands
