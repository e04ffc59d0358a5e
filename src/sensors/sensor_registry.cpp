/*
 * Reads, writes and checks rows of the `sensors` table, and turns a sensor's four identity bytes
 * into stored text and back. Pairing is the main write: upsert_paired_sensor finds or makes the
 * row, stores the serial in decimal form and then has propagate_sensor_to_setups point the
 * unfinished setups at it. parse_current_sensor_rql_id later recovers the four bytes from that
 * serial. The readers take columns by position, so a select list and the reads that follow it must
 * change together. No transaction is started here, so undoing a half-finished series of writes is
 * up to the caller.
 */
#include "sensors/sensor_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/expected_macros.h"
#include "core/hex_text.h"
#include "core/torque_unit.h"
#include "core/white_space.h"
#include "db/indicator_settings.h"

namespace kestrane::sensors {

namespace {

constexpr int kSqliteRange = 25;  // SQLITE_RANGE
constexpr int kSqliteDone = 101;  // SQLITE_DONE

// Reads one `sensors` row selected as (id, channel, model, serial, ability, tool_type, last_battery_percent).
db::Result<Sensor> read_sensor(const db::Statement& row) {
  Sensor sensor;
  auto id = row.column_text(0);
  if (!id) return std::unexpected(id.error());
  auto channel = row.column_int64(1);
  if (!channel) return std::unexpected(channel.error());
  auto model = row.column_text(2);
  if (!model) return std::unexpected(model.error());
  auto serial = row.column_text(3);
  if (!serial) return std::unexpected(serial.error());
  auto ability = row.column_double(4);
  if (!ability) return std::unexpected(ability.error());
  auto tool_type = row.column_int64(5);
  if (!tool_type) return std::unexpected(tool_type.error());
  // The battery is the one column that may be NULL here; pairing inserts a row without naming it.
  auto battery = row.column_optional_int64(6);
  if (!battery) return std::unexpected(battery.error());
  // The values are matched to fields by position, so this order must stay that of Sensor's
  // declaration.
  return Sensor{std::move(*id), *channel, std::move(*model), std::move(*serial), *ability, *tool_type, *battery};
}

// Runs a one-parameter statement that writes.
db::Result<void> run_with_id(db::Connection& connection, std::string_view sql, std::string_view id) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return bound;
  return statement->run();
}

// Reads two characters per byte without checking the length, so the text must hold at least eight;
// the calls below are made only for texts of exactly eight. "0A1B2C3D" gives the bytes 0A, 1B, 2C,
// 3D.
std::expected<RqlId, RqlIdRefusal> parse_hex_rql_id(std::string_view text) {
  RqlId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = core::hex_digit_value(text[2 * i]);
    const int low = core::hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(RqlIdRefusal::NotHex);
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

// The two text forms of an identity: the decimal value of the four bytes read most significant first (the stored
// serial), and eight upper-case hexadecimal digits (the serial of older rows and the new row's id).
std::string decimal_rql_id(const RqlId& id) {
  // Each byte is widened to unsigned 32 bits before the shift; as a plain int, a first byte of 80
  // hexadecimal or more would reach the sign bit and print as a negative number. The bytes 0A 1B
  // 2C 3D give "169552957".
  return std::to_string((std::uint32_t{id[0]} << 24) | (std::uint32_t{id[1]} << 16) | (std::uint32_t{id[2]} << 8) |
                        std::uint32_t{id[3]});
}

// Two digits per byte keep the leading zeros, so the text is eight characters long for every
// identity: 00 01 02 03 gives "00010203".
std::string hex_rql_id(const RqlId& id) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", id[0], id[1], id[2], id[3]);
}

// The setup_completed test leaves finished setups on the sensor they already name. Steps of batch
// combinations need a subquery and are handled in propagate_sensor_to_setups.
constexpr std::array<const char*, 5> kProfileSensorUpdates{
    "UPDATE measurement_profiles SET sensor_id = ?1 WHERE setup_completed = 0",
    "UPDATE dynamic_torque_profiles SET sensor_id = ?1 WHERE setup_completed = 0",
    "UPDATE torque_angle_profiles SET sensor_id = ?1 WHERE setup_completed = 0",
    "UPDATE torque_test_profiles SET sensor_id = ?1 WHERE setup_completed = 0",
    "UPDATE tool_inspection_profiles SET sensor_id = ?1 WHERE setup_completed = 0",
};

}  // namespace

// An ordered_json keeps its keys in the order they are added, so the order of these assignments is
// the order of the output.
nlohmann::ordered_json serialize_sensor(const Sensor& sensor) {
  nlohmann::ordered_json json;
  json["id"] = sensor.id;
  json["channel"] = sensor.channel;
  json["model"] = sensor.model;
  json["serial"] = sensor.serial;
  json["ability"] = sensor.ability;
  json["tool_type"] = sensor.tool_type;
  // A default-constructed JSON value is null, so the key is present even without a battery level.
  // Both branches are JSON values because the conditional needs one common type.
  json["last_battery_percent"] =
      sensor.last_battery_percent ? nlohmann::ordered_json(*sensor.last_battery_percent) : nlohmann::ordered_json();
  return json;
}

db::Result<std::vector<Sensor>> read_sensor_rows(db::Connection& connection) {
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare("SELECT id, channel, model, serial, ability, tool_type, last_battery_percent "
                                      "FROM sensors ORDER BY channel ASC"));
  std::vector<Sensor> sensors;
  while (true) {
    ASSIGN_OR_RETURN(const bool has_row, statement.step());
    if (!has_row) break;
    ASSIGN_OR_RETURN(Sensor sensor, read_sensor(statement));
    sensors.push_back(std::move(sensor));
  }
  return sensors;
}

// There are two layers to check: a failed result is a database error, while a good result holding
// an empty optional means that no row has this id.
db::Result<std::optional<SensorBinding>> load_sensor_binding(db::Connection& connection, std::string_view sensor_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached("SELECT model, tool_type, serial, ability, channel\n"
                                                             "         FROM sensors\n"
                                                             "         WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, sensor_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::optional<SensorBinding>{};
  ASSIGN_OR_RETURN(std::string model, statement.column_text(0));
  ASSIGN_OR_RETURN(const std::int64_t tool_type, statement.column_int64(1));
  ASSIGN_OR_RETURN(std::string serial, statement.column_text(2));
  ASSIGN_OR_RETURN(const double ability, statement.column_double(3));
  ASSIGN_OR_RETURN(const std::int64_t channel, statement.column_int64(4));
  return SensorBinding{std::move(model), tool_type, std::move(serial), ability, channel};
}

db::Result<std::optional<double>> read_sensor_capacity(db::Connection& connection, std::string_view sensor_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached("SELECT ability FROM sensors WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, sensor_id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::optional<double>();
  ASSIGN_OR_RETURN(const double ability, statement.column_double(0));
  return std::optional<double>(ability);
}

// Unlike load_sensor_binding and read_sensor_capacity, this treats a missing row as a failure, so
// a caller that gets a value has a real row behind it.
db::Result<SensorAddress> read_sensor_address(db::Connection& connection, std::string_view sensor_id) {
  ASSIGN_OR_RETURN(db::Statement statement,
                   connection.prepare_cached("SELECT serial, channel FROM sensors WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, sensor_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(db::Error{kSqliteDone, std::string(db::kNoRowsText)});
  ASSIGN_OR_RETURN(std::string serial, statement.column_text(0));
  ASSIGN_OR_RETURN(const std::int64_t channel, statement.column_int64(1));
  return SensorAddress{std::move(serial), channel};
}

db::Result<SensorSerialChannel> query_sensor_serial_channel(db::Connection& connection, std::string_view sensor_id) {
  ASSIGN_OR_RETURN(SensorAddress address, read_sensor_address(connection, sensor_id));
  // The range is tested before the cast, which would otherwise wrap without notice: channel 256
  // would become 0.
  if (address.channel < 0 || address.channel > 255) {
    return std::unexpected(db::Error{
        kSqliteRange, fmt::format("column 1 (channel) holds {}, outside the range 0 to 255", address.channel)});
  }
  return SensorSerialChannel{std::move(address.serial), static_cast<std::uint8_t>(address.channel)};
}

// The checks run in a fixed order, and the first that fails decides the answer: the row, the
// capacity, the unit, then the range. Any database failure on the way, even a column of the wrong
// type, is reported as SensorNotFound, and its own text is dropped.
std::expected<void, TargetCheckFailure> check_target_torque_for_sensor(db::Connection& connection,
                                                                       std::string_view sensor_id, double target,
                                                                       std::string_view unit) {
  // Copies each value into a string of its own, in the order given, so the failure does not depend
  // on the statement or on the caller's views.
  const auto refused = [](TargetCheckKind kind, const auto&... values) {
    return std::unexpected(TargetCheckFailure{kind, {std::string(values)...}});
  };
  const auto not_found = [&] { return refused(TargetCheckKind::SensorNotFound, sensor_id); };
  auto statement = connection.prepare_cached("SELECT model, serial, ability FROM sensors WHERE id = ?1");
  if (!statement || !statement->bind(1, sensor_id)) return not_found();
  auto row = statement->step();
  if (!row || !*row) return not_found();
  auto model = statement->column_text(0);
  auto serial = statement->column_text(1);
  auto ability = statement->column_double(2);
  if (!model || !serial || !ability) return not_found();

  // This has to come before the range check: with an infinite capacity, min - tol would be NaN and
  // no finite target would be refused.
  if (!std::isfinite(*ability) || *ability <= 0.0) return refused(TargetCheckKind::CapacityInvalid, *model, *serial);
  auto newton_metres = core::torque_to_newton_metres(target, unit);
  if (!newton_metres) return refused(TargetCheckKind::UnitUnsupported, newton_metres.error().unit);

  const double min = 0.1 * *ability;
  // Rounding in the unit conversion or in 0.1 * capacity can push a target meant to be exactly on
  // an end slightly past it. For a capacity of 200 the range is 20 to 200 and the tolerance about
  // 7.1e-13, far too small to admit a target that is really outside.
  const double tol = std::max(1.0, *ability) * 16.0 * std::numeric_limits<double>::epsilon();
  const double value = *newton_metres;
  // NaN makes both comparisons false, so it would pass without the isfinite test.
  if (!std::isfinite(value) || value < min - tol || value > *ability + tol) {
    return refused(TargetCheckKind::TargetOutOfRange, *model, *serial, fmt::format("{:.2f}", min),
                   fmt::format("{:.2f}", *ability));
  }
  return {};
}

std::expected<RqlId, RqlIdRefusal> parse_current_sensor_rql_id(std::string_view serial) {
  const std::string_view text = core::trim_white_space(serial);
  // This is also true for an empty text, which therefore skips the next branch and is caught by
  // the empty check after it.
  const bool all_digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) {
    if (text.size() == 8) return parse_hex_rql_id(text);
    return std::unexpected(RqlIdRefusal::NotHex);
  }
  if (text.empty()) return std::unexpected(RqlIdRefusal::NotValid);
  // decimal_rql_id writes no leading zeros, so eight digits starting with 0 are taken as
  // hexadecimal: "00123456" gives 00 12 34 56. "12345678" has no such mark and is read as decimal,
  // which gives 00 BC 61 4E.
  if (text.size() == 8 && text.front() == '0') return parse_hex_rql_id(text);
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is:
    // it is at most 4294967295 before a step and so at most 42949672959 after it.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(RqlIdRefusal::NotValid);
  }
  // Reverses decimal_rql_id: 169552957 gives 0A 1B 2C 3D again.
  return RqlId{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string_view rql_id_refusal_text(RqlIdRefusal refusal) {
  return refusal == RqlIdRefusal::NotHex ? kSerialNotHexRqlId : kSerialNotValidRqlId;
}

// The id is settled in up to three tries before anything is written. The search by serial comes
// first, so pairing a known sensor again reuses its row even while the placeholder still exists.
db::Result<std::string> upsert_paired_sensor(db::Connection& connection, const PairedSensor& sensor) {
  const std::string decimal = decimal_rql_id(sensor.rql_id);
  const std::string hex = hex_rql_id(sensor.rql_id);

  std::optional<std::string> id;
  {
    auto statement = connection.prepare("SELECT id FROM sensors WHERE serial = ?1 OR serial = ?2 LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, decimal); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind(2, hex); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto found = statement->column_text(0);
      if (!found) return std::unexpected(found.error());
      id = std::move(*found);
    }
  }
  if (!id) {
    // The serial is tested as well as the id because a takeover keeps the id but replaces the
    // serial. Once one sensor has the row, the next new sensor no longer matches here and gets a
    // row of its own.
    auto statement = connection.prepare(
        "SELECT id FROM sensors\n"
        "                 WHERE id = 'default-sensor-1' AND serial = 'DEFAULT-0001'");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (*row) id = std::string(kPlaceholderSensorId);
  }
  // For the bytes 0A 1B 2C 3D the new id is "sensor-0A1B2C3D".
  if (!id) id = "sensor-" + hex;

  // One statement serves both a new and an existing row; `excluded` is the row the insert tried to
  // store. Columns missing from the update list keep their old values, whereas INSERT OR REPLACE
  // would delete the old row and lose its creation time and battery level.
  auto statement = connection.prepare(
      "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
      "         ON CONFLICT(id) DO UPDATE SET\n"
      "            channel = excluded.channel,\n"
      "            model = excluded.model,\n"
      "            serial = excluded.serial,\n"
      "            ability = excluded.ability,\n"
      "            tool_type = excluded.tool_type");
  if (!statement) return std::unexpected(statement.error());
  // All six binds run, in order, while the list is built; the loop then returns the error of the
  // first one that failed.
  for (auto bound :
       {statement->bind(1, *id), statement->bind(2, sensor.channel), statement->bind(3, sensor.model),
        statement->bind(4, decimal), statement->bind(5, sensor.ability), statement->bind(6, sensor.tool_type)}) {
    if (!bound) return std::unexpected(bound.error());
  }
  if (auto done = statement->run(); !done) return std::unexpected(done.error());

  // Runs after the row is written, so the setups are not pointed at an id that has no row yet.
  if (auto propagated = propagate_sensor_to_setups(connection, *id); !propagated) {
    return std::unexpected(propagated.error());
  }
  return *id;
}

db::Result<void> propagate_sensor_to_setups(db::Connection& connection, std::string_view sensor_id) {
  for (const char* sql : kProfileSensorUpdates) {
    if (auto done = run_with_id(connection, sql, sensor_id); !done) return std::unexpected(done.error());
  }
  // The completion flag is on the combination and not on its steps, so the steps are chosen
  // through combination_id.
  auto done = run_with_id(connection,
                          "UPDATE batch_steps\n"
                          "         SET sensor_id = ?1\n"
                          "         WHERE combination_id IN (\n"
                          "             SELECT id FROM batch_combinations WHERE setup_completed = 0\n"
                          "         )",
                          sensor_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

BatteryStoreOutcome store_battery_percent(db::Connection* connection, const std::optional<std::string>& sensor_id,
                                          std::uint8_t battery) {
  if (connection == nullptr || !sensor_id) return BatteryStoreOutcome::NotStored;
  // The test and the write are one statement, so no separate read is needed. With 80 stored, a
  // report of 71 changes nothing and 70 is stored. The difference is taken from the stored level
  // and not from the last report, so a slow drain still gets through once it adds up to 10. The
  // NULL test admits the first level, since a comparison with NULL is not true.
  auto statement = connection->prepare_cached(
      "UPDATE sensors\n"
      "         SET last_battery_percent = ?2\n"
      "         WHERE id = ?1\n"
      "           AND (\n"
      "             last_battery_percent IS NULL\n"
      "             OR ABS(last_battery_percent - ?2) >= 10\n"
      "           )");
  if (!statement) return BatteryStoreOutcome::NotStored;
  if (!statement->bind(1, *sensor_id) || !statement->bind(2, static_cast<std::int64_t>(battery))) {
    return BatteryStoreOutcome::NotStored;
  }
  if (!statement->run()) return BatteryStoreOutcome::NotStored;
  // The count has to be read straight after the update, before another write on this connection
  // replaces it. An id without a row also counts 0 and so gives Unchanged.
  return connection->changes() > 0 ? BatteryStoreOutcome::Changed : BatteryStoreOutcome::Unchanged;
}

}  // namespace kestrane::sensors
