/*
 * Soft-deletes one record and queues the deletion for synchronisation in a single transaction.
 * `resolve_record_table` turns a kind name into a `DeletionKind`: the table, the entity name used
 * in the outbox, and a function that reads the record's JSON form. `delete_measurement_record`
 * marks the row, builds the payload from the marked row and writes one outbox row per enabled
 * target; an inspection detail also refreshes its parent result. The commit comes last, so a
 * failure at any step leaves neither the deletion nor its outbox rows behind.
 */
#include "records/record_deletion.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "db/record_store/batch_records.h"
#include "db/record_store/inspection_records.h"
#include "db/record_store/measurement_records.h"
#include "db/record_store/record_rows.h"
#include "db/record_store/sync_outbox.h"
#include "db/record_store/sync_payload.h"
#include "inspection/result_statistics.h"

namespace kestrane::records {

namespace {

// Used both in the `kInspection` entry and in the test that picks the extra inspection steps, so
// the two cannot drift apart.
constexpr std::string_view kToolInspectionEntity = "tool_inspection_detail";

// The record read back by `Load` and turned into its JSON form by `Form`.
template <class Record, db::Result<Record> (*Load)(db::Connection&, std::string_view),
          std::expected<record_store::JsonObject, std::string> (*Form)(const Record&)>
std::expected<record_store::JsonObject, RecordsError> read_back_form(db::Connection& connection, std::string_view id) {
  // A failed load is a database error and a failed conversion is a text; both reach the caller as
  // a `RecordsError`.
  ASSIGN_OR_RETURN(const Record record, Load(connection, id));
  return Form(record);
}

// The loader and serializer are template arguments, so every instance of `read_back_form` has the
// same signature whatever its record type, and fits the one function field of `DeletionKind`.
constexpr DeletionKind kStatic{"static_torque_records", "static_torque_record",
                               read_back_form<record_store::StaticTorqueRecord, record_store::load_static_torque_record,
                                              record_store::serialize_static_torque_record>};
constexpr DeletionKind kDynamic{
    "dynamic_torque_records", "dynamic_torque_record",
    read_back_form<record_store::DynamicTorqueRecord, record_store::load_dynamic_torque_record,
                   record_store::serialize_dynamic_torque_record>};
constexpr DeletionKind kAngle{"torque_angle_records", "torque_angle_record",
                              read_back_form<record_store::TorqueAngleRecord, record_store::load_torque_angle_record,
                                             record_store::serialize_torque_angle_record>};
constexpr DeletionKind kTest{"torque_test_records", "torque_test_record",
                             read_back_form<record_store::TorqueTestRecord, record_store::load_torque_test_record,
                                            record_store::serialize_torque_test_record>};
constexpr DeletionKind kBatch{
    "batch_operation_records", "batch_operation_record",
    read_back_form<record_store::BatchOperationRecord, record_store::load_batch_operation_record,
                   record_store::serialize_batch_operation_record>};
constexpr DeletionKind kInspection{
    "tool_inspection_details", kToolInspectionEntity,
    read_back_form<record_store::ToolInspectionDetail, record_store::load_tool_inspection_detail,
                   record_store::serialize_tool_inspection_detail>};

// Several names may share one entry: "torque_wrench" and "static_torque" both delete from
// static_torque_records. The match is exact, including case.
constexpr std::array<std::pair<std::string_view, const DeletionKind*>, 11> kDeletionKinds{{
    {"torque_wrench", &kStatic},
    {"static_torque", &kStatic},
    {"power_tool", &kDynamic},
    {"dynamic_torque", &kDynamic},
    {"torque_angle", &kAngle},
    {"torque_inspection", &kTest},
    {"torque_test", &kTest},
    {"batch_job", &kBatch},
    {"batch_operation", &kBatch},
    {"tool_inspection", &kInspection},
    {"daily_inspection", &kInspection},
}};

// One row exists per entity, operation and target. Queuing the same deletion again updates that
// row: it keeps its id and creation time, takes the new payload and returns to pending with its
// attempts, error, retry time and lease cleared. Raising `claim_generation` makes the row differ
// from what an earlier claim saw.
constexpr std::string_view kOutboxUpsert =
    "INSERT INTO sync_outbox (\n"
    "  id, entity_type, entity_id, operation, payload_json, status, source_node_id,\n"
    "  target_kind, sync_state, created_at_utc, updated_at_utc\n"
    ") VALUES (\n"
    "  ?1, ?2, ?3, 'delete', ?4, 'pending', 'local-node', ?5, 'pending',\n"
    "  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')\n"
    ")\n"
    "ON CONFLICT(entity_type, entity_id, operation, target_kind) DO UPDATE SET\n"
    "  payload_json = excluded.payload_json,\n"
    "  status = 'pending',\n"
    "  sync_state = 'pending',\n"
    "  attempt_count = 0,\n"
    "  last_error = NULL,\n"
    "  next_retry_at_utc = NULL,\n"
    "  claim_generation = sync_outbox.claim_generation + 1,\n"
    "  lease_expires_at_utc = NULL,\n"
    "  updated_at_utc = excluded.updated_at_utc";

using Outcome = std::expected<void, RecordsError>;

// Step 1 of the transaction: the soft delete; no row changed means no live record of that id.
Outcome soft_delete(db::Connection& connection, const DeletionKind& kind, std::string_view id) {
  // SQLite keeps 'now' constant within one statement step, so both columns get the same instant.
  auto statement = connection.prepare(fmt::format(
      "UPDATE {}\nSET deleted_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),\n"
      "    updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')\nWHERE id = ?1 AND deleted_at_utc IS NULL",
      kind.table));
  if (!statement) return std::unexpected(std::move(statement.error()));
  RETURN_IF_ERROR(statement->bind(1, id));
  RETURN_IF_ERROR(statement->run());
  // The WHERE clause skips rows already marked, so deleting the same record twice gives NotFound
  // the second time and queues nothing. The change count must be read before another write
  // replaces it.
  if (connection.changes() == 0) return std::unexpected(RecordsError(RecordErrorKind::NotFound));
  return {};
}

// The delete payload: the JSON form read back, with both unit keys taken from the row itself.
std::expected<std::string, RecordsError> delete_payload(db::Connection& connection, const DeletionKind& kind,
                                                        std::string_view id) {
  // The row is already marked as deleted here, so the loader has to return deleted rows too; one
  // that hid them would make the deletion fail and roll back.
  ASSIGN_OR_RETURN(auto form, kind.json_form(connection, id));
  auto units =
      connection.prepare(fmt::format("SELECT torque_unit, display_torque_unit FROM {} WHERE id = ?1", kind.table));
  if (!units) return std::unexpected(std::move(units.error()));
  RETURN_IF_ERROR(units->bind(1, id));
  ASSIGN_OR_RETURN(const bool has_row, units->step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  std::string torque_unit;
  std::optional<std::string> display_torque_unit;
  RETURN_IF_ERROR(record_store::detail::read_column(*units, 0, "torque_unit", torque_unit));
  RETURN_IF_ERROR(record_store::detail::read_column(*units, 1, "display_torque_unit", display_torque_unit));
  // The key assignments below need a JSON object, so any other form ends the deletion before they
  // run.
  if (!form.is_object()) return std::unexpected(RecordsError(RecordErrorKind::DeletePayloadNotObject));
  form["torque_unit"] = torque_unit;
  // A NULL display unit is written as an explicit JSON null, not as an empty string or a missing
  // key.
  form["display_torque_unit"] =
      display_torque_unit ? record_store::JsonObject(*display_torque_unit) : record_store::JsonObject(nullptr);
  return record_store::sync_json_text(form);
}

Outcome queue_delete_events(db::Connection& connection, const DeletionKind& kind, std::string_view id,
                            const std::string& payload) {
  // With no enabled target the loop does not run: the deletion still succeeds and just adds no
  // outbox row.
  auto kinds = record_store::list_enabled_sync_target_kinds(connection);
  if (!kinds) return std::unexpected(std::move(kinds.error()));
  for (const std::string& target_kind : *kinds) {
    // Each target gets its own row id but the same payload, so two enabled targets mean two rows
    // that differ in id and `target_kind`. On a conflict the new id is discarded and the stored
    // one stays.
    ASSIGN_OR_RETURN(const std::string row_id, record_store::detail::new_row_id());
    ASSIGN_OR_RETURN(auto statement, connection.prepare(kOutboxUpsert));
    RETURN_IF_ERROR(statement.bind(1, row_id));
    RETURN_IF_ERROR(statement.bind(2, kind.entity_type));
    RETURN_IF_ERROR(statement.bind(3, id));
    RETURN_IF_ERROR(statement.bind(4, payload));
    RETURN_IF_ERROR(statement.bind(5, target_kind));
    RETURN_IF_ERROR(statement.run());
  }
  return {};
}

}  // namespace

std::expected<DeletionKind, RecordsError> resolve_record_table(std::string_view kind) {
  for (const auto& [name, entry] : kDeletionKinds) {
    if (name == kind) return *entry;
  }
  return std::unexpected(RecordsError(RecordErrorKind::KindUnsupported, std::string(kind)));
}

// Has no condition on `deleted_at_utc`, because `delete_measurement_record` calls it after the
// detail has been marked.
db::Result<std::string> query_tool_inspection_detail_result_id(db::Connection& connection, std::string_view id) {
  ASSIGN_OR_RETURN(auto statement, connection.prepare("SELECT result_id FROM tool_inspection_details WHERE id = ?1"));
  RETURN_IF_ERROR(statement.bind(1, id));
  ASSIGN_OR_RETURN(const bool has_row, statement.step());
  if (!has_row) return std::unexpected(record_store::detail::no_rows_error());
  std::string result_id;
  RETURN_IF_ERROR(record_store::detail::read_column(statement, 0, "result_id", result_id));
  return result_id;
}

std::expected<std::int64_t, RecordsError> delete_measurement_record(db::Connection& connection,
                                                                    const DeletionKind& kind, std::string_view id) {
  auto transaction = connection.begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // From here every early return drops the transaction, which rolls it back.
  RETURN_IF_ERROR(soft_delete(connection, kind, id));
  ASSIGN_OR_RETURN(const std::string payload, delete_payload(connection, kind, id));
  RETURN_IF_ERROR(queue_delete_events(connection, kind, id, payload));
  // Only inspection details belong to a parent result whose statistics depend on them. This has to
  // follow the soft delete, or the statistics would still include the removed detail.
  if (kind.entity_type == kToolInspectionEntity) {
    ASSIGN_OR_RETURN(const std::string result_id, query_tool_inspection_detail_result_id(connection, id));
    // The collection's statistics without the deleted capture, then its refreshed sync entry.
    RETURN_IF_ERROR(inspection::update_tool_inspection_result_statistics(connection, result_id));
    RETURN_IF_ERROR(record_store::enqueue_tool_inspection_result_sync(connection, result_id));
  }
  // Counted inside the transaction, so the number already includes the rows queued above. A
  // failure to count also undoes the deletion.
  ASSIGN_OR_RETURN(const auto backlog, record_store::count_sync_outbox_backlog(connection));
  // A failed commit is returned as an error, so the caller gets a backlog number only for a
  // deletion that was stored.
  RETURN_IF_ERROR(transaction->commit());
  return backlog.pending_outbox_count;
}

}  // namespace kestrane::records
