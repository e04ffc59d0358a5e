/*
 * Reads and saves the single communication settings row in SQLite. A load takes the database lock,
 * runs the query into the full row, releases the lock and then narrows the row to its Modbus part.
 * A save is two separate calls: the input check hands back a trimmed copy, and that copy is what
 * the update expects, since the update checks nothing itself. The query and the update run on a
 * connection whose lock is already held; of the functions here, only the load takes it. Column and
 * parameter numbers are tied by position to the two SQL texts, so an edit to either text must be
 * matched in the calls that use it.
 */
#include "settings/communication_settings.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/expected_macros.h"
#include "core/ipv4_socket_address.h"
#include "core/white_space.h"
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

// Every stored column but the id, the Open Protocol ones and `created_at_utc`.
constexpr const char* kUpdateRow =
    "UPDATE communication_settings SET profile_name = ?1, modbus_tcp_enabled = ?2, modbus_tcp_bind_ip = ?3, "
    "modbus_tcp_port = ?4, modbus_tcp_unit_id = ?5, modbus_tcp_max_clients = ?6, modbus_tcp_request_timeout_ms = ?7, "
    "modbus_tcp_idle_disconnect_secs = ?8, modbus_rtu_enabled = ?9, modbus_rtu_interface = ?10, "
    "modbus_rtu_port = ?11, modbus_rtu_slave_id = ?12, modbus_rtu_baud_rate = ?13, modbus_rtu_data_bits = ?14, "
    "modbus_rtu_parity = ?15, modbus_rtu_stop_bits = ?16, modbus_rtu_response_timeout_ms = ?17, "
    "modbus_register_layout = ?18, updated_at_utc = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?19";

// The check searches this list, so a rate between two entries, such as 14400, is refused with
// RtuBaudRate. Reading a row does not consult it, so a stored rate outside the list still loads.
constexpr std::array<std::int64_t, 5> kRtuBaudRates{9600, 19200, 38400, 57600, 115200};

// Builds a new string, so the result can be assigned back to the very string that was passed in,
// as the input check does.
std::string trimmed(std::string_view text) {
  return std::string(core::trim_white_space(text));
}

// A stored 2 or -1 reads as true, whereas the update writes only 1 or 0. A failed column read is
// passed on and does not become false.
db::Result<bool> column_flag(const db::Statement& statement, int column) {
  ASSIGN_OR_RETURN(const std::int64_t stored, statement.column_int64(column));
  return stored != 0;
}

}  // namespace

// The row is taken by value so that its texts can be moved out: a caller that moves its row in
// avoids copying them, and one that passes a named row keeps it intact. A member left out of this
// list would compile and silently keep its default, so a field added to the settings must be added
// here too.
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

// Fills the row column by column and returns at the first failure, so a caller gets either a
// complete row or an error, never a partly filled row.
db::Result<CommunicationSettingsRow> query_communication_settings(db::Connection& connection) {
  ASSIGN_OR_RETURN(db::Statement statement, connection.prepare_cached(kSelectRow));
  RETURN_IF_ERROR(statement.bind(1, kCommunicationSettingsId));
  ASSIGN_OR_RETURN(const bool found, statement.step());
  // A step that finds no row is not a failure in itself, so the error is made here by hand.
  if (!found) return std::unexpected(db::Error{SQLITE_DONE, std::string(db::kNoRowsText)});
  CommunicationSettingsRow row;
  // Columns count from 0 in the order of the SELECT, while bound parameters count from 1. A column
  // inserted in the middle of the SELECT shifts every later number, and two swapped integer
  // columns would be read without any error.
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

// The second lookup relies on the variant having just two alternatives: whatever is not a poisoned
// lock must be the database error. With a third alternative, std::get would throw for it.
std::string load_failure_text(const CommunicationSettingsLoadError& error) {
  if (const auto* poisoned = std::get_if<base::PoisonedLock>(&error)) return poisoned->name + " lock was poisoned";
  return std::get<db::Error>(error).message;
}

std::expected<CommunicationSettings, CommunicationSettingsLoadError> load_communication_settings(
    base::NamedLock<db::Connection>& database) {
  auto held = database.take();
  if (!held) return std::unexpected(CommunicationSettingsLoadError(std::move(held.error())));
  auto row = query_communication_settings(**held);
  // Released before the result is looked at, on success and failure alike. The statement was local
  // to the query and is already gone, and the row owns its texts, so nothing below needs the
  // connection.
  held->unlock();
  if (!row) return std::unexpected(CommunicationSettingsLoadError(std::move(row.error())));
  return modbus_settings_of(std::move(*row));
}

// Works on its own copy of the input and returns that copy, trimmed, when every rule holds. The
// caller must store the returned value, because its original keeps the untrimmed texts.
std::expected<CommunicationSettingsInput, CommunicationSettingsValidationError> check_communication_settings_input(
    CommunicationSettingsInput input) {
  using R = CommunicationSettingsRule;
  // Trimming has to come before the rules: a name of blanks alone becomes empty here and is then
  // refused with ProfileName, where untrimmed it would pass as non-empty.
  input.profile_name = trimmed(input.profile_name);
  input.modbus_tcp_bind_ip = trimmed(input.modbus_tcp_bind_ip);
  input.modbus_rtu_port = trimmed(input.modbus_rtu_port);
  // A reference, not a copy, so the rules see the trimmed texts. All conditions are evaluated
  // while the array is built, before the first is looked at, so none may depend on an earlier one
  // having held.
  const CommunicationSettingsInput& in = input;
  // In the order the operator is told of them: the first that fails is the answer.
  const std::pair<bool, R> rules[] = {
      {!in.profile_name.empty(), R::ProfileName},
      {core::parse_ipv4_address(in.modbus_tcp_bind_ip).has_value(), R::TcpBindIp},
      {setting_within(in.modbus_tcp_port, 1, 65535), R::TcpPort},
      {setting_within(in.modbus_tcp_unit_id, 0, 255), R::TcpUnitId},
      {setting_within(in.modbus_tcp_max_clients, 1, 32), R::TcpMaxClients},
      {setting_within(in.modbus_tcp_request_timeout_ms, 100, 60000), R::TcpRequestTimeout},
      {setting_within(in.modbus_tcp_idle_disconnect_secs, 1, 3600), R::TcpIdleDisconnect},
      {in.modbus_rtu_interface == "Rs232" || in.modbus_rtu_interface == "Rs485", R::RtuInterface},
      {!in.modbus_rtu_port.empty(), R::RtuPort},
      {setting_within(in.modbus_rtu_slave_id, 1, 247), R::RtuSlaveId},
      {std::ranges::find(kRtuBaudRates, in.modbus_rtu_baud_rate) != kRtuBaudRates.end(), R::RtuBaudRate},
      {in.modbus_rtu_data_bits == 7 || in.modbus_rtu_data_bits == 8, R::RtuDataBits},
      {in.modbus_rtu_parity == "None" || in.modbus_rtu_parity == "Even" || in.modbus_rtu_parity == "Odd", R::RtuParity},
      {in.modbus_rtu_stop_bits == 1 || in.modbus_rtu_stop_bits == 2, R::RtuStopBits},
      {setting_within(in.modbus_rtu_response_timeout_ms, 100, 60000), R::RtuResponseTimeout},
      {in.modbus_register_layout == kSavedRegisterLayoutText, R::RegisterLayout},
  };
  // Array order decides which refusal is given: with a TCP port of 0 and a slave id of 0, both
  // rules are broken but only TcpPort is returned.
  for (const auto& [kept, rule] : rules) {
    if (!kept) return std::unexpected(CommunicationSettingsValidationError{rule});
  }
  return input;
}

// Binds all 19 parameters before the single step, so a failed bind returns with the row untouched.
db::Result<void> update_communication_settings(db::Connection& connection, const CommunicationSettingsInput& checked) {
  ASSIGN_OR_RETURN(db::Statement statement, connection.prepare_cached(kUpdateRow));
  // These numbers equal the SELECT's column numbers for the same fields only because the id takes
  // column 0 there and is not set here. The match ends after 18.
  RETURN_IF_ERROR(statement.bind(1, checked.profile_name));
  RETURN_IF_ERROR(statement.bind(2, checked.modbus_tcp_enabled ? 1 : 0));
  RETURN_IF_ERROR(statement.bind(3, checked.modbus_tcp_bind_ip));
  RETURN_IF_ERROR(statement.bind(4, checked.modbus_tcp_port));
  RETURN_IF_ERROR(statement.bind(5, checked.modbus_tcp_unit_id));
  RETURN_IF_ERROR(statement.bind(6, checked.modbus_tcp_max_clients));
  RETURN_IF_ERROR(statement.bind(7, checked.modbus_tcp_request_timeout_ms));
  RETURN_IF_ERROR(statement.bind(8, checked.modbus_tcp_idle_disconnect_secs));
  RETURN_IF_ERROR(statement.bind(9, checked.modbus_rtu_enabled ? 1 : 0));
  RETURN_IF_ERROR(statement.bind(10, checked.modbus_rtu_interface));
  RETURN_IF_ERROR(statement.bind(11, checked.modbus_rtu_port));
  RETURN_IF_ERROR(statement.bind(12, checked.modbus_rtu_slave_id));
  RETURN_IF_ERROR(statement.bind(13, checked.modbus_rtu_baud_rate));
  RETURN_IF_ERROR(statement.bind(14, checked.modbus_rtu_data_bits));
  RETURN_IF_ERROR(statement.bind(15, checked.modbus_rtu_parity));
  RETURN_IF_ERROR(statement.bind(16, checked.modbus_rtu_stop_bits));
  RETURN_IF_ERROR(statement.bind(17, checked.modbus_rtu_response_timeout_ms));
  RETURN_IF_ERROR(statement.bind(18, checked.modbus_register_layout));
  // The last parameter is the WHERE condition, not a stored value.
  RETURN_IF_ERROR(statement.bind(19, kCommunicationSettingsId));
  // Nothing is written until this step. An UPDATE yields no row, so only a failure matters and the
  // step's own answer is dropped.
  RETURN_IF_ERROR(statement.step());
  return {};
}

}  // namespace kestrane::settings
