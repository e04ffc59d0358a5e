#pragma once

// The fault history of the sensors: the command `list_sensor_fault_events` over the table `sensor_fault_events`,
// which the tool-fault persistence worker of the receiver sessions fills.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/json_reader.h"
#include "db/connection.h"

namespace kestrane::commands {

// One row of the fault history as the command answers it.
struct SensorFaultEvent {
  std::string id;
  std::string sensor_id;
  std::string sensor_serial;
  std::string sensor_model;
  std::int64_t sensor_channel = 0;
  std::string fault_code;
  std::string message;
  bool stops_work = false;
  std::string occurred_at_utc;
  std::optional<std::string> cleared_at_utc;  // none while the fault is open

  bool operator==(const SensorFaultEvent&) const = default;
};

// The JSON of a row: {"id","sensor_id","sensor_serial","sensor_model","sensor_channel","fault_code","message",
// "stops_work","occurred_at_utc","cleared_at_utc"} in this order, `cleared_at_utc` null while open.
base::Json sensor_fault_event_json(const SensorFaultEvent& event);

// Which rows to list: open ones only (true), cleared ones only (false) or all (none); of one sensor or of all.
struct SensorFaultEventQuery {
  std::optional<bool> active_only;
  std::optional<std::string> sensor_id;
  std::int64_t limit = 100;  // clamped to 1 .. 500
  std::int64_t offset = 0;   // negative counts as 0
};

inline constexpr std::int64_t kSensorFaultEventsMaxLimit = 500;

// The rows of `query`, newest `occurred_at_utc` first and, of equal times, the row stored later first, on a
// connection the caller has locked. A database failure gives its own text.
std::expected<std::vector<SensorFaultEvent>, std::string> list_sensor_fault_events(db::Connection& connection,
                                                                                   const SensorFaultEventQuery& query);

// Registers `list_sensor_fault_events` (arguments sessionToken, activeOnly, sensorId, limit, offset; capability
// view_system_settings at the current instant of `clock`). A poisoned database lock answers "資料庫連線鎖定失敗。";
// errors go through the RF command error mapping.
void register_sensor_fault_commands(app::CommandRegistry& registry, const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
