#pragma once

// Batch operation records: one completed batch step, stored in `batch_operation_records` with its chart samples in
// `batch_operation_chart_samples`. The batch step completion writes them inside its own transaction; nothing here
// begins, commits or rolls back, and nothing takes a lock (the caller holds "SQLite connection").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/records.h"

namespace kestrane::record_store {

// One stored batch step as read back. `torque_unit` is always "Nm" and `display_torque_unit` always absent in a
// read-back record: the read leaves both columns out.
struct BatchOperationRecord {
  std::string id;
  std::int64_t local_sequence = 0;
  std::string source_node_id;
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::string batch_group_id;
  std::string batch_group_name;
  std::string batch_combination_id;
  std::string batch_combination_name;
  std::string batch_step_id;
  std::int64_t step_number = 0;
  std::string category;
  std::string workstation;
  std::string work_target;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<double> actual_torque;
  std::optional<double> actual_angle;
  std::optional<double> angle_torque;
  std::optional<double> let_go_angle;
  std::optional<double> let_go_torque;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string qc_status;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> time_condition;
  std::optional<double> time_precision;
  std::optional<std::string> control_mode;
  std::optional<std::string> tool_type;
  std::string source_record_kind;
  std::string source_record_id;
  std::string measured_at_utc;
  std::string created_at_utc;
  std::string updated_at_utc;
  std::optional<std::string> deleted_at_utc;
  std::int64_t schema_version = 0;
};

// What the batch step completion hands over for one new row, fields in the row's column order. `local_sequence`
// is drawn by the caller; `torque_unit` is replaced by "Nm" before anything is stored.
struct NewBatchOperationRecord {
  std::int64_t local_sequence = 0;
  std::string source_node_id;
  std::string operator_id;
  std::string operator_name;
  std::string batch_group_id;
  std::string batch_group_name;
  std::string batch_combination_id;  // the `batch_combinations` row that gives `pset_id` and `batch_no`
  std::string batch_combination_name;
  std::string batch_step_id;
  std::int64_t step_number = 0;
  std::string category;
  std::string workstation;
  std::string work_target;
  std::optional<double> target_torque;
  std::optional<double> target_angle;
  std::optional<double> actual_torque;
  std::optional<double> actual_angle;
  std::optional<double> angle_torque;
  std::optional<double> let_go_angle;
  std::optional<double> let_go_torque;
  std::optional<std::int64_t> pulse;
  std::optional<double> maximum_torque_time;
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  std::string qc_status;
  std::optional<std::string> sensor_model;
  std::optional<std::int64_t> sensor_tool_type;
  std::optional<std::string> sensor_serial;
  std::optional<double> sensor_ability_nm;
  std::optional<std::int64_t> sensor_channel;
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> time_condition;
  std::optional<double> time_precision;
  std::optional<std::string> control_mode;
  std::optional<std::string> tool_type;
  std::string source_record_kind;
  std::string source_record_id;
  std::string measured_at_utc;
};

namespace detail {

// Where the read-back differs from "one column per field, named as the field".
inline constexpr RowShape<0, 2> kBatchOperationShape{{}, {"torque_unit", "display_torque_unit"}};

}  // namespace detail

// The record's JSON form (records.h): one member per field (46 members, no chart samples), an absent value or a
// real that is not finite as null, or the JSON library's failure as its text.
std::expected<JsonObject, std::string> serialize_batch_operation_record(const BatchOperationRecord& record);

// Reads one `batch_operation_records` row by id, deleted or not, on the caller's connection (inside its
// transaction it sees the uncommitted row). Columns are read by position and the first one its field refuses
// fails the read with its error (position, column name, storage class found; invalid UTF-8 as a conversion
// error). No row fails with "Query returned no rows".
db::Result<BatchOperationRecord> load_batch_operation_record(db::Connection& connection, std::string_view id);

// Writes one batch step inside the caller's transaction and answers the new record id: the record row (with the
// `pset_id` of its combination and the combination's `work_serial` as `batch_no`, NULL when empty, `torque_unit`
// "Nm", schema version 3), one 'create' outbox entry per enabled target kind carrying the record's payload, and the
// log row "Created batch_operation_record". A combination id naming no row fails with "Query returned no rows"
// before anything is written. A failure later leaves the rows written so far to the caller's rollback.
db::Result<std::string> enqueue_batch_operation_record_sync(db::Connection& connection, NewBatchOperationRecord record);

// The next local sequence of `batch_operation_records` (the highest ever stored plus one, 1 for an empty table).
db::Result<std::int64_t> next_batch_operation_local_sequence(db::Connection& connection);

// The step id of a combination's newest record (by local sequence, deleted rows included); none without one.
db::Result<std::optional<std::string>> newest_batch_record_step(db::Connection& connection,
                                                                std::string_view combination_id);

// Writes the chart sample rows of a batch operation record inside the caller's transaction, one per sample in the
// order given, index and values unchanged. An empty list writes nothing; the first failing insert ends the call.
db::Result<void> insert_batch_operation_chart_samples(db::Connection& connection, std::string_view record_id,
                                                      const std::vector<ChartSample>& samples);

}  // namespace kestrane::record_store

// The record's fields in JSON order (46); every one but the two unit fields is a column of the same name, read in
// this order.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::BatchOperationRecord> {
  using T = kestrane::record_store::BatchOperationRecord;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("local_sequence", &T::local_sequence), out("source_node_id", &T::source_node_id),
      out("operator_id", &T::operator_id), out("operator_name", &T::operator_name),
      out("batch_group_id", &T::batch_group_id), out("batch_group_name", &T::batch_group_name),
      out("batch_combination_id", &T::batch_combination_id), out("batch_combination_name", &T::batch_combination_name),
      out("batch_step_id", &T::batch_step_id), out("step_number", &T::step_number), out("category", &T::category),
      out("workstation", &T::workstation), out("work_target", &T::work_target), out("target_torque", &T::target_torque),
      out("target_angle", &T::target_angle), out("actual_torque", &T::actual_torque),
      out("actual_angle", &T::actual_angle), out("angle_torque", &T::angle_torque),
      out("let_go_angle", &T::let_go_angle), out("let_go_torque", &T::let_go_torque), out("pulse", &T::pulse),
      out("maximum_torque_time", &T::maximum_torque_time), out("torque_unit", &T::torque_unit),
      out("display_torque_unit", &T::display_torque_unit), out("qc_status", &T::qc_status),
      out("sensor_model", &T::sensor_model), out("sensor_tool_type", &T::sensor_tool_type),
      out("sensor_serial", &T::sensor_serial), out("sensor_ability_nm", &T::sensor_ability_nm),
      out("sensor_channel", &T::sensor_channel), out("torque_condition", &T::torque_condition),
      out("torque_precision", &T::torque_precision), out("angle_condition", &T::angle_condition),
      out("angle_precision", &T::angle_precision), out("time_condition", &T::time_condition),
      out("time_precision", &T::time_precision), out("control_mode", &T::control_mode), out("tool_type", &T::tool_type),
      out("source_record_kind", &T::source_record_kind), out("source_record_id", &T::source_record_id),
      out("measured_at_utc", &T::measured_at_utc), out("created_at_utc", &T::created_at_utc),
      out("updated_at_utc", &T::updated_at_utc), out("deleted_at_utc", &T::deleted_at_utc),
      out("schema_version", &T::schema_version));
};

// The handed-over fields in column order; they bind ?2 to ?42 of the insert.
template <>
struct kestrane::base::AnswerTable<kestrane::record_store::NewBatchOperationRecord> {
  using T = kestrane::record_store::NewBatchOperationRecord;
  static constexpr auto table = answer<T>(
      out("local_sequence", &T::local_sequence), out("source_node_id", &T::source_node_id),
      out("operator_id", &T::operator_id), out("operator_name", &T::operator_name),
      out("batch_group_id", &T::batch_group_id), out("batch_group_name", &T::batch_group_name),
      out("batch_combination_id", &T::batch_combination_id), out("batch_combination_name", &T::batch_combination_name),
      out("batch_step_id", &T::batch_step_id), out("step_number", &T::step_number), out("category", &T::category),
      out("workstation", &T::workstation), out("work_target", &T::work_target), out("target_torque", &T::target_torque),
      out("target_angle", &T::target_angle), out("actual_torque", &T::actual_torque),
      out("actual_angle", &T::actual_angle), out("angle_torque", &T::angle_torque),
      out("let_go_angle", &T::let_go_angle), out("let_go_torque", &T::let_go_torque), out("pulse", &T::pulse),
      out("maximum_torque_time", &T::maximum_torque_time), out("torque_unit", &T::torque_unit),
      out("display_torque_unit", &T::display_torque_unit), out("qc_status", &T::qc_status),
      out("sensor_model", &T::sensor_model), out("sensor_tool_type", &T::sensor_tool_type),
      out("sensor_serial", &T::sensor_serial), out("sensor_ability_nm", &T::sensor_ability_nm),
      out("sensor_channel", &T::sensor_channel), out("torque_condition", &T::torque_condition),
      out("torque_precision", &T::torque_precision), out("angle_condition", &T::angle_condition),
      out("angle_precision", &T::angle_precision), out("time_condition", &T::time_condition),
      out("time_precision", &T::time_precision), out("control_mode", &T::control_mode), out("tool_type", &T::tool_type),
      out("source_record_kind", &T::source_record_kind), out("source_record_id", &T::source_record_id),
      out("measured_at_utc", &T::measured_at_utc));
};
