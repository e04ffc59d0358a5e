#include "db/record_store/inspection_records.h"

#include <array>

#include <fmt/format.h>

#include "base/expected_macros.h"
#include "db/record_store/sync_outbox.h"
#include "db/record_store/sync_payload.h"

namespace kestrane::record_store {

namespace {

constexpr std::string_view kDetailTable = "tool_inspection_details";
constexpr std::string_view kResultTable = "tool_inspection_results";
constexpr std::string_view kLocalNode = "local-node";

// The write: every column of the kind, in the table's order.
constexpr std::array<Pick, 0> kNothingLeftOut{};
constexpr auto kWriteDetail = table_view<NewToolInspectionDetail, NewToolInspectionDetail, kNothingLeftOut>();

// ?1 the id, ?2 to ?36 the detail's values, then the two time stamps and the schema version.
std::string insert_detail_sql() {
  constexpr const auto& fields = kWriteDetail;
  constexpr int kFieldCount = static_cast<int>(std::tuple_size_v<decltype(fields.fields)>);
  return fmt::format(
      "INSERT INTO {} (id, {}, created_at_utc, updated_at_utc, schema_version) VALUES (?1, {}, {}, {}, 3)",
      kDetailTable, detail::column_list(fields), detail::parameter_list(2, kFieldCount), detail::kSqlNow,
      detail::kSqlNow);
}

// One upsert entry per result and target kind. The offered row takes the type of an existing entry of the older
// type "daily_inspection_result", so that such an entry is refreshed instead of a second one being added beside
// it. A refreshed entry keeps its id only while it is pending and never attempted; its created time and source node
// stay, and the raised claim generation voids the outcome of any upload claimed before.
std::string upsert_result_sql() {
  return fmt::format(
      "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
      "target_kind, sync_state, attempt_count, created_at_utc, updated_at_utc) "
      "VALUES (?1, CASE WHEN EXISTS (SELECT 1 FROM sync_outbox WHERE entity_type = 'daily_inspection_result' "
      "AND entity_id = ?2 AND operation = 'upsert' AND target_kind = ?4) "
      "THEN 'daily_inspection_result' ELSE 'tool_inspection_result' END, "
      "?2, 'upsert', ?3, 'pending', 'local-node', ?4, 'pending', 0, {0}, {0}) "
      "ON CONFLICT (entity_type, entity_id, operation, target_kind) DO UPDATE SET "
      "id = CASE WHEN sync_outbox.sync_state <> 'pending' OR sync_outbox.attempt_count > 0 "
      "THEN excluded.id ELSE sync_outbox.id END, "
      "payload_json = excluded.payload_json, status = 'pending', sync_state = 'pending', attempt_count = 0, "
      "last_error = NULL, next_retry_at_utc = NULL, lease_expires_at_utc = NULL, "
      "claim_generation = sync_outbox.claim_generation + 1, updated_at_utc = excluded.updated_at_utc",
      detail::kSqlNow);
}

}  // namespace

std::expected<JsonObject, std::string> serialize_tool_inspection_detail(const ToolInspectionDetail& detail) {
  return record_json_form(detail);
}

std::expected<JsonObject, std::string> serialize_tool_inspection_result(const ToolInspectionResult& result) {
  return record_json_form(result);
}

db::Result<ToolInspectionDetail> load_tool_inspection_detail(db::Connection& connection, std::string_view id) {
  return detail::load_in_newton_metres<ToolInspectionDetail>(connection, kDetailTable, id);
}

db::Result<ToolInspectionResult> load_tool_inspection_result(db::Connection& connection, std::string_view id) {
  return detail::load_by_id<ToolInspectionResult>(connection, detail::kToolInspectionResultShape, kResultTable, id);
}

db::Result<std::string> insert_tool_inspection_detail(db::Connection& connection, NewToolInspectionDetail values) {
  values.torque_unit = "Nm";
  ASSIGN_OR_RETURN(std::string detail_id, detail::new_row_id());
  ASSIGN_OR_RETURN(const std::string log_id, detail::new_row_id());
  {
    ASSIGN_OR_RETURN(auto insert, connection.prepare_cached(insert_detail_sql()));
    RETURN_IF_ERROR(insert.bind(1, detail_id));
    RETURN_IF_ERROR(detail::bind_fields(insert, kWriteDetail, values, 2));
    RETURN_IF_ERROR(insert.run());
  }
  RETURN_IF_ERROR(insert_system_log(connection, log_id, "info", "Created Tool Inspection detail", detail_id));
  return detail_id;
}

db::Result<void> enqueue_tool_inspection_detail_sync(db::Connection& connection, std::string_view detail_id,
                                                     std::string_view display_torque_unit) {
  ASSIGN_OR_RETURN(const ToolInspectionDetail stored, load_tool_inspection_detail(connection, detail_id));
  ASSIGN_OR_RETURN(const std::string payload, build_sync_payload(stored, display_torque_unit));
  return queue_sync_event(connection, "tool_inspection_detail", stored.id, "create", payload, kLocalNode);
}

db::Result<void> enqueue_tool_inspection_result_sync(db::Connection& connection, std::string_view result_id) {
  ASSIGN_OR_RETURN(const ToolInspectionResult result, load_tool_inspection_result(connection, result_id));
  std::optional<std::string_view> display_unit;
  if (result.display_torque_unit) display_unit = *result.display_torque_unit;
  ASSIGN_OR_RETURN(const std::string payload, build_sync_payload(result, display_unit));
  ASSIGN_OR_RETURN(const std::vector<std::string> kinds, list_enabled_sync_target_kinds(connection));
  ASSIGN_OR_RETURN(auto upsert, connection.prepare_cached(upsert_result_sql()));
  RETURN_IF_ERROR(upsert.bind(2, result.id));
  RETURN_IF_ERROR(upsert.bind(3, payload));
  for (const std::string& kind : kinds) {
    ASSIGN_OR_RETURN(const std::string entry_id, detail::new_row_id());
    RETURN_IF_ERROR(upsert.bind(1, entry_id));
    RETURN_IF_ERROR(upsert.bind(4, kind));
    RETURN_IF_ERROR(upsert.run());
    upsert.reset();
  }
  return {};
}

}  // namespace kestrane::record_store
