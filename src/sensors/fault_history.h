#pragma once

// The fault history of the sensors, the table `sensor_fault_events`: a row per fault a sensor raised, open until
// the fault clears. The receiver sessions' persistence worker writes it, the history command reads it. Every
// function works on an open connection that the caller has locked (lock "SQLite connection") and takes no lock of
// its own; a database failure is SQLite's, result code and message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kestrane::sensors {

// One row of the fault history.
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

// Which rows to list: open ones only (true), cleared ones only (false) or all (none); of one sensor or of all.
struct SensorFaultEventQuery {
  std::optional<bool> active_only;
  std::optional<std::string> sensor_id;
  std::int64_t limit = 100;  // clamped to 1 .. 500
  std::int64_t offset = 0;   // negative counts as 0
};

inline constexpr std::int64_t kSensorFaultEventsMaxLimit = 500;

// The rows of `query`, newest `occurred_at_utc` first and, of equal times, the row stored later first.
db::Result<std::vector<SensorFaultEvent>> list_sensor_fault_events(db::Connection& connection,
                                                                   const SensorFaultEventQuery& query);

// A fault as it opens: the sensor's identity as its row holds it then ('' and 0 when it has none), the fault and
// the UTC time it was reported.
struct OpenedSensorFault {
  std::string_view sensor_id;
  std::string_view sensor_serial;
  std::string_view sensor_model;
  std::int64_t sensor_channel = 0;
  std::string_view fault_code;
  std::string_view message;
  bool stops_work = false;
  std::string_view occurred_at_utc;
};

// Opens a row (a new random id, not cleared) unless a row of that sensor and code is still open, which then stays
// the open one. Repeating it is harmless.
db::Result<void> open_sensor_fault(db::Connection& connection, const OpenedSensorFault& fault);

// Clears the open rows of that sensor and code at `cleared_at_utc`; none open is no error. Repeating it is harmless.
db::Result<void> clear_sensor_fault(db::Connection& connection, std::string_view sensor_id, std::string_view fault_code,
                                    std::string_view cleared_at_utc);

}  // namespace kestrane::sensors
