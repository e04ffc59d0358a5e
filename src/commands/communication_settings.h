#pragma once

// The commands of the plant links' settings: the stored communication settings, `get_communication_settings`, and
// the register map listing, `list_modbus_register_map`.

#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"

namespace kestrane::commands {

// Registers `list_modbus_register_map` (sessionToken). It needs `view_system_settings` at the current instant of
// `clock` and answers the documentation rows of the register layout in force (a poisoned layout lock reads as
// `plc_binary_v2`) as an array of objects with the keys `kind`, `tag`, `display_address`, `zero_based_address`,
// `count`, `value_type` and `notes`, in this order; its failures map through `modbus_error_to_command_error`.
// Registers `get_communication_settings` (sessionToken), also under `view_system_settings`: the stored Modbus
// settings as an object of their 21 fields in the record's order, read under "SQLite connection" for the one SELECT;
// its failures (a missing or unreadable row, a poisoned lock) map through `map_settings_error`.
void register_communication_settings_commands(app::CommandRegistry& registry,
                                              const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
