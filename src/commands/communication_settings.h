#pragma once

// The commands of the plant links' settings: the stored communication settings, `get_communication_settings`, the
// register map listing, `list_modbus_register_map`, and the start, stop and status of the Modbus TCP server and of
// the Modbus RTU slave.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "base/named_lock.h"
#include "db/connection.h"
#include "plc/modbus_rtu_server.h"
#include "plc/modbus_tcp_server.h"

namespace kestrane::commands {

// Registers `list_modbus_register_map` (sessionToken). It needs `view_system_settings` at the current instant of
// `clock` and answers the documentation rows of the register layout in force (a poisoned layout lock reads as
// `plc_binary_v2`) as an array of objects with the keys `kind`, `tag`, `display_address`, `zero_based_address`,
// `count`, `value_type` and `notes`, in this order; its failures map through `modbus_error_to_command_error`.
// Registers `get_communication_settings` (sessionToken), also under `view_system_settings`: the stored Modbus
// settings as an object of their 21 fields in the record's order, read under "SQLite connection" for the one SELECT;
// its failures (a missing or unreadable row, a poisoned lock) map through `map_settings_error`.
// Registers `start_modbus_tcp_server` and `stop_modbus_tcp_server` (sessionToken; `manage_communication_layout`,
// answer null) and `modbus_tcp_server_status` (sessionToken; `view_system_settings`): the status object's twelve keys
// are `running`, the four texts (null when absent) and the seven counters of the run's diagnostics, null texts and
// zero counters unless a run serves. Their failures are the service's kinds in the Modbus family's table.
// Registers `start_modbus_rtu_server` and `stop_modbus_rtu_server` (sessionToken; `manage_communication_layout`,
// answer null) and `modbus_rtu_server_status` (sessionToken; `view_system_settings`), whose object holds `running`,
// `auto_retrying` and `waiting_for_port` (the port's name, or null), in this order; their failures too are the RTU
// service's kinds in the family's table. A start that could not open the port answers `modbus_rtu_start_failed`
// even though the auto-retry worker now waits for the port: the page asks the status.
void register_communication_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock);

// The loader a Modbus TCP start reads its settings with: the stored communication settings, loaded under "SQLite
// connection" for the one SELECT at the start's own step; a failed load gives its text.
plc::ModbusTcpSettingsLoader stored_modbus_tcp_settings(base::NamedLock<db::Connection>& database);

// The loader a Modbus RTU start reads its settings with, in the same way; the auto-retry worker keeps what it gave.
plc::ModbusRtuSettingsLoader stored_modbus_rtu_settings(base::NamedLock<db::Connection>& database);

}  // namespace kestrane::commands
