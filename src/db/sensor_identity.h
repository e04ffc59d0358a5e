#pragma once

// Canonical sensor identities. Earlier releases stored a sensor's model as free text or a three-letter family
// name and its serial as eight hexadecimal digits; the current form is one of the model codes "RQLA", "RQLB",
// "RQLC" (where the tool type or family tells which) and the decimal text of the 32-bit serial. Rewriting every
// stored mention the same way keeps records, fault history and queued uploads naming each sensor alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kestrane::db {

// The canonical model text. A known tool type decides first (1, 13: "RQLA"; 11, 16: "RQLB"; 12, 15: "RQLC");
// otherwise the trimmed, ASCII-upper-cased text is looked up among the family names ("RQL", "RQM", "RQX"); any
// other model is returned exactly as given.
std::string normalize_sensor_model(std::string_view model, bool tool_type_known, std::int64_t tool_type);

// The decimal text of a serial written as exactly eight hexadecimal digits (after trimming), most significant
// digit first; nothing for any other text.
std::optional<std::string> hex_serial_to_decimal(std::string_view serial);

// The decimal serial for a stored serial that is hexadecimal: one that, trimmed, begins with 0 or holds an ASCII
// letter. An all-digit serial not beginning with 0 is already decimal and yields nothing, as does any text that
// is not eight hexadecimal digits.
std::optional<std::string> normalize_sensor_serial(std::string_view serial);

// Rewrites the sensors table, the sensor columns of the record, result, detail and fault tables, and the sensor
// members of the JSON payloads of outbox rows not yet synced. Runs inside the caller's transaction; returns the
// first database error. Payloads that are not JSON objects are left as stored.
Result<void> normalize_sensor_identities(Connection& connection);

}  // namespace kestrane::db
