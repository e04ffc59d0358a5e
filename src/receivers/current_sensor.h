#pragma once

// The sensor reads of the receivers' runtime: they take their own locks, the database's
// ("SQLite connection") and the receiver registry's ("Serial connection"), never both at once. And the writers of
// the bound sensor's identity in the controller: "PLC state" and the work record, one after the other.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "receivers/receiver_runtime.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"

namespace kestrane::receivers {

class ReceiverRuntime;

// Every sensor, ordered by channel (see `read_sensor_rows`), read under "SQLite connection"; a poisoned lock is
// `LockPoisoned` carrying "SQLite connection", a failed read the database's text.
std::expected<std::vector<sensors::Sensor>, rf::RfFault> list_sensor_rows(ReceiverRuntime& runtime);

// The sensor the active receiver is bound to: the row whose id equals the registry's current sensor id exactly, or
// none when there is no current id (the database is then not read) or no such row. The registry's lock is released
// before the database's is taken. A poisoned lock is `LockPoisoned` carrying its name (the registry's as "RF receiver
// state"), a failed read the database's failure.
std::expected<std::optional<sensors::Sensor>, rf::RfFault> get_current_sensor(ReceiverRuntime& runtime);

// Records the sensor bound to the active receiver in the controller's work record (lock "Controller work record").
// Any empty text, or an ability that is not finite or not above 0, empties the sensor part instead; the same identity
// again (exact equality) changes nothing; a new identity replaces the old one with no live values and no last result
// (what was read from the old sensor is never shown under the new one). The work target and the display unit are
// never touched. A poisoned lock changes nothing and is `LockPoisoned` carrying its name, which callers that only
// publish may drop.
std::expected<void, rf::RfFault> set_current_sensor(ReceiverRuntime& runtime, std::string sensor_id, std::string serial,
                                                    std::string model, double ability);

// Removes the bound sensor from the controller's work record, with its live values and its last result, keeping the
// work target and the display unit. Does nothing when the lock is poisoned.
void clear_current_sensor_record(ReceiverRuntime& runtime);

// Takes a ToolInfo as the identity of the bound sensor: under "PLC state" the controller's sensor becomes {capacity
// the ability, battery unknown, the RQL ID as a big-endian number, model code the type byte, selected and paired};
// after that lock is released the work record's sensor becomes the decimal RQL ID (as id and serial), the type's
// model name and the ability. Fails only with `LockPoisoned` carrying "PLC state", changing nothing; a poisoned work
// record leaves just that record as it was.
std::expected<void, rf::RfFault> update_plc_state_from_tool_info(ReceiverRuntime& runtime, const rf::ToolInfo& info);

}  // namespace kestrane::receivers
