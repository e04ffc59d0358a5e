#include "settings/communication_settings.h"

#include <sqlite3.h>

#include <utility>

#include "base/expected_macros.h"
#include "db/indicator_settings.h"

namespace kestrane::settings {

namespace {

// The table's own column order is not the read order (the Open Protocol columns were added after the time stamps),
// so every column is named.
constexpr const char* kSelectRow =
    "SELECT id, profile_name, modbus_tcp_enabled, modbus_tcp_bind_ip, modbus_tcp_port, modbus_tcp_unit_id, "
    "modbus_tcp_max_clients, modbus_tcp_request_timeout_ms, modbus_tcp_idle_disconnect_secs, modbus_rtu_enabled, "
    "modbus_rtu_interface, modbus_rtu_port, modbus_rtu_slave_id, modbus_rtu_baud_rate, modbus_rtu_data_bits, "
    "modbus_rtu_parity, modbus_rtu_stop_bits, modbus_rtu_response_timeout_ms, modbus_register_layout, "
    "open_protocol_enabled, open_protocol_bind_ip, open_protocol_port, open_protocol_max_clients, "
    "open_protocol_idle_timeout_secs, created_at_utc, updated_at_utc "
    "FROM communication_settings WHERE id = ?1";

db::Result<bool> column_flag(const db::Statement& statement, int column) {
  ASSIGN_OR_RETURN(const std::int64_t stored, statement.column_int64(column));
  return stored != 0;
}

}  // namespace

CommunicationSettings modbus_settings_of(CommunicationSettingsRow row) {
  return CommunicationSettings{
      .id = std::move(row.id),
      .profile_name = std::move(row.profile_name),
      .modbus_tcp_enabled = row.modbus_tcp_enabled,
      .modbus_tcp_bind_ip = std::move(row.modbus_tcp_bind_ip),
      .modbus_tcp_port = row.modbus_tcp_port,
      .modbus_tcp_unit_id = row.modbus_tcp_unit_id,
      .modbus_tcp_max_clients = row.modbus_tcp_max_clients,
      .modbus_tcp_request_timeout_ms = row.modbus_tcp_request_timeout_ms,
      .modbus_tcp_idle_disconnect_secs = row.modbus_tcp_idle_disconnect_secs,
      .modbus_rtu_enabled = row.modbus_rtu_enabled,
      .modbus_rtu_interface = std::move(row.modbus_rtu_interface),
      .modbus_rtu_port = std::move(row.modbus_rtu_port),
      .modbus_rtu_slave_id = row.modbus_rtu_slave_id,
      .modbus_rtu_baud_rate = row.modbus_rtu_baud_rate,
      .modbus_rtu_data_bits = row.modbus_rtu_data_bits,
      .modbus_rtu_parity = std::move(row.modbus_rtu_parity),
      .modbus_rtu_stop_bits = row.modbus_rtu_stop_bits,
      .modbus_rtu_response_timeout_ms = row.modbus_rtu_response_timeout_ms,
      .modbus_register_layout = std::move(row.modbus_register_layout),
      .created_at_utc = std::move(row.created_at_utc),
      .updated_at_utc = std::move(row.updated_at_utc),
  };
}

db::Result<CommunicationSettingsRow> query_communication_settings(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement statement, connection.prepare(kSelectRow));
  RETURN_IF_ERROR(statement.bind(1, kCommunicationSettingsId));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::unexpected(db::Error{SQLITE_DONE, std::string(db::kNoRowsText)});
  CommunicationSettingsRow row;
  ASSIGN_OR_RETURN(row.id, statement.column_text(0));
  ASSIGN_OR_RETURN(row.profile_name, statement.column_text(1));
  ASSIGN_OR_RETURN(row.modbus_tcp_enabled, column_flag(statement, 2));
  ASSIGN_OR_RETURN(row.modbus_tcp_bind_ip, statement.column_text(3));
  ASSIGN_OR_RETURN(row.modbus_tcp_port, statement.column_int64(4));
  ASSIGN_OR_RETURN(row.modbus_tcp_unit_id, statement.column_int64(5));
  ASSIGN_OR_RETURN(row.modbus_tcp_max_clients, statement.column_int64(6));
  ASSIGN_OR_RETURN(row.modbus_tcp_request_timeout_ms, statement.column_int64(7));
  ASSIGN_OR_RETURN(row.modbus_tcp_idle_disconnect_secs, statement.column_int64(8));
  ASSIGN_OR_RETURN(row.modbus_rtu_enabled, column_flag(statement, 9));
  ASSIGN_OR_RETURN(row.modbus_rtu_interface, statement.column_text(10));
  ASSIGN_OR_RETURN(row.modbus_rtu_port, statement.column_text(11));
  ASSIGN_OR_RETURN(row.modbus_rtu_slave_id, statement.column_int64(12));
  ASSIGN_OR_RETURN(row.modbus_rtu_baud_rate, statement.column_int64(13));
  ASSIGN_OR_RETURN(row.modbus_rtu_data_bits, statement.column_int64(14));
  ASSIGN_OR_RETURN(row.modbus_rtu_parity, statement.column_text(15));
  ASSIGN_OR_RETURN(row.modbus_rtu_stop_bits, statement.column_int64(16));
  ASSIGN_OR_RETURN(row.modbus_rtu_response_timeout_ms, statement.column_int64(17));
  ASSIGN_OR_RETURN(row.modbus_register_layout, statement.column_text(18));
  ASSIGN_OR_RETURN(row.open_protocol_enabled, column_flag(statement, 19));
  ASSIGN_OR_RETURN(row.open_protocol_bind_ip, statement.column_text(20));
  ASSIGN_OR_RETURN(row.open_protocol_port, statement.column_int64(21));
  ASSIGN_OR_RETURN(row.open_protocol_max_clients, statement.column_int64(22));
  ASSIGN_OR_RETURN(row.open_protocol_idle_timeout_secs, statement.column_int64(23));
  ASSIGN_OR_RETURN(row.created_at_utc, statement.column_text(24));
  ASSIGN_OR_RETURN(row.updated_at_utc, statement.column_text(25));
  return row;
}

std::string load_failure_text(const CommunicationSettingsLoadError& error) {
  if (const auto* poisoned = std::get_if<base::PoisonedLock>(&error)) return poisoned->name + " lock was poisoned";
  return std::get<db::Error>(error).message;
}

std::expected<CommunicationSettings, CommunicationSettingsLoadError> load_communication_settings(
    base::NamedLock<db::Connection>& database) {
  auto held = database.take();
  if (!held) return std::unexpected(CommunicationSettingsLoadError(std::move(held.error())));
  auto row = query_communication_settings(**held);
  held->unlock();
  if (!row) return std::unexpected(CommunicationSettingsLoadError(std::move(row.error())));
  return modbus_settings_of(std::move(*row));
}

}  // namespace kestrane::settings
