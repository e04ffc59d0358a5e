#pragma once

// The stored communication settings: the one row 'default-communication-settings' of the table
// `communication_settings`, which holds the Modbus TCP server, the Modbus RTU slave, the register layout both serve
// and, in the same row, the Open Protocol server. The row is read unchanged: its values are checked only when a save
// stores them, and a missing row is an error, never replaced by defaults (only the database's seeding creates it).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/named_lock.h"
#include "base/record.h"
#include "db/connection.h"

namespace kestrane::settings {

inline constexpr std::string_view kCommunicationSettingsId = "default-communication-settings";

// The whole row as read, in the order of its SELECT. The three enabled flags are true for any stored integer but 0.
struct CommunicationSettingsRow {
  std::string id;
  std::string profile_name;
  bool modbus_tcp_enabled = false;
  std::string modbus_tcp_bind_ip;
  std::int64_t modbus_tcp_port = 0;
  std::int64_t modbus_tcp_unit_id = 0;
  std::int64_t modbus_tcp_max_clients = 0;
  std::int64_t modbus_tcp_request_timeout_ms = 0;  // stored and shown; no server reads it
  std::int64_t modbus_tcp_idle_disconnect_secs = 0;
  bool modbus_rtu_enabled = false;
  std::string modbus_rtu_interface;  // stored and shown; no server reads it
  std::string modbus_rtu_port;
  std::int64_t modbus_rtu_slave_id = 0;
  std::int64_t modbus_rtu_baud_rate = 0;
  std::int64_t modbus_rtu_data_bits = 0;
  std::string modbus_rtu_parity;
  std::int64_t modbus_rtu_stop_bits = 0;
  std::int64_t modbus_rtu_response_timeout_ms = 0;  // stored and shown; no server reads it
  std::string modbus_register_layout;               // any text; the register banks read what they know of it
  bool open_protocol_enabled = false;
  std::string open_protocol_bind_ip;
  std::int64_t open_protocol_port = 0;
  std::int64_t open_protocol_max_clients = 0;
  std::int64_t open_protocol_idle_timeout_secs = 0;
  std::string created_at_utc;
  std::string updated_at_utc;

  bool operator==(const CommunicationSettingsRow&) const = default;
};

// The Modbus settings as the rest of the program sees them: the row without its Open Protocol columns.
struct CommunicationSettings {
  std::string id;
  std::string profile_name;
  bool modbus_tcp_enabled = false;
  std::string modbus_tcp_bind_ip;
  std::int64_t modbus_tcp_port = 0;
  std::int64_t modbus_tcp_unit_id = 0;
  std::int64_t modbus_tcp_max_clients = 0;
  std::int64_t modbus_tcp_request_timeout_ms = 0;
  std::int64_t modbus_tcp_idle_disconnect_secs = 0;
  bool modbus_rtu_enabled = false;
  std::string modbus_rtu_interface;
  std::string modbus_rtu_port;
  std::int64_t modbus_rtu_slave_id = 0;
  std::int64_t modbus_rtu_baud_rate = 0;
  std::int64_t modbus_rtu_data_bits = 0;
  std::string modbus_rtu_parity;
  std::int64_t modbus_rtu_stop_bits = 0;
  std::int64_t modbus_rtu_response_timeout_ms = 0;
  std::string modbus_register_layout;
  std::string created_at_utc;
  std::string updated_at_utc;

  bool operator==(const CommunicationSettings&) const = default;
};

// The Modbus part of a row.
CommunicationSettings modbus_settings_of(CommunicationSettingsRow row);

// Reads the row on a connection whose lock the caller holds. A missing row is an error reading "Query returned no
// rows" (SQLITE_DONE); a column that does not hold its type (a text in an INTEGER column, say) is an error too.
db::Result<CommunicationSettingsRow> query_communication_settings(db::Connection& connection);

// Why the settings could not be loaded: the database lock found poisoned, or the query's failure.
using CommunicationSettingsLoadError = std::variant<base::PoisonedLock, db::Error>;

// The text of a load failure: "<lock name> lock was poisoned", or the database's message.
std::string load_failure_text(const CommunicationSettingsLoadError& error);

// Takes `database` ("SQLite connection") for the one SELECT only and gives the Modbus settings, so that a caller may
// take the servers' locks afterwards without holding the database.
std::expected<CommunicationSettings, CommunicationSettingsLoadError> load_communication_settings(
    base::NamedLock<db::Connection>& database);

// The checks a communication or Open Protocol settings save makes, one kind per rule. The texts the operator reads
// for them are the settings family's.
enum class CommunicationSettingsRule : std::uint8_t {
  ProfileName,
  TcpBindIp,
  TcpPort,
  TcpUnitId,
  TcpMaxClients,
  TcpRequestTimeout,
  TcpIdleDisconnect,
  RtuInterface,
  RtuPort,
  RtuSlaveId,
  RtuBaudRate,
  RtuDataBits,
  RtuParity,
  RtuStopBits,
  RtuResponseTimeout,
  RegisterLayout,
  OpenProtocolBindIp,
  OpenProtocolPort,
  OpenProtocolMaxClients,
  OpenProtocolIdleTimeout,
};

// Whether a setting's value lies in a rule's range, both ends included.
inline bool setting_within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

// A save's refusal of an input value: the rule it breaks, answered with that rule's text alone.
struct CommunicationSettingsValidationError {
  CommunicationSettingsRule rule;

  bool operator==(const CommunicationSettingsValidationError&) const = default;
};

// What a save of the Modbus settings hands in: every stored value but the id, the Open Protocol columns and the
// time stamps, as the operator typed it. `check_communication_settings_input` trims the three texts that are stored
// trimmed (the name, the bind address and the RTU port) and leaves the others as they came.
struct CommunicationSettingsInput {
  std::string profile_name;
  bool modbus_tcp_enabled = false;
  std::string modbus_tcp_bind_ip;
  std::int64_t modbus_tcp_port = 0;
  std::int64_t modbus_tcp_unit_id = 0;
  std::int64_t modbus_tcp_max_clients = 0;
  std::int64_t modbus_tcp_request_timeout_ms = 0;
  std::int64_t modbus_tcp_idle_disconnect_secs = 0;
  bool modbus_rtu_enabled = false;
  std::string modbus_rtu_interface;
  std::string modbus_rtu_port;
  std::int64_t modbus_rtu_slave_id = 0;
  std::int64_t modbus_rtu_baud_rate = 0;
  std::int64_t modbus_rtu_data_bits = 0;
  std::string modbus_rtu_parity;
  std::int64_t modbus_rtu_stop_bits = 0;
  std::int64_t modbus_rtu_response_timeout_ms = 0;
  std::string modbus_register_layout;

  bool operator==(const CommunicationSettingsInput&) const = default;
};

// The only register layout a save stores; the banks read every other stored text as this one too.
inline constexpr std::string_view kSavedRegisterLayoutText = "plc_binary_v2";

// Trims the input's name, bind address and RTU port and checks the rules in their fixed order, the first broken
// one being the refusal: a name; a dotted-quad IPv4 bind address; TCP port 1 to 65535, unit id 0 to 255, 1 to 32
// clients, request timeout 100 to 60000 ms, idle disconnect 1 to 3600 s; RTU interface "Rs232" or "Rs485" exactly;
// an RTU port; slave id 1 to 247; baud rate 9600, 19200, 38400, 57600 or 115200; 7 or 8 data bits; parity "None",
// "Even" or "Odd" exactly; 1 or 2 stop bits; response timeout 100 to 60000 ms; the layout "plc_binary_v2" exactly.
// The enabled flags take no part: a disabled server's values must pass all the same.
std::expected<CommunicationSettingsInput, CommunicationSettingsValidationError> check_communication_settings_input(
    CommunicationSettingsInput input);

// Writes a checked input over the row in one UPDATE, `updated_at_utc` from the database's clock, on a connection
// whose lock the caller holds. The Open Protocol columns and `created_at_utc` stay as they are; a missing row is
// not an error here (the read-back that follows finds it missing).
db::Result<void> update_communication_settings(db::Connection& connection, const CommunicationSettingsInput& checked);

}  // namespace kestrane::settings

namespace kestrane::base {

// A save's input: an object (unknown keys skipped) or the 18 values as an array in this order.
template <>
struct RecordTable<settings::CommunicationSettingsInput> {
  using T = settings::CommunicationSettingsInput;
  static constexpr auto table = record<T>(
      "CommunicationSettingsInput", field("profile_name", &T::profile_name),
      field("modbus_tcp_enabled", &T::modbus_tcp_enabled), field("modbus_tcp_bind_ip", &T::modbus_tcp_bind_ip),
      field("modbus_tcp_port", &T::modbus_tcp_port), field("modbus_tcp_unit_id", &T::modbus_tcp_unit_id),
      field("modbus_tcp_max_clients", &T::modbus_tcp_max_clients),
      field("modbus_tcp_request_timeout_ms", &T::modbus_tcp_request_timeout_ms),
      field("modbus_tcp_idle_disconnect_secs", &T::modbus_tcp_idle_disconnect_secs),
      field("modbus_rtu_enabled", &T::modbus_rtu_enabled), field("modbus_rtu_interface", &T::modbus_rtu_interface),
      field("modbus_rtu_port", &T::modbus_rtu_port), field("modbus_rtu_slave_id", &T::modbus_rtu_slave_id),
      field("modbus_rtu_baud_rate", &T::modbus_rtu_baud_rate), field("modbus_rtu_data_bits", &T::modbus_rtu_data_bits),
      field("modbus_rtu_parity", &T::modbus_rtu_parity), field("modbus_rtu_stop_bits", &T::modbus_rtu_stop_bits),
      field("modbus_rtu_response_timeout_ms", &T::modbus_rtu_response_timeout_ms),
      field("modbus_register_layout", &T::modbus_register_layout));
};

// The answer of `get_communication_settings`: the fields under their own names, in the record's order.
template <>
struct AnswerTable<settings::CommunicationSettings> {
  using T = settings::CommunicationSettings;
  static constexpr auto table = answer<T>(
      out("id", &T::id), out("profile_name", &T::profile_name), out("modbus_tcp_enabled", &T::modbus_tcp_enabled),
      out("modbus_tcp_bind_ip", &T::modbus_tcp_bind_ip), out("modbus_tcp_port", &T::modbus_tcp_port),
      out("modbus_tcp_unit_id", &T::modbus_tcp_unit_id), out("modbus_tcp_max_clients", &T::modbus_tcp_max_clients),
      out("modbus_tcp_request_timeout_ms", &T::modbus_tcp_request_timeout_ms),
      out("modbus_tcp_idle_disconnect_secs", &T::modbus_tcp_idle_disconnect_secs),
      out("modbus_rtu_enabled", &T::modbus_rtu_enabled), out("modbus_rtu_interface", &T::modbus_rtu_interface),
      out("modbus_rtu_port", &T::modbus_rtu_port), out("modbus_rtu_slave_id", &T::modbus_rtu_slave_id),
      out("modbus_rtu_baud_rate", &T::modbus_rtu_baud_rate), out("modbus_rtu_data_bits", &T::modbus_rtu_data_bits),
      out("modbus_rtu_parity", &T::modbus_rtu_parity), out("modbus_rtu_stop_bits", &T::modbus_rtu_stop_bits),
      out("modbus_rtu_response_timeout_ms", &T::modbus_rtu_response_timeout_ms),
      out("modbus_register_layout", &T::modbus_register_layout), out("created_at_utc", &T::created_at_utc),
      out("updated_at_utc", &T::updated_at_utc));
};

}  // namespace kestrane::base
