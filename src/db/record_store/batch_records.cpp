/*
 * Turns one completed batch step into a database row, its sync outbox entries and a log row, and
 * answers the lookups around it. The write first fetches two values from the combination, inserts
 * the row, reads it back and builds the payload from what the database holds. Every step hands its
 * first error straight to the caller, whose open transaction ties the writes together. Chart
 * samples go in by a separate call that needs the record id the write returned.
 */
#include "db/record_store/batch_records.h"

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "db/record_store/sync_outbox.h"
#include "db/record_store/sync_payload.h"

namespace kestrane::record_store {

namespace {

// The insert and the load by id take the table name from here, while the sequence and newest-step
// queries spell it out, so a rename must reach those too.
constexpr std::string_view kTable = "batch_operation_records";
constexpr std::string_view kEntityType = "batch_operation_record";

// What the record's combination gives the row beside the handed-over fields.
struct CombinationColumns {
  std::int64_t pset_id = 0;
  std::optional<std::string> batch_no;  // the combination's work serial; none when empty
};

db::Result<CombinationColumns> read_combination_columns(db::Connection& connection, std::string_view combination_id) {
  // NULLIF turns an empty serial into NULL, so `batch_no` stays absent instead of holding "".
  ASSIGN_OR_RETURN(auto statement,
                   connection.prepare("SELECT pset_id, NULLIF(work_serial, '') FROM batch_combinations WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, combination_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(detail::no_rows_error());
  CombinationColumns columns;
  RETURN_IF_ERROR(detail::read_column(statement, 0, "pset_id", columns.pset_id));
  RETURN_IF_ERROR(detail::read_column(statement, 1, "work_serial", columns.batch_no));
  return columns;
}

// The write: every column of the kind but `batch_no`, which follows `pset_id`.
constexpr auto kLeftOut = std::to_array<Pick>({"batch_no"});
// The column list and the binding both walk this view, which keeps each value under its own
// column.
constexpr auto kWrite = table_view<BatchOperation, BatchOperation, kLeftOut>();

// ?1 the id, ?2 to ?42 the handed-over fields, then the two time stamps and the schema version, ?43 `pset_id` and
// ?44 `batch_no`.
std::string insert_sql() {
  constexpr const auto& fields = kWrite;
  // Counted at compile time from the view: 41 fields fill ?2 to ?42, so `pset_id` gets 41 + 2 = 43
  // and `batch_no` 41 + 3 = 44.
  constexpr int kFieldCount = static_cast<int>(std::tuple_size_v<decltype(fields.fields)>);
  return fmt::format(
      "INSERT INTO {} (id, {}, created_at_utc, updated_at_utc, schema_version, pset_id, batch_no) "
      "VALUES (?1, {}, {}, {}, 3, ?{}, ?{})",
      kTable, detail::column_list(fields), detail::parameter_list(2, kFieldCount), detail::kSqlNow, detail::kSqlNow,
      kFieldCount + 2, kFieldCount + 3);
}

}  // namespace

std::expected<JsonObject, std::string> serialize_batch_operation_record(const BatchOperationRecord& record) {
  return record_json_form(record);
}

db::Result<BatchOperationRecord> load_batch_operation_record(db::Connection& connection, std::string_view id) {
  return detail::load_in_newton_metres<BatchOperationRecord>(connection, kTable, id);
}

db::Result<std::string> enqueue_batch_operation_record_sync(db::Connection& connection, BatchOperation record) {
  record.torque_unit = "Nm";
  ASSIGN_OR_RETURN(const CombinationColumns combination,
                   read_combination_columns(connection, record.batch_combination_id));
  // Both ids are drawn before the insert, so a failure here leaves nothing written.
  ASSIGN_OR_RETURN(std::string record_id, detail::new_row_id());
  ASSIGN_OR_RETURN(const std::string log_id, detail::new_row_id());

  {
    ASSIGN_OR_RETURN(auto insert, connection.prepare(insert_sql()));
    RETURN_IF_ERROR(insert.bind(1, record_id));
    RETURN_IF_ERROR(detail::bind_fields(insert, kWrite, record, 2));
    // These two positions are fixed numbers, while the SQL derives its own from the field count:
    // one more column in the kind's table moves them to 44 and 45, and both binds must follow.
    RETURN_IF_ERROR(insert.bind(43, combination.pset_id));
    RETURN_IF_ERROR(insert.bind(44, combination.batch_no));
    RETURN_IF_ERROR(insert.run());
  }

  ASSIGN_OR_RETURN(const BatchOperationRecord stored, load_batch_operation_record(connection, record_id));
  // The read-back leaves the display unit out, so it is taken from the handed-over record; the
  // view points into `record`, which lives until the return.
  std::optional<std::string_view> display_unit;
  if (record.display_torque_unit) display_unit = *record.display_torque_unit;
  ASSIGN_OR_RETURN(const std::string payload, build_sync_payload(stored, display_unit));

  RETURN_IF_ERROR(queue_sync_event(connection, kEntityType, record_id, "create", payload, record.source_node_id));
  RETURN_IF_ERROR(insert_system_log(connection, log_id, "info", fmt::format("Created {}", kEntityType), record_id));
  return record_id;
}

db::Result<std::int64_t> next_batch_operation_local_sequence(db::Connection& connection) {
  // MAX over no rows is NULL, which COALESCE makes 0, so the first number is 1; after 41 comes 42.
  // Nothing is reserved: a second call before the insert gets the same number.
  return db::query_int64(connection, "SELECT COALESCE(MAX(local_sequence), 0) + 1 FROM batch_operation_records");
}

db::Result<std::optional<std::string>> newest_batch_record_step(db::Connection& connection,
                                                                std::string_view combination_id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare_cached(
                                       "SELECT batch_step_id FROM batch_operation_records WHERE batch_combination_id = "
                                       "?1 ORDER BY local_sequence DESC LIMIT 1"));
  RETURN_IF_ERROR(statement.bind(1, combination_id));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  // A combination without records is a normal answer here, not an error.
  if (!found) return std::optional<std::string>();
  ASSIGN_OR_RETURN(std::string step, statement.column_text(0));
  return std::optional<std::string>(std::move(step));
}

db::Result<void> insert_batch_operation_chart_samples(db::Connection& connection, std::string_view record_id,
                                                      const std::vector<ChartSample>& samples) {
  if (samples.empty()) return {};
  ASSIGN_OR_RETURN(auto insert, connection.prepare(fmt::format(
                                    "INSERT INTO batch_operation_chart_samples (id, batch_operation_record_id, "
                                    "sample_index, time_seconds, torque, angle, created_at_utc) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, {})",
                                    detail::kSqlNow)));
  // The record id is bound once, because resetting an SQLite statement keeps its bindings; the
  // loop replaces only the values that differ per sample.
  RETURN_IF_ERROR(insert.bind(2, record_id));
  for (const ChartSample& sample : samples) {
    ASSIGN_OR_RETURN(const std::string sample_id, detail::new_row_id());
    RETURN_IF_ERROR(insert.bind(1, sample_id));
    RETURN_IF_ERROR(insert.bind(3, sample.sample_index));
    RETURN_IF_ERROR(insert.bind(4, sample.time_seconds));
    RETURN_IF_ERROR(insert.bind(5, sample.torque));
    RETURN_IF_ERROR(insert.bind(6, sample.angle));
    RETURN_IF_ERROR(insert.run());
    // SQLite refuses new bindings on a statement that has been stepped until it is reset, so the
    // next sample depends on this.
    insert.reset();
  }
  return {};
}

}  // namespace kestrane::record_store
