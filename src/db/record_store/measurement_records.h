#pragma once

// The four measurement record kinds of the record store (torque test, torque angle, static torque, dynamic
// torque): the records as read back, their JSON forms and sync payloads, the inputs the captures hand over, the
// writes and the read-backs by id. Nothing here takes a lock: the caller holds "SQLite connection" for each call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/record_views.h"
#include "db/record_store/records.h"

namespace kestrane::record_store {

class PendingCountMemo;  // db/record_store/sync_outbox.h

// ---- The four kinds ----------------------------------------------------------------------------------------------
//
// Each kind is the struct of the fields its record stores (the write takes it as it is) and begins with the same
// twelve fields (the head). Its column table (measurement_tables.h) names every column once; the write, the
// read-back and the list rows are views of it. The read-back is Stored<kind> (with the id and time stamps the
// database adds) and the static list row of the controller Listed<kind>. Field names are the keys of the JSON
// forms; the sensor's model and serial are stored in the columns `device_model` and `device_serial`.

// A curve point of the static and dynamic torque captures: no angle.
struct StaticTorqueChartSampleInput {
  std::int64_t sample_index = 0;
  double time_seconds = 0.0;
  double torque = 0.0;
};

// The first twelve fields of every measurement record; the sensor's five (the base) are the last of them in the
// table. The operator's id and name are required by the write and
// by the read-back, but a list row answers null for a NULL column.
struct MeasurementHead : SensorFields {
  std::int64_t local_sequence = 0;  // drawn by the capture before the write
  std::string source_node_id;       // "local-node" for this program's captures
  std::string workstation_id;
  std::int64_t workstation_slot = 0;
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::optional<std::string> device_id;
};

// Torques are in newton metres; `torque_unit` is replaced by "Nm" by the write whatever it holds, and
// `display_torque_unit` is the unit the operator works in.
struct TorqueTestMeasurement : MeasurementHead {
  std::string workpiece_number;
  std::optional<double> start_torque;
  double target_torque = 0.0;
  double target_angle = 0.0;
  double angle_torque = 0.0;
  double let_go_angle = 0.0;
  double let_go_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  double multiplier = 0.0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  double gear_ratio = 1.0;  // set by the write from the ratio given beside the record
  std::int64_t batch_count = 1;
  std::string qc_status;
  std::string measured_at_utc;
  std::vector<ChartSample> chart_samples;
};

struct TorqueAngleMeasurement : MeasurementHead {
  std::optional<std::string> combination_no;
  std::string workpiece_number;
  std::string work_mode;
  double start_torque = 0.0;
  double target_torque = 0.0;
  double target_angle = 0.0;
  double actual_torque = 0.0;
  double actual_angle = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string torque_condition;
  double torque_precision_percent = 0.0;
  std::string angle_condition;
  double angle_precision = 0.0;
  std::string control_mode;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  double gear_ratio = 1.0;  // set by the write from the ratio given beside the record
  std::string qc_status;
  std::string measured_at_utc;
  std::vector<ChartSample> chart_samples;
};

struct StaticTorqueMeasurement : MeasurementHead {
  std::string workpiece_number;
  std::optional<double> start_torque;
  std::string work_mode;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  bool multiplier_enabled = false;
  double multiplier_ratio = 1.0;
  std::string qc_status;
  std::string measured_at_utc;
  std::vector<StaticTorqueChartSampleInput> chart_samples;
};

// `work_mode` is stored by the table's default, never by the write. The capture sets every optional setting; a
// record read back has them absent where the row holds NULL.
struct DynamicTorqueMeasurement : MeasurementHead {
  std::string workpiece_number;
  std::string work_mode;
  double target_torque = 0.0;
  double actual_torque = 0.0;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string condition;
  double precision_percent = 0.0;
  std::string tool_type;
  std::optional<std::string> torque_sampling_mode;
  std::optional<std::int64_t> target_work_time_ms;
  std::optional<bool> detect_work_time;
  std::optional<bool> pulse_detection_enabled;
  std::optional<bool> work_time_reminder_enabled;
  std::optional<bool> batch_enabled;
  std::optional<std::int64_t> batch_count;
  std::optional<bool> multiplier_enabled;
  std::optional<double> multiplier_ratio;
  std::string time_condition;
  double time_precision_seconds = 0.0;
  std::int64_t pulse = 0;
  std::int64_t pulse_threshold = 0;
  double maximum_torque_time_seconds = 0.0;
  std::string qc_status;
  std::string measured_at_utc;
  std::vector<StaticTorqueChartSampleInput> chart_samples;
};

// ---- Records as read back ----------------------------------------------------------------------------------------
//
// The head, the kind's own fields and the tail (the QC status, the times and the schema version); the torque test
// and torque angle records then carry their curve in ascending `sample_index`. The static and dynamic read-backs
// leave `display_torque_unit` out (always absent). The JSON form lists the members by key, so the place of a field
// in the C++ type does not matter.
using TorqueTestRecord = Stored<TorqueTestMeasurement>;
using TorqueAngleRecord = Stored<TorqueAngleMeasurement>;
using StaticTorqueRecord = Stored<StaticTorqueMeasurement>;
using DynamicTorqueRecord = Stored<DynamicTorqueMeasurement>;

// One static record as the static confirmations publish it to the controller: the stored values with the list's
// defaults (`work_mode` 'peak', `workstation_id` '' and the multiplier off at ratio 1.0 when NULL), its chart sample
// count and the sensor's model, serial and ability.
using StaticTorqueListRow = Listed<StaticTorqueMeasurement>;

// ---- JSON forms and sync payloads ---------------------------------------------------------------------------------

// The record's JSON form: one member per field of its read-back (35, 36, 27 and 41 members), absent values and
// non-finite reals as null; the torque test and torque angle forms end with "chart_samples". Fails only with the JSON
// library's text.
std::expected<JsonObject, std::string> serialize_torque_test_record(const TorqueTestRecord& record);
std::expected<JsonObject, std::string> serialize_torque_angle_record(const TorqueAngleRecord& record);
std::expected<JsonObject, std::string> serialize_static_torque_record(const StaticTorqueRecord& record);
std::expected<JsonObject, std::string> serialize_dynamic_torque_record(const DynamicTorqueRecord& record);

// The sync payload text of a record as read back: its JSON form with "torque_unit" "Nm" and "display_torque_unit"
// the given unit (null when none), compact, keys in ascending byte order. A failure is a conversion failure of the
// database layer carrying the JSON library's text or "sync payload must serialize as a JSON object".
db::Result<std::string> build_torque_test_sync_payload(const TorqueTestRecord& record,
                                                       std::optional<std::string_view> display_torque_unit);
db::Result<std::string> build_torque_angle_sync_payload(const TorqueAngleRecord& record,
                                                        std::optional<std::string_view> display_torque_unit);
db::Result<std::string> build_static_torque_sync_payload(const StaticTorqueRecord& record,
                                                         std::optional<std::string_view> display_torque_unit);
db::Result<std::string> build_dynamic_torque_sync_payload(const DynamicTorqueRecord& record,
                                                          std::optional<std::string_view> display_torque_unit);

// ---- Read-backs by id ----------------------------------------------------------------------------------------------
//
// One stored row by id, deleted or not, read on the caller's connection (inside its transaction it sees the
// uncommitted row). Columns are read by position with typed reads: text takes TEXT that is valid UTF-8, an integer
// INTEGER, a real REAL or INTEGER, a boolean INTEGER (0 false, any other true), an optional field also NULL; the
// first column that its field refuses fails the read with that column's error and the later ones are not read. No
// row fails with "Query returned no rows" (and then no chart sample is read). The torque test and torque angle
// readers also gather the curve in ascending `sample_index`; a bad chart row fails the whole read. The static and
// dynamic readers leave `display_torque_unit` out (absent whatever the row holds). Each read prepares its
// statements anew and writes nothing.
db::Result<TorqueTestRecord> load_torque_test_record(db::Connection& connection, std::string_view id);
db::Result<TorqueAngleRecord> load_torque_angle_record(db::Connection& connection, std::string_view id);
db::Result<StaticTorqueRecord> load_static_torque_record(db::Connection& connection, std::string_view id);
db::Result<DynamicTorqueRecord> load_dynamic_torque_record(db::Connection& connection, std::string_view id);

// The static row of record `id` as StaticTorqueListRow, read as the other read-backs (real columns also take
// integers; a NULL where none is allowed or another storage class fails with the column's error; no row is "Query
// returned no rows").
db::Result<StaticTorqueListRow> load_static_torque_list_row(db::Connection& connection, std::string_view id);

// Steps a chart sample statement whose columns are `sample_index`, `time_seconds`, `torque` and `angle` once: the
// next sample, or none when the rows are exhausted. A failed step or an unacceptable column (NULL included) puts
// its error into `error` (replacing one already there) and gives none, which ends the gathering.
std::optional<ChartSample> next_chart_sample_row(db::Statement& rows, std::optional<db::Error>& error);

// ---- Local sequences ---------------------------------------------------------------------------------------------
//
// The next local sequence of a kind's record table: one above the highest ever stored (soft-deleted rows count), 1
// for an empty table; or the database's error.
db::Result<std::int64_t> next_torque_test_local_sequence(db::Connection& connection);
db::Result<std::int64_t> next_torque_angle_local_sequence(db::Connection& connection);
db::Result<std::int64_t> next_static_torque_local_sequence(db::Connection& connection);
db::Result<std::int64_t> next_dynamic_torque_local_sequence(db::Connection& connection);

// ---- Writes ---------------------------------------------------------------------------------------------------------

// What a write answers: the new record's id and the rows of `sync_outbox` still waiting for sync ('pending' or
// 'in_progress', every kind), counted inside the write's transaction after its own outbox rows. A capture answers
// that count when its own count after the commit fails, so a stored record is never reported as a failure.
struct MeasurementWrite {
  std::string record_id;
  std::int64_t pending_outbox_count = 0;
};

// Each write stores one measurement in one transaction of its own on the caller's connection ("BEGIN DEFERRED"):
// the record row (id, the input's fields, `torque_unit` "Nm", both time stamps from SQLite, schema version 3), its
// chart sample rows in input order, one statistics snapshot, the record read back and its sync payload built once,
// one "create" outbox row per enabled sync target kind ("mysql" when none is enabled) carrying that payload, and
// the system log row "Created <kind> record"; then it counts the pending outbox rows and commits. Any failure
// rolls everything back ("ROLLBACK") and answers the failing step's error unchanged: nothing of the write remains.
//
// The torque test and torque angle rows also store the gear ratio given beside the record. The torque angle write
// stores a `workstation_id` of exactly "local-workstation" as ""; the static write does the same and also stores a
// `workpiece_number` of exactly "AUTO-STATIC" as "". The static snapshot records sample count 1 and the actual
// torque as minimum, maximum and average; the static chart rows store angle 0.0, the dynamic ones no angle.
//
// With `pending_count` (the writing connection's PendingCountMemo) the pending count is taken from it instead of
// counting every waiting row; the number answered is the same.
db::Result<MeasurementWrite> insert_torque_test_record(db::Connection& connection, TorqueTestMeasurement record,
                                                       double gear_ratio, PendingCountMemo* pending_count = nullptr);
db::Result<MeasurementWrite> insert_torque_angle_record(db::Connection& connection, TorqueAngleMeasurement record,
                                                        double gear_ratio, PendingCountMemo* pending_count = nullptr);
db::Result<MeasurementWrite> insert_static_torque_record(db::Connection& connection, StaticTorqueMeasurement record,
                                                         PendingCountMemo* pending_count = nullptr);
db::Result<MeasurementWrite> insert_dynamic_torque_record(db::Connection& connection, DynamicTorqueMeasurement record,
                                                          PendingCountMemo* pending_count = nullptr);

}  // namespace kestrane::record_store
