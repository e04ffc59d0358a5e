#pragma once

// Batch operation records: one completed batch step, stored in `batch_operation_records` with its chart samples in
// `batch_operation_chart_samples`. The batch step completion writes them inside its own transaction; nothing here
// begins, commits or rolls back, and nothing takes a lock (the caller holds "SQLite connection").

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "db/connection.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/record_views.h"
#include "db/record_store/records.h"

namespace kestrane::record_store {

// What a batch step sets for its tightening besides its targets, as the step row stores it: the completion reads it
// with the step (batch::BatchStepContext) and its record stores it unchanged.
struct BatchStepSettings {
  std::optional<std::string> torque_condition;
  std::optional<double> torque_precision;
  std::optional<std::string> angle_condition;
  std::optional<double> angle_precision;
  std::optional<std::string> time_condition;
  std::optional<double> time_precision;
  std::optional<std::string> control_mode;
  std::optional<std::string> tool_type;
};

// One batch step as its record stores it, fields in the row's column order (the step's settings and the sensor,
// its bases, stand between `qc_status` and `source_record_kind` in the table). `local_sequence` is drawn by the caller;
// `torque_unit` is replaced by "Nm" before anything is stored. `batch_no` is the combination's and is filled by the
// write. The record read back is Stored<BatchOperation>; the record pages list Listed<BatchOperation>.
struct BatchOperation : BatchStepSettings, SensorFields {
  std::int64_t local_sequence = 0;
  std::string source_node_id;
  std::optional<std::string> operator_id;  // always given to the write
  std::optional<std::string> operator_name;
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
  std::string source_record_kind;
  std::string source_record_id;
  std::string measured_at_utc;
  std::optional<std::string> batch_no;
};

// One stored batch step as read back. `torque_unit` is always "Nm" and `display_torque_unit` always absent in a
// read-back record: the read leaves both columns out.
using BatchOperationRecord = Stored<BatchOperation>;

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
db::Result<std::string> enqueue_batch_operation_record_sync(db::Connection& connection, BatchOperation record);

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

template <>
struct kestrane::record_store::KindTable<kestrane::record_store::BatchOperation> {
  using T = kestrane::record_store::BatchOperation;
  static constexpr auto columns = std::make_tuple(
      column("local_sequence", &T::local_sequence), column("source_node_id", &T::source_node_id),
      column("operator_id", &T::operator_id), column("operator_name", &T::operator_name),
      column("batch_group_id", &T::batch_group_id), column("batch_group_name", &T::batch_group_name),
      column("batch_combination_id", &T::batch_combination_id),
      column("batch_combination_name", &T::batch_combination_name), column("batch_step_id", &T::batch_step_id),
      column("step_number", &T::step_number), column("category", &T::category), column("workstation", &T::workstation),
      column("work_target", &T::work_target), column("target_torque", &T::target_torque),
      column("target_angle", &T::target_angle), column("actual_torque", &T::actual_torque),
      column("actual_angle", &T::actual_angle), column("angle_torque", &T::angle_torque),
      column("let_go_angle", &T::let_go_angle), column("let_go_torque", &T::let_go_torque), column("pulse", &T::pulse),
      column("maximum_torque_time", &T::maximum_torque_time), column("torque_unit", &T::torque_unit),
      column("display_torque_unit", &T::display_torque_unit), column("qc_status", &T::qc_status),
      column("sensor_model", &T::sensor_model), column("sensor_tool_type", &T::sensor_tool_type),
      column("sensor_serial", &T::sensor_serial), column("sensor_ability_nm", &T::sensor_ability_nm),
      column("sensor_channel", &T::sensor_channel), column("torque_condition", &T::torque_condition),
      column("torque_precision", &T::torque_precision), column("angle_condition", &T::angle_condition),
      column("angle_precision", &T::angle_precision), column("time_condition", &T::time_condition),
      column("time_precision", &T::time_precision), column("control_mode", &T::control_mode),
      column("tool_type", &T::tool_type), column("source_record_kind", &T::source_record_kind),
      column("source_record_id", &T::source_record_id), column("measured_at_utc", &T::measured_at_utc),
      column("batch_no", &T::batch_no));
};

namespace kestrane::record_store::detail {

// The read-back's fields in JSON order (46): the id, the handed-over fields and what the database added; the two
// unit fields are not read.
inline constexpr auto kBatchOperationReadBack =
    join_picks(std::to_array<Pick>({"id",
                                    "local_sequence",
                                    "source_node_id",
                                    "operator_id",
                                    "operator_name",
                                    "batch_group_id",
                                    "batch_group_name",
                                    "batch_combination_id",
                                    "batch_combination_name",
                                    "batch_step_id",
                                    "step_number",
                                    "category",
                                    "workstation",
                                    "work_target",
                                    "target_torque",
                                    "target_angle",
                                    "actual_torque",
                                    "actual_angle",
                                    "angle_torque",
                                    "let_go_angle",
                                    "let_go_torque",
                                    "pulse",
                                    "maximum_torque_time",
                                    unread("torque_unit"),
                                    unread("display_torque_unit"),
                                    "qc_status"}),
               kSensorPicks,
               std::to_array<Pick>({"torque_condition", "torque_precision", "angle_condition", "angle_precision",
                                    "time_condition", "time_precision", "control_mode", "tool_type",
                                    "source_record_kind", "source_record_id", "measured_at_utc"}),
               kStoredTimePicks);

}  // namespace kestrane::record_store::detail

template <>
struct kestrane::base::AnswerTable<kestrane::record_store::BatchOperationRecord> {
  static constexpr auto table =
      kestrane::record_store::view<kestrane::record_store::BatchOperation, kestrane::record_store::BatchOperationRecord,
                                   kestrane::record_store::detail::kBatchOperationReadBack>();
};
