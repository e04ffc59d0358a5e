#include "commands/sensors.h"

#include <array>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "base/expected_macros.h"
#include "commands/rf_pairing.h"
#include "core/white_space.h"
#include "plc/controller_state.h"
#include "receivers/current_sensor.h"

namespace kestrane::commands {

namespace {

using base::Json;

// The tables whose rows name a sensor in `sensor_id`, in the order they are moved. Only these names are ever put
// into the statements' text.
constexpr std::array<std::string_view, 8> kProfileTables = {
    "measurement_profiles",       "swing_torque_wrench_profiles", "dynamic_torque_profiles",
    "torque_angle_profiles",      "swing_torque_angle_profiles",  "torque_test_profiles",
    "swing_torque_test_profiles", "tool_inspection_profiles",
};

struct BatchTables {
  std::string_view steps;
  std::string_view combinations;
};
constexpr std::array<BatchTables, 2> kBatchTables = {{
    {"batch_steps", "batch_combinations"},
    {"swing_batch_steps", "swing_batch_combinations"},
}};

constexpr std::string_view kFallbackSql =
    "SELECT id FROM sensors\n"
    "             WHERE id != ?1\n"
    "             ORDER BY CASE WHEN id = ?2 THEN 0 ELSE 1 END,\n"
    "                      created_at_utc DESC,\n"
    "                      rowid DESC\n"
    "             LIMIT 1";
constexpr std::string_view kDeleteSql = "DELETE FROM sensors WHERE id = ?1";

std::string move_profiles_sql(std::string_view table) {
  return "UPDATE " + std::string(table) +
         "\n                     SET setup_completed = 0,\n"
         "                         sensor_id = COALESCE(?2, sensor_id)\n"
         "                     WHERE sensor_id = ?1";
}

std::string reset_combinations_sql(const BatchTables& tables) {
  return "UPDATE " + std::string(tables.combinations) +
         "\n                     SET setup_completed = 0\n"
         "                     WHERE id IN (\n"
         "                         SELECT combination_id FROM " +
         std::string(tables.steps) +
         " WHERE sensor_id = ?1\n"
         "                     )";
}

std::string move_steps_sql(const BatchTables& tables) {
  return "UPDATE " + std::string(tables.steps) +
         "\n                     SET sensor_id = COALESCE(?2, sensor_id)\n"
         "                     WHERE sensor_id = ?1";
}

// Runs one writing statement with ?1 = `target` and, when the statement has it, ?2 = `fallback`.
std::expected<void, std::string> run_with(db::Connection& connection, std::string_view sql, const std::string& target,
                                          const std::optional<std::string>* fallback) {
  ASSIGN_OR_RETURN(auto statement, db::text_result(connection.prepare(sql)));
  RETURN_IF_ERROR(db::text_result(statement.bind(1, target)));
  if (fallback != nullptr) RETURN_IF_ERROR(db::text_result(statement.bind(2, *fallback)));
  return db::text_result(statement.run());
}

std::expected<std::optional<std::string>, std::string> choose_fallback(db::Connection& connection,
                                                                       const std::string& target,
                                                                       const std::optional<std::string>& preferred) {
  ASSIGN_OR_RETURN(auto statement, db::text_result(connection.prepare(kFallbackSql)));
  RETURN_IF_ERROR(db::text_result(statement.bind(1, target)));
  RETURN_IF_ERROR(db::text_result(statement.bind(2, preferred)));
  ASSIGN_OR_RETURN(const bool found, db::text_result(statement.step()));
  if (!found) return std::optional<std::string>{};
  ASSIGN_OR_RETURN(auto id, db::text_result(statement.column_text(0)));
  return std::optional<std::string>(std::move(id));
}

// Moves everything that names `target` to the fallback and deletes the row, in one transaction: rolled back as a
// whole at the first failure.
std::expected<void, std::string> remove_sensor_row(db::Connection& connection, const std::string& target,
                                                   const std::optional<std::string>& preferred) {
  ASSIGN_OR_RETURN(auto transaction, db::text_result(connection.begin()));
  ASSIGN_OR_RETURN(const std::optional<std::string> fallback, choose_fallback(connection, target, preferred));
  for (std::string_view table : kProfileTables) {
    RETURN_IF_ERROR(run_with(connection, move_profiles_sql(table), target, &fallback));
  }
  for (const BatchTables& tables : kBatchTables) {
    RETURN_IF_ERROR(run_with(connection, reset_combinations_sql(tables), target, nullptr));
    RETURN_IF_ERROR(run_with(connection, move_steps_sql(tables), target, &fallback));
  }
  RETURN_IF_ERROR(run_with(connection, kDeleteSql, target, nullptr));
  return db::text_result(transaction.commit());
}

std::expected<Json, RfError> list_sensors_answer(app::AppState& app) {
  auto sensors = receivers::list_sensor_rows(app.receivers);
  if (!sensors) return std::unexpected(RfError(std::move(sensors.error())));
  Json answer = Json::array();
  for (const rf::Sensor& sensor : *sensors) answer.push_back(rf::serialize_sensor(sensor));
  return answer;
}

std::expected<Json, RfError> active_sensor_answer(app::AppState& app) {
  auto sensor = get_active_sensor(app);
  if (!sensor) return std::unexpected(RfError(std::move(sensor.error())));
  const std::optional<rf::Sensor>& active = *sensor;
  if (!active.has_value()) return Json(nullptr);
  return Json(rf::serialize_sensor(*active));
}

struct ClearArgs {
  std::string session_token;
  std::optional<std::string> sensor_id;
};

std::expected<std::string, std::string> read_token(base::CommandArguments& arguments) {
  return arguments.get<std::string>("sessionToken");
}

std::expected<ClearArgs, std::string> read_clear_args(base::CommandArguments& arguments) {
  ClearArgs args;
  ASSIGN_OR_RETURN(args.session_token, arguments.get<std::string>("sessionToken"));
  ASSIGN_OR_RETURN(args.sensor_id, arguments.get<std::optional<std::string>>("sensorId"));
  return args;
}

}  // namespace

std::expected<std::optional<rf::Sensor>, std::string> get_active_sensor(app::AppState& app) {
  ASSIGN_OR_RETURN(std::optional<rf::Sensor> sensor, receivers::get_current_sensor(app.receivers));
  if (!sensor) return std::optional<rf::Sensor>{};
  plc::ControllerSnapshot snapshot;
  {
    ASSIGN_OR_RETURN(auto plc, app.controller->plc_state.lock());
    snapshot = plc::build_controller_snapshot(*plc, app.receivers.monotonic_now());
  }
  if (!snapshot.sensor_serial_number || !snapshot.sensor_selected) return std::optional<rf::Sensor>{};
  // A serial that is no RQL ID (a placeholder row) cannot be the linked tool.
  const auto id = rf::parse_current_sensor_rql_id(sensor->serial);
  if (!id || rf::rql_id_value(*id) != *snapshot.sensor_serial_number) return std::optional<rf::Sensor>{};
  sensor->last_battery_percent = snapshot.battery_percent;
  return sensor;
}

std::expected<void, std::string> clear_current_sensor_pairing(app::AppState& app,
                                                              std::optional<std::string> sensor_id) {
  const std::string target(core::trim_white_space(sensor_id ? *sensor_id : rf::kPlaceholderSensorId));
  if (target.empty()) return std::unexpected(std::string(kBlankSensorIdText));

  std::optional<std::string> preferred;
  {
    ASSIGN_OR_RETURN(auto registry,
                     app.receivers.serial_connection.lock_reporting(app::kRfReceiverRegistryLockPoisonedText));
    if (registry->current_sensor_id != target) preferred = registry->current_sensor_id;
  }
  {
    ASSIGN_OR_RETURN(auto database, app.lock_database());
    RETURN_IF_ERROR(remove_sensor_row(*database, target, preferred));
  }

  // The receiver may have bound another sensor meanwhile; only the cleared one is unbound. A poisoned registry or
  // controller lock skips this part: the row is gone either way.
  bool unbound = false;
  if (auto registry = app.receivers.serial_connection.lock(); registry && (*registry)->current_sensor_id == target) {
    (*registry)->current_sensor_id.reset();
    unbound = true;
  }
  if (unbound) {
    receivers::clear_current_sensor_record(app.receivers);
    if (auto plc = app.controller->plc_state.lock()) plc::update_plc_sensor_state(**plc, std::nullopt);
  }

  ASSIGN_OR_RETURN(auto latest, app.latest_torque_sample.lock());
  latest->reset();
  return {};
}

void register_sensor_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock) {
  const auto localized = [](const RfError& error) { return localize_rf_error(error); };
  // The two reads need only the session's view of the work settings.
  const auto viewing = [clock](auto answer) {
    return [clock, answer](app::AppState& app, const std::string& token) -> std::expected<Json, RfError> {
      RETURN_IF_ERROR(require_rf_session(app, *clock, token, auth::Capability::ViewWorkSettings));
      return answer(app);
    };
  };
  registry.set_handler("list_sensors", app::make_command(read_token, viewing(list_sensors_answer), localized));
  registry.set_handler("get_active_sensor", app::make_command(read_token, viewing(active_sensor_answer), localized));
  registry.set_handler(
      "clear_current_sensor_pairing",
      app::make_command(
          read_clear_args,
          [clock](app::AppState& app, ClearArgs args) -> std::expected<Json, RfError> {
            RETURN_IF_ERROR(require_rf_session(app, *clock, args.session_token, auth::Capability::EditLiveTargets));
            auto cleared = clear_current_sensor_pairing(app, std::move(args.sensor_id));
            if (!cleared) return std::unexpected(RfError(std::move(cleared.error())));
            return Json(nullptr);
          },
          localized));
}

}  // namespace kestrane::commands
