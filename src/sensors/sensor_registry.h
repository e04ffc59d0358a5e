#pragma once

// The registry of paired sensors: the `sensors` table as the rest of the system sees it. Every function here
// works on an open connection that its caller has already locked (lock "SQLite connection") and runs on the
// caller's thread; none of them takes a lock of its own. Errors are values: a database failure carries SQLite's
// own message text unless a function states another text.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace kestrane::sensors {

// A sensor's four identity bytes (its RQL ID) as the receiver reports them, most significant byte first: the same
// array as the frame codec's identity bytes.
using RqlId = std::array<std::uint8_t, 4>;

// The id that older databases gave their placeholder sensor, and the placeholder's serial. The first sensor
// paired takes that row over, so profiles that still name the placeholder follow the real sensor.
inline constexpr std::string_view kPlaceholderSensorId = "default-sensor-1";
inline constexpr std::string_view kPlaceholderSensorSerial = "DEFAULT-0001";

// One row of `sensors`. `serial` is the decimal form of the RQL ID for every sensor stored by pairing; rows of
// earlier versions may hold another text. `ability` is the rated capacity in newton metres.
struct Sensor {
  std::string id;
  std::int64_t channel = 0;
  std::string model;
  std::string serial;
  double ability = 0.0;
  std::int64_t tool_type = 0;
  std::optional<std::int64_t> last_battery_percent;

  bool operator==(const Sensor&) const = default;
};

// The JSON form of a sensor: exactly the keys id, channel, model, serial, ability, tool_type and
// last_battery_percent (null when none), in that order.
nlohmann::ordered_json serialize_sensor(const Sensor& sensor);

// What a record row needs of its sensor.
struct SensorBinding {
  std::string model;
  std::int64_t tool_type = 0;
  std::string serial;
  double ability = 0.0;
  std::int64_t channel = 0;

  bool operator==(const SensorBinding&) const = default;
};

// Every sensor, ordered by channel ascending (rows sharing a channel in SQLite's order). `id`, `model`, `serial`
// must be TEXT, `channel` and `tool_type` INTEGER, `ability` REAL or INTEGER, `last_battery_percent` INTEGER or
// NULL; a value of another storage class fails the whole read (the database's failure as SQLite gave it, or the
// typed read's), and no partial list is returned.
db::Result<std::vector<Sensor>> read_sensor_rows(db::Connection& connection);

// The identity fields of the sensor `sensor_id`, or none when no row has that id; a failed read is the database's
// failure as SQLite gave it.
db::Result<std::optional<SensorBinding>> load_sensor_binding(db::Connection& connection, std::string_view sensor_id);

// The rated capacity in newton metres of the sensor `sensor_id` (REAL or INTEGER), or none when no row has that
// id; another storage class fails with the column error.
db::Result<std::optional<double>> read_sensor_capacity(db::Connection& connection, std::string_view sensor_id);

// A stored sensor's serial text and RF channel as stored.
struct SensorAddress {
  std::string serial;
  std::int64_t channel = 0;

  bool operator==(const SensorAddress&) const = default;
};

// Reads the serial and the channel of the sensor `sensor_id` through the connection's statement cache. No row
// fails with "Query returned no rows" (SQLITE_DONE); a serial that is not TEXT or a channel that is not INTEGER
// (NULL included) fails with the column type error.
db::Result<SensorAddress> read_sensor_address(db::Connection& connection, std::string_view sensor_id);

// A stored sensor's serial text and an RF channel that fits the frames' one byte.
struct SensorSerialChannel {
  std::string serial;
  std::uint8_t channel = 0;

  bool operator==(const SensorSerialChannel&) const = default;
};

// `read_sensor_address`, and a channel outside 0 to 255 fails with a range error (SQLITE_RANGE).
db::Result<SensorSerialChannel> query_sensor_serial_channel(db::Connection& connection, std::string_view sensor_id);

// Why `check_target_torque_for_sensor` refused a target, with the values its text shows. The texts are the
// families': each family that runs the check turns these into kinds of its own.
enum class TargetCheckKind : std::uint8_t {
  SensorNotFound,    // value: the sensor id (the sensor is unknown or cannot be read)
  CapacityInvalid,   // values: the model and the serial (the capacity is not a finite positive number)
  UnitUnsupported,   // value: the unit, which is no torque unit
  TargetOutOfRange,  // values: the model, the serial, and the range's ends written with two decimals
};

struct TargetCheckFailure {
  TargetCheckKind kind = TargetCheckKind::SensorNotFound;
  std::vector<std::string> values;

  bool operator==(const TargetCheckFailure&) const = default;
};

// Checks that `target` (in `unit`) lies within 10 % to 100 % of the sensor's rated capacity, both ends widened
// by sixteen machine epsilons scaled by max(1, capacity).
std::expected<void, TargetCheckFailure> check_target_torque_for_sensor(db::Connection& connection,
                                                                       std::string_view sensor_id, double target,
                                                                       std::string_view unit);

// Why `parse_current_sensor_rql_id` refused a serial.
enum class RqlIdRefusal : std::uint8_t {
  NotHex,    // neither the decimal form nor eight hexadecimal digits
  NotValid,  // an empty text, or a decimal value above 4294967295
};

// The diagnostic texts of the two refusals (`rql_id_refusal_text`).
inline constexpr std::string_view kSerialNotHexRqlId =
    "Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work.";
inline constexpr std::string_view kSerialNotValidRqlId = "Current sensor serial is not a valid RQL ID.";

// Turns a stored serial back into the four identity bytes. After trimming Unicode white space: an all-digit text
// is the decimal form (an unsigned 32-bit number, most significant byte first) unless it is exactly eight digits
// starting with 0; that text and any eight-byte text holding a non-digit are the hexadecimal form (pairs in text
// order, byte 0 first). Anything else is refused as `NotHex`, or as `NotValid` for an empty text or a decimal value
// above 4294967295.
std::expected<RqlId, RqlIdRefusal> parse_current_sensor_rql_id(std::string_view serial);

// The text of a refusal: `kSerialNotHexRqlId` or `kSerialNotValidRqlId`.
std::string_view rql_id_refusal_text(RqlIdRefusal refusal);

// What a pairing answer tells of the sensor: its identity, RF channel, model name, rated capacity in newton metres
// and tool type.
struct PairedSensor {
  RqlId rql_id{};
  std::int64_t channel = 0;
  std::string model;
  double ability = 0.0;
  std::int64_t tool_type = 0;
};

// Stores the sensor that answered a pairing and points the unfinished setups at it; returns the sensor's id. The
// row is found by its serial in either text form (decimal, or eight upper-case hexadecimal digits), else the
// placeholder row is taken over, else a new row "sensor-" + hexadecimal RQL ID is made. An existing row keeps its
// id, creation time and battery level; its serial becomes the decimal form. Must run inside the caller's
// transaction: a failure, SQLite's, leaves the undoing of earlier statements to it.
db::Result<std::string> upsert_paired_sensor(db::Connection& connection, const PairedSensor& sensor);

// Points every profile and every step of a batch combination whose setup is not completed at `sensor_id`. Stops at
// the first failing statement without undoing the earlier ones (the caller's transaction decides).
db::Result<void> propagate_sensor_to_setups(db::Connection& connection, std::string_view sensor_id);

enum class BatteryStoreOutcome { Changed, Unchanged, NotStored };

// Stores a reported battery level when the stored one is NULL or differs by at least 10 points. `connection` is
// the locked connection, or null when taking the lock failed; `sensor_id` the receiver's current sensor, if any.
// NotStored covers a missing lock, a missing sensor and a database failure (whose text is dropped); Unchanged means
// no row qualified. A battery-only change does not raise the PLC settings revision.
BatteryStoreOutcome store_battery_percent(db::Connection* connection, const std::optional<std::string>& sensor_id,
                                          std::uint8_t battery);

}  // namespace kestrane::sensors
