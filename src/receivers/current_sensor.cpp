#include "receivers/current_sensor.h"

#include <cmath>
#include <utility>

#include "base/expected_macros.h"

namespace kestrane::receivers {

std::expected<std::vector<sensors::Sensor>, rf::RfFault> list_sensor_rows(ReceiverRuntime& runtime) {
  ASSIGN_OR_RETURN(auto database, rf::take_lock(runtime.database));
  return sensors::read_sensor_rows(*database);
}

std::expected<std::optional<sensors::Sensor>, rf::RfFault> get_current_sensor(ReceiverRuntime& runtime) {
  std::optional<std::string> current;
  {
    ASSIGN_OR_RETURN(auto registry, rf::take_lock(runtime.serial_connection, kRfReceiverStateLockName));
    current = registry->current_sensor_id;
  }
  if (!current) return std::optional<sensors::Sensor>{};
  ASSIGN_OR_RETURN(std::vector<sensors::Sensor> rows, list_sensor_rows(runtime));
  for (sensors::Sensor& sensor : rows) {
    if (sensor.id == *current) return std::optional<sensors::Sensor>(std::move(sensor));
  }
  return std::optional<sensors::Sensor>{};
}

namespace {

// Drops the sensor and what was read from it: its live values and its last result belong to that sensor and are
// never shown under another one. The work target and the display unit belong to the work and the settings and stay.
void forget_sensor(plc::ControllerWorkRecord& record) {
  record.sensor.reset();
  record.forget_readings();
}

}  // namespace

std::expected<void, rf::RfFault> set_current_sensor(ReceiverRuntime& runtime, std::string sensor_id, std::string serial,
                                                    std::string model, double ability) {
  ASSIGN_OR_RETURN(auto record, rf::take_lock(runtime.controller->work_record));
  if (sensor_id.empty() || serial.empty() || model.empty() || !std::isfinite(ability) || !(ability > 0.0)) {
    forget_sensor(*record);
    return {};
  }
  plc::CurrentSensorIdentity next{std::move(sensor_id), std::move(serial), std::move(model), ability};
  if (record->sensor == next) return {};  // the same sensor keeps its live values and its last result
  forget_sensor(*record);
  record->sensor = std::move(next);
  return {};
}

void clear_current_sensor_record(ReceiverRuntime& runtime) {
  if (auto record = runtime.controller->work_record.lock()) forget_sensor(**record);
}

std::expected<void, rf::RfFault> update_plc_state_from_tool_info(ReceiverRuntime& runtime, const rf::ToolInfo& info) {
  const std::uint32_t serial_number = rf::rql_id_value(info.rql_id);
  {
    ASSIGN_OR_RETURN(auto plc, rf::take_lock(runtime.controller->plc_state));
    plc::update_plc_sensor_state(*plc, plc::PlcSensorState{.capacity_nm = static_cast<double>(info.ability),
                                                           .battery_percent = std::nullopt,
                                                           .serial_number = serial_number,
                                                           .model_code = info.type,
                                                           .selected = true,
                                                           .paired = true});
  }
  const std::string serial = std::to_string(serial_number);
  // A poisoned work record only keeps the read API's copy stale; the controller has the sensor.
  (void)set_current_sensor(runtime, serial, serial, std::string(rf::receiver_model_name(info.type)),
                           static_cast<double>(info.ability));
  return {};
}

}  // namespace kestrane::receivers
