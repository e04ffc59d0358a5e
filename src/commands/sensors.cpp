/*
 * Lists the saved sensors, reports the one that is linked now, and clears a saved sensor. The
 * linked sensor is found by matching the receiver's current sensor against a snapshot of the
 * controller state. Clearing changes the database first and the in-memory receiver, controller and
 * torque state afterwards, so a database failure leaves that memory as it was. Both work through
 * short, separate lock scopes, and their handlers turn failures into `RfError`.
 */
#include "commands/sensors.h"

#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/session_gate.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "core/white_space.h"
#include "plc/controller_state.h"
#include "receivers/current_sensor.h"
#include "rf/frame_codec.h"
#include "sensors/sensor_removal.h"

namespace kestrane::commands {

namespace {

using base::Json;

std::expected<Json, RfError> list_sensors_answer(app::AppState& app) {
  auto rows = receivers::list_sensor_rows(app.receivers);
  if (!rows) return std::unexpected(RfError(std::move(rows.error())));
  Json answer = Json::array();
  for (const sensors::Sensor& sensor : *rows) answer.push_back(sensors::serialize_sensor(sensor));
  return answer;
}

// Separates three outcomes: a failure is an error, no linked sensor is null, and a linked one is
// its JSON object.
std::expected<Json, RfError> active_sensor_answer(app::AppState& app) {
  auto sensor = get_active_sensor(app);
  if (!sensor) return std::unexpected(RfError(std::move(sensor.error())));
  const std::optional<sensors::Sensor>& active = *sensor;
  if (!active.has_value()) return Json(nullptr);
  return Json(sensors::serialize_sensor(*active));
}

struct ClearArgs {
  std::string session_token;
  std::optional<std::string> sensor_id;

  static constexpr auto record_table() {
    return base::record<ClearArgs>("ClearArgs", base::field("sessionToken", &ClearArgs::session_token),
                                   base::field("sensorId", &ClearArgs::sensor_id));
  }
};

}  // namespace

std::expected<std::optional<sensors::Sensor>, rf::RfFault> get_active_sensor(app::AppState& app) {
  ASSIGN_OR_RETURN(std::optional<sensors::Sensor> sensor, receivers::get_current_sensor(app.receivers));
  if (!sensor) return std::optional<sensors::Sensor>{};
  plc::ControllerSnapshot snapshot;
  {
    // The block releases the controller lock as soon as the snapshot is built; the checks below
    // work on that copy.
    ASSIGN_OR_RETURN(auto plc, app.controller->plc_state.take());
    snapshot = plc::build_controller_snapshot(*plc, app.receivers.monotonic_now());
  }
  if (!snapshot.sensor_serial_number || !snapshot.sensor_selected) return std::optional<sensors::Sensor>{};
  // A serial that is no RQL ID (a placeholder row) cannot be the linked tool.
  const auto id = sensors::parse_current_sensor_rql_id(sensor->serial);
  // Compares numbers, not texts: the stored serial is parsed to an ID and its value is set against
  // the controller's serial number.
  if (!id || rf::rql_id_value(*id) != *snapshot.sensor_serial_number) return std::optional<sensors::Sensor>{};
  // Overwrites the stored level even when the controller has none, so an old percentage is not
  // shown as current.
  sensor->last_battery_percent = snapshot.battery_percent;
  return sensor;
}

std::expected<void, rf::RfFault> clear_current_sensor_pairing(app::AppState& app,
                                                              std::optional<std::string> sensor_id) {
  // An absent ID selects the placeholder, but a given blank one does not: "  " trims to empty and
  // is refused, while " S1 " becomes "S1".
  const std::string target(core::trim_white_space(sensor_id ? *sensor_id : sensors::kPlaceholderSensorId));
  if (target.empty()) return std::unexpected(rf::rf_failure(rf::RfErrorKind::SensorIdRequired));

  std::optional<std::string> preferred;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(app.receivers.serial_connection, app::kRfReceiverRegistryLockName));
    // With "A" current, clearing "B" prefers "A" as the fallback; clearing "A" leaves the
    // preference empty, since a removed sensor cannot take over its own references.
    if (registry->current_sensor_id != target) preferred = registry->current_sensor_id;
  }
  {
    ASSIGN_OR_RETURN(auto database, rf::take_lock(app.database));
    RETURN_IF_ERROR(sensors::remove_sensor(*database, target, preferred));
  }

  // The receiver may have bound another sensor meanwhile; only the cleared one is unbound. A poisoned registry or
  // controller lock skips this part: the row is gone either way.
  bool unbound = false;
  if (auto registry = app.receivers.serial_connection.take(); registry && (*registry)->current_sensor_id == target) {
    (*registry)->current_sensor_id.reset();
    // Remembered in a flag so that the registry lock is released before the receiver record and
    // the controller state are touched.
    unbound = true;
  }
  if (unbound) {
    receivers::clear_current_sensor_record(app.receivers);
    if (auto plc = app.controller->plc_state.take()) plc::update_plc_sensor_state(**plc, std::nullopt);
  }

  ASSIGN_OR_RETURN(auto latest, rf::take_lock(app.work.latest_torque_sample));
  latest->reset();
  return {};
}

void register_sensor_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  // The two reads need only the session's view of the work settings.
  const auto viewing = [&](auto answer) {
    // The clock and the error callback are captured by reference, which holds because `viewing` is
    // used only within this function. The stored command keeps its own copy of `answer`.
    return app::make_command<app::SessionTokenArgs>(
        app::session_with(clock, auth::Capability::ViewWorkSettings),
        [answer](app::AppState& app, const auth::LoginSession& /*session*/, const app::SessionTokenArgs& /*args*/) {
          return answer(app);
        },
        localized);
  };
  registry.set_handler("list_sensors", viewing(list_sensors_answer));
  registry.set_handler("get_active_sensor", viewing(active_sensor_answer));
  registry.set_handler("clear_current_sensor_pairing",
                       app::make_command<ClearArgs>(
                           app::session_with(clock, auth::Capability::EditLiveTargets),
                           [](app::AppState& app, const auth::LoginSession& /*session*/,
                              ClearArgs args) -> std::expected<Json, RfError> {
                             // This handler takes its arguments by value, unlike the others here,
                             // so that the optional ID can be moved out.
                             auto cleared = clear_current_sensor_pairing(app, std::move(args.sensor_id));
                             if (!cleared) return std::unexpected(RfError(std::move(cleared.error())));
                             return Json(nullptr);
                           },
                           localized));
}

}  // namespace kestrane::commands
