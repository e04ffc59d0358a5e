#pragma once

// What the torque angle, torque test and dynamic torque captures share: the failure texts of a profile's condition
// and unit, the newest profile row, the sensor identity in a record's head, the hand-over to the controller, the next
// local sequence of a record table and the pending count they answer once their write has committed. Nothing here takes
// a lock; the database helpers run on the connection the capture holds ("SQLite connection").

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_mode_kind.h"
#include "db/connection.h"
#include "db/record_store/measurement_records.h"
#include "plc/controller_publication.h"
#include "sensors/sensor_registry.h"
#include "work/capture_result.h"

namespace kestrane::app {
class AppState;
}  // namespace kestrane::app

namespace kestrane::work {

// The source node of every record this program captures.
inline constexpr std::string_view kLocalSourceNode = "local-node";

// The failure text of a profile condition outside the supported set: "不支援的 profile 扭矩條件：" + the text as
// stored + "。".
std::string unsupported_profile_condition_text(std::string_view condition);

// The failure text of a unit outside the unit table: the debug text of the unsupported-unit rule error.
std::string capture_unit_text(std::string_view unit);

// Copies model, tool type, serial, ability and channel of `sensor` into `head`; all stay absent without one.
void apply_sensor_to_head(record_store::NewMeasurementHead& head, const std::optional<sensors::SensorBinding>& sensor);

// The head of a new record of this program: the local sequence, source node "local-node", `workstation`, slot 1,
// the operator and the sensor's model, tool type, serial, ability and channel (all absent without a sensor row).
// The device id is left absent.
record_store::NewMeasurementHead new_record_head(std::int64_t local_sequence, std::string workstation,
                                                 CaptureOperator capture_operator,
                                                 const std::optional<sensors::SensorBinding>& sensor);

// Whether every number a capture is about to store (its own values and its scaled curve) is finite. Inputs are
// finite, but a torque factor or multiplier ratio far out of range can scale a torque to infinity and a tiny gear
// ratio can divide an angle to it; such a record is refused with the mode's own text for a measurement it cannot
// take, and nothing is stored.
bool stored_values_finite(std::initializer_list<double> values,
                          const std::vector<record_store::ChartSample>& chart = {});

// Runs a profile query ordered newest first and steps to its first row: the statement on that row, "Query returned
// no rows" for an empty table, or the database's text.
std::expected<db::Statement, std::string> newest_profile_row(db::Connection& connection, std::string_view sql);

// What every mode capture hands to the controller in the same way, beside the values of its own mode.
struct CapturedMeasurement {
  std::optional<sensors::SensorBinding> sensor;  // serial, model and ability text; all absent without a sensor row
  std::string condition;                         // the torque condition as stored in the profile
  std::string workstation;
  std::string operator_id;
  std::string display_unit;
  std::string measured_at;
  std::string workpiece_number;
  std::string qc_status;
};

// Completes `record` (the mode's own values) with `measurement` and publishes it with the work mode `mode`.
void publish_mode_capture(app::AppState& app, core::WorkModeKind mode, plc::ControllerResultRecord record,
                          CapturedMeasurement measurement);

// Runs a "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM <table>" statement: the next local sequence of that
// table, counting soft-deleted rows, 1 for an empty table; or the database's text.
std::expected<std::int64_t, std::string> query_next_local_sequence(db::Connection& connection, std::string_view sql);

// The rows of `sync_outbox` still waiting after a committed write, counted anew with the backlog count. When that
// count fails the record is stored all the same, so the count the write took inside its transaction is answered
// instead and the failure is logged.
std::int64_t pending_outbox_after_write(db::Connection& connection, const record_store::MeasurementWrite& write);

}  // namespace kestrane::work
