#pragma once

// What a work page reads to run the work of one mode: the recipe in force, the sensors it uses, the torque factor,
// the global torque multiplier setting and, in batch work, the combinations to choose from. Read only.
//
// A recipe that is not set up is never handed out: every kind then answers null, and the page treats the work as
// not configured.
//
// Locks: each read takes "SQLite connection" for itself and releases it (the profile, the sensor list, the torque
// factor and the multiplier setting of one call are no single snapshot); nothing is held across two reads, and
// the session check runs before any of them. Never call this while holding "SQLite connection".

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/capability.h"
#include "auth/session.h"
#include "base/json_reader.h"
#include "profiles/work_settings.h"

namespace kestrane::work {

class WorkRuntime;

// What one call reads, by its key in the argument `read`.
enum class WorkRuntimeReadKind : std::uint8_t {
  Recipe,            // "recipe": the recipe as an object
  Sensors,           // "sensors": the recipe's sensors as an array
  TorqueFactor,      // "torque_factor": the torque factor in force as a number
  TorqueMultiplier,  // "torque_multiplier": the global multiplier setting as an object
  BatchChoices,      // "batch_choices": the batch combinations to choose from (batch work only)
};

struct WorkRuntimeReadKindKey {
  std::string_view key;
  WorkRuntimeReadKind kind;
};
inline constexpr std::array<WorkRuntimeReadKindKey, 5> kWorkRuntimeReadKindKeys{{
    {"recipe", WorkRuntimeReadKind::Recipe},
    {"sensors", WorkRuntimeReadKind::Sensors},
    {"torque_factor", WorkRuntimeReadKind::TorqueFactor},
    {"torque_multiplier", WorkRuntimeReadKind::TorqueMultiplier},
    {"batch_choices", WorkRuntimeReadKind::BatchChoices},
}};

// The caller's session check for one capability: nothing when granted, else the session's refusal.
using RequireCapability = std::function<std::expected<void, auth::SessionError>(auth::Capability)>;

// Reads `kind` for the work of `mode_key`:
//   1. the key is parsed exactly (case and blanks count); any other key fails with UnsupportedWorkMode before
//      the session is looked at;
//   2. `require(RunWork)`, and for a tool inspection key `require(RunCapabilityInspection)` after it; a refusal is
//      answered as it is;
//   3. outside batch work a `combination_id` or the kind BatchChoices fails with BatchSelectionOutsideBatch;
//   4. the mode's newest profile (the profile reads' errors as they gave them); not set up: null;
//   5. by kind: the profile's value form (keys in byte order); its sensor as `serialize_sensor` writes it in an
//      array (empty when no sensor row has its id); the torque factor in force (1.0 when none is set); the global
//      double-force setting without its "id" and "updated_at_utc" (keys in byte order).
// Batch work, after steps 1-3: BatchChoices answers the set-up combinations in parameter-set order as
// {group_name, id, name, pset_id, work_serial}; every other kind reads the recipe of the set-up combination whose id
// equals `combination_id` exactly (the first set-up one when it is none), null when none matches or the recipe read
// is not set up, and uses the sensors of its steps. The recipe's keys come in byte order.
// Tool inspection reads the inspection profile in force (null while it is not set up) and uses its sensor.
std::expected<base::Json, profiles::WorkSettingsError> read_work_runtime(
    WorkRuntime& runtime, std::string_view mode_key, WorkRuntimeReadKind kind,
    const std::optional<std::string>& combination_id, const RequireCapability& require);

}  // namespace kestrane::work
