#pragma once

// What the torque angle, torque test and dynamic torque captures share: the failure texts of a profile's condition
// and unit, the sensor identity in a record's head and in the controller's record, the next local sequence of a
// record table and the pending count they answer once their write has committed. Nothing here takes a lock; the
// database helpers run on the connection the capture holds ("SQLite connection").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "plc/controller_publication.h"
#include "rf/sensor_registry.h"

namespace kestrane::work {

// The source node of every record this program captures.
inline constexpr std::string_view kLocalSourceNode = "local-node";

// The failure text of a profile condition outside the supported set: "不支援的 profile 扭矩條件：" + the text as
// stored + "。".
std::string unsupported_profile_condition_text(std::string_view condition);

// The failure text of a unit outside the unit table: the debug text of the unsupported-unit rule error.
std::string capture_unit_text(std::string_view unit);

// Copies model, tool type, serial, ability and channel of `sensor` into `head`; all stay absent without one.
void apply_sensor_to_head(record_store::NewMeasurementHead& head, const std::optional<rf::SensorBinding>& sensor);

// Copies serial, model and ability text of `sensor` into `record`; all stay absent without one.
void apply_sensor_to_register_record(plc::ControllerResultRecord& record,
                                     const std::optional<rf::SensorBinding>& sensor);

// Runs a "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM <table>" statement: the next local sequence of that
// table, counting soft-deleted rows, 1 for an empty table; or the database's text.
std::expected<std::int64_t, std::string> query_next_local_sequence(db::Connection& connection, std::string_view sql);

// The rows of `sync_outbox` still waiting after a committed write, counted anew with the backlog count. When that
// count fails the record is stored all the same, so the count the write took inside its transaction is answered
// instead and the failure is logged.
std::int64_t pending_outbox_after_write(db::Connection& connection, const record_store::MeasurementWrite& write);

}  // namespace kestrane::work
