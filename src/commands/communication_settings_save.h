#pragma once

// `save_communication_settings`: the one way the operator changes the Modbus settings. The input is checked rule by
// rule and written over the row in one UPDATE, read back on the same hold of "SQLite connection", and then, with
// the database released, the register banks and the two Modbus servers are brought in line with what was saved. A
// server that cannot be started never fails the save: its start's text comes back beside the saved settings.

#include <cstdint>
#include <memory>

#include "app/command_registry.h"
#include "auth/clock.h"
#include "settings/communication_settings.h"

namespace kestrane::commands {

// What a save does to one server, from the wanted state (the saved enabled flag), the server's actual state and
// whether the settings it serves with changed.
enum class ServerApplyAction : std::uint8_t { None, Stop, Start, Restart };

// The Modbus TCP server's action: a running server whose bind address (as text), port, unit id, client limit or
// idle disconnect changed is restarted; the request timeout and everything of the RTU slave leave it alone.
ServerApplyAction modbus_tcp_apply_action(const settings::CommunicationSettings& previous,
                                          const settings::CommunicationSettings& saved, bool running);

// The Modbus RTU slave's action: an active slave (running, or its auto-retry worker waiting) whose port (as text),
// baud rate, data bits, parity (as text), stop bits or slave id changed is restarted; the interface and the
// response timeout leave it alone.
ServerApplyAction modbus_rtu_apply_action(const settings::CommunicationSettings& previous,
                                          const settings::CommunicationSettings& saved, bool active);

// Registers `save_communication_settings` (sessionToken, input: the settings record as an object or its 18 values
// as an array) under `manage_communication_layout`. It answers {"settings", "modbus_tcp_apply_error",
// "modbus_rtu_apply_error", "open_protocol_apply_error"}: the row as read back (the 21 keys of the get), each apply
// error the text of that server's failed start or null, and the Open Protocol one always null. Its failures map
// through `map_settings_error`: a broken rule is `system_settings_invalid` with the rule's text and writes nothing.
void register_communication_settings_save_command(app::CommandRegistry& registry,
                                                  const std::shared_ptr<auth::MonotonicClock>& clock);

}  // namespace kestrane::commands
